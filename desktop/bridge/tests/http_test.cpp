// The wire rules of the loopback bridge, without a socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/json/value.hpp"
#include "desktop/bridge/bridge.hpp"
#include "desktop/bridge/http.hpp"

namespace {

using namespace qnly::bridge;

// 64 lower-case hex digits, the form new_token() produces. It ends in `f`, so the tests get a
// wrong token of equal length by setting the last character to `0`.
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The head is given without its closing blank line. The path keeps its %20, the query loses the
// question mark, header names are stored in lower case and the blanks around a value are dropped.
TEST(BridgeHead, ReadsMethodPathQueryAndHeaders) {
    auto request = parse_head(
        "POST /invoke/a%20b?token=x&y=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 12\r\n"
        "AUTHORIZATION:  Bearer abc \r\n");
    ASSERT_TRUE(request) << request.error().reason;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/invoke/a%20b");
    EXPECT_EQ(request->query, "token=x&y=1");
    EXPECT_EQ(request->content_length, 12u);
    EXPECT_EQ(request->headers.at("authorization"), "Bearer abc");
}

// Each head must be refused with its exact status, so that a request which could be read in two
// ways never gets a reading.
TEST(BridgeHead, RefusesWhatHasNoSingleMeaning) {
    // A repeated header is found whatever its case, as the two Authorization rows show. A length
    // too big for the integer type is malformed (400), while kMaxBodyBytes + 1 is a readable
    // number over the limit (413). The last row's name alone is longer than kMaxHeadBytes, which
    // gives 431.
    const std::pair<std::string, int> cases[] = {
        {"GET /events", 400},
        {"GET  /events HTTP/1.1", 400},
        {"GET events HTTP/1.1", 400},
        {"GET /events HTTP/2", 505},
        {"G(T /events HTTP/1.1", 400},
        {"POST /ipc HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2", 400},
        {"POST /ipc HTTP/1.1\r\nAuthorization: Bearer a\r\nauthorization: Bearer b", 400},
        {"POST /ipc HTTP/1.1\r\nContent-Length: -1", 400},
        {"POST /ipc HTTP/1.1\r\nContent-Length: 12x", 400},
        {"POST /ipc HTTP/1.1\r\nContent-Length: ", 400},
        {"POST /ipc HTTP/1.1\r\nContent-Length: 99999999999999999999999", 400},
        {"POST /ipc HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1), 413},
        {"POST /ipc HTTP/1.1\r\nTransfer-Encoding: chunked", 501},
        {"POST /ipc HTTP/1.1\r\nno colon here", 400},
        {"POST /ipc HTTP/1.1\r\n: empty name", 400},
        {"POST /ipc HTTP/1.1\r\nX-" + std::string(kMaxHeadBytes, 'a') + ": 1", 431},
    };
    for (const auto& [head, status] : cases) {
        auto request = parse_head(head);
        // The head is cut to 80 characters in messages because the last row is longer than
        // kMaxHeadBytes.
        ASSERT_FALSE(request) << head.substr(0, 80);
        EXPECT_EQ(request.error().status, status) << head.substr(0, 80);
    }
    // The limit itself is allowed: exactly kMaxBodyBytes passes, and one byte more gave 413 above.
    auto largest = parse_head("POST /ipc HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->content_length, kMaxBodyBytes);
}

// Two tokens are drawn to show that a call does not return the previous value again.
TEST(BridgeToken, IsFreshRandomHex) {
    auto a = new_token();
    auto b = new_token();
    // Both results are tested before use, since they are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    // Finding no character outside the set means the whole token is lower-case hex, with no prefix
    // or separator.
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
    EXPECT_NE(*a, *b);
}

// Covers the bearer header and the `token` query value. The caller says whether the query may
// count, and a header that is present settles the matter alone.
TEST(BridgeToken, OnlyTheExactBearerTokenIsAccepted) {
    struct Case {
        std::string head;
        // True in the /events rows and false in the /ipc rows, where a correct token in the query
        // is still refused.
        bool query_allowed;
        bool accepted;
    };
    const std::string token(kToken);
    std::string other = token;
    // Only the last character differs, so a comparison that stops early or looks at a prefix would
    // let it through.
    other.back() = '0';
    // The near misses are one character short, one character long, the wrong scheme, no scheme,
    // and a scheme without a token.
    const std::vector<Case> cases = {
        {"GET /ipc HTTP/1.1\r\nAuthorization: Bearer " + token, false, true},
        {"GET /ipc HTTP/1.1", false, false},
        {"GET /ipc HTTP/1.1\r\nAuthorization: Bearer " + other, false, false},
        {"GET /ipc HTTP/1.1\r\nAuthorization: Bearer " + token.substr(1), false, false},
        {"GET /ipc HTTP/1.1\r\nAuthorization: Bearer " + token + "0", false, false},
        {"GET /ipc HTTP/1.1\r\nAuthorization: Basic " + token, false, false},
        {"GET /ipc HTTP/1.1\r\nAuthorization: " + token, false, false},
        {"GET /ipc HTTP/1.1\r\nAuthorization: Bearer", false, false},
        {"GET /ipc?token=" + token + " HTTP/1.1", false, false},
        {"GET /events?token=" + token + " HTTP/1.1", true, true},
        {"GET /events?a=1&token=" + token + " HTTP/1.1", true, true},
        {"GET /events?token=" + other + " HTTP/1.1", true, false},
        {"GET /events?token= HTTP/1.1", true, false},
        // A header present decides, even where the query would pass.
        {"GET /events?token=" + token + " HTTP/1.1\r\nAuthorization: Bearer " + other, true, false},
    };
    for (const auto& c : cases) {
        auto request = parse_head(c.head);
        ASSERT_TRUE(request) << c.head;
        EXPECT_EQ(authorized(*request, token, c.query_allowed), c.accepted) << c.head;
    }
    // Two empty strings are equal, yet this must be false, so an empty token is never matched by
    // an empty credential.
    EXPECT_FALSE(token_matches("", ""));
}

// Adds the cookie and checks which credential was accepted, not merely that one was. A header
// decides alone; without one, a wrong query token still leaves the cookie a chance, and a wrong
// cookie does not spoil a good query token.
TEST(BridgeToken, CookieAndPageQueryCredentials) {
    struct Case {
        std::string head;
        bool query_allowed;
        // `none` means refused; the other values name the place where the matching token was
        // found.
        Credential expected;
    };
    const std::string token(kToken);
    std::string other = token;
    other.back() = '0';
    // The cookie name must match exactly, including case, so `xqnly_token` and `QNLY_TOKEN` fail.
    // Quotes around the value are removed before comparing. With several cookies of the right name
    // one match is enough, even when a wrong one comes first.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nCookie: qnly_token=" + token, false, Credential::cookie},
        {"POST /ipc HTTP/1.1\r\nCookie: a=1; qnly_token=" + token + "; b=2", false, Credential::cookie},
        {"GET / HTTP/1.1\r\nCookie: qnly_token=\"" + token + "\"", false, Credential::cookie},
        {"GET / HTTP/1.1\r\nCookie: qnly_token=" + other, false, Credential::none},
        {"GET / HTTP/1.1\r\nCookie: qnly_token=" + token + "0", false, Credential::none},
        {"GET / HTTP/1.1\r\nCookie: qnly_token=" + token.substr(1), false, Credential::none},
        {"GET / HTTP/1.1\r\nCookie: qnly_token=", false, Credential::none},
        {"GET / HTTP/1.1\r\nCookie: qnly_token", false, Credential::none},
        {"GET / HTTP/1.1\r\nCookie: xqnly_token=" + token, false, Credential::none},
        {"GET / HTTP/1.1\r\nCookie: QNLY_TOKEN=" + token, false, Credential::none},
        {"GET / HTTP/1.1\r\nCookie: other=" + token, false, Credential::none},
        // A stale cookie from an earlier run next to the current one.
        {"GET / HTTP/1.1\r\nCookie: qnly_token=" + other + "; qnly_token=" + token, false,
         Credential::cookie},
        // The header decides alone, as it does over the query.
        {"GET / HTTP/1.1\r\nAuthorization: Bearer " + other + "\r\nCookie: qnly_token=" + token, true,
         Credential::none},
        {"GET / HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nCookie: qnly_token=" + other, true,
         Credential::header},
        {"GET /?token=" + token + " HTTP/1.1", true, Credential::query},
        {"GET /?token=" + token + " HTTP/1.1", false, Credential::none},
        {"GET /?token=" + other + " HTTP/1.1", true, Credential::none},
        {"GET /?tokens=" + token + " HTTP/1.1", true, Credential::none},
        {"GET /?token=" + token + " HTTP/1.1\r\nCookie: qnly_token=" + other, true, Credential::query},
        {"GET /?token=" + other + " HTTP/1.1\r\nCookie: qnly_token=" + token, true, Credential::cookie},
        {"GET / HTTP/1.1", true, Credential::none},
    };
    for (const auto& c : cases) {
        auto request = parse_head(c.head);
        ASSERT_TRUE(request) << c.head;
        EXPECT_EQ(authenticate(*request, token, c.query_allowed), c.expected) << c.head;
        // Ties the two functions together: authorized() must be true exactly when authenticate()
        // finds a credential.
        EXPECT_EQ(authorized(*request, token, c.query_allowed), c.expected != Credential::none) << c.head;
    }
}

// Returns the values of all cookies with the given name, in header order, so that the caller can
// try each one.
TEST(BridgeText, CookieValues) {
    using Values = std::vector<std::string_view>;
    // The name ends at the first equals sign, so `a=b` stays whole as a value. Quotes are removed
    // as a pair, which leaves a lone quote as it is. `qnly_token=` gives one empty value, but
    // `qnly_token` without an equals sign gives none.
    const std::vector<std::pair<std::string_view, Values>> cases = {
        {"qnly_token=abc", {"abc"}},
        {"a=1;qnly_token=abc;b=2", {"abc"}},
        {"  a=1 ;  qnly_token = abc  ; b", {"abc"}},
        {"qnly_token=\"abc\"", {"abc"}},
        {"qnly_token=\"", {"\""}},
        {"qnly_token=a; qnly_token=b", {"a", "b"}},
        {"qnly_token=", {""}},
        {"qnly_token=a=b", {"a=b"}},
        {"", {}},
        {"qnly_token", {}},
        {"qnly_tokens=a; xqnly_token=b; Qnly_Token=c", {}},
        {";;;", {}},
    };
    for (const auto& [header, expected] : cases)
        EXPECT_EQ(cookie_values(header, kTokenCookie), expected) << header;
}

// Only the exact origin of the bridge's pages: scheme, address and port.
TEST(BridgeToken, OwnOrigin) {
    EXPECT_EQ(own_origin(4567), "http://127.0.0.1:4567");
    // Blanks around the value and the case of the header name do not matter, but the value is
    // compared as a whole. 45670 begins with the right port and still fails, as do a trailing
    // slash and `localhost`, which is a different text from 127.0.0.1.
    const std::pair<const char*, bool> cases[] = {
        {"Origin: http://127.0.0.1:4567", true},
        {"Origin:   http://127.0.0.1:4567  ", true},
        {"origin: http://127.0.0.1:4567", true},
        {"X-Origin: http://127.0.0.1:4567", false},
        {"Origin: http://127.0.0.1:4568", false},
        {"Origin: http://127.0.0.1:45670", false},
        {"Origin: http://127.0.0.1", false},
        {"Origin: https://127.0.0.1:4567", false},
        {"Origin: http://localhost:4567", false},
        {"Origin: http://127.0.0.1:4567/", false},
        {"Origin: http://127.0.0.1:4567.example", false},
        {"Origin: null", false},
        {"Origin: ", false},
    };
    for (const auto& [line, own] : cases) {
        // The head ends right after the tested header, with no line break, and parse_head()
        // accepts that. Even the empty `Origin: ` must parse, so that the refusal comes from
        // from_own_origin().
        auto request = parse_head(std::string("POST /ipc HTTP/1.1\r\n") + line);
        ASSERT_TRUE(request) << line;
        EXPECT_EQ(from_own_origin(*request, 4567), own) << line;
    }
    // A request without an Origin header does not count as the bridge's own, even when it has the
    // cookie.
    auto none = parse_head("POST /ipc HTTP/1.1\r\nCookie: qnly_token=x");
    ASSERT_TRUE(none);
    EXPECT_FALSE(from_own_origin(*none, 4567));
}

// Compares whole texts, so a changed attribute, header or order shows up here.
TEST(BridgeText, TokenCookieAndExtraHeaders) {
    EXPECT_EQ(token_cookie("abc"), "qnly_token=abc; HttpOnly; SameSite=Strict; Path=/");
    // Extra headers are passed as complete lines with their own CRLF and are placed before
    // `Connection`. The length 3 counts the body `<p>` alone.
    auto text = response(200, "text/html", "<p>", "Set-Cookie: x=1\r\n");
    EXPECT_EQ(text,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\nCache-Control: no-store\r\n"
              "Set-Cookie: x=1\r\nConnection: close\r\n\r\n<p>");
}

TEST(BridgeText, PercentDecoding) {
    EXPECT_EQ(percent_decode("a%20b%2Fc"), std::optional<std::string>("a b/c"));
    EXPECT_EQ(percent_decode("plain"), std::optional<std::string>("plain"));
    // A percent sign needs exactly two hex digits after it. `%+1` is included because a lenient
    // number parser would take the plus as a sign.
    for (std::string_view bad : {"%", "%2", "a%zz", "%+1"})
        EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
    // The value comes back decoded: %41 is `A`.
    EXPECT_EQ(query_value("a=1&b=%41", "b"), std::optional<std::string>("A"));
    // Names are compared whole, so `ab` does not answer for `a`.
    EXPECT_EQ(query_value("ab=1", "a"), std::nullopt);
}

// A value is wrapped as `ok` and an error as `error`. The page sees these texts unchanged, so they
// are compared byte for byte.
TEST(BridgeText, AnswersCarryTheExactValueOrErrorAsWritten) {
    using commons::json::Value;
    EXPECT_EQ(ipc_answer(Value::from_string("14px")), R"({"ok":"14px"})");
    // A default Value is null, which is the answer of a command that returns nothing.
    EXPECT_EQ(ipc_answer(Value()), R"({"ok":null})");
    EXPECT_EQ(ipc_answer(qnly::context::text_error("Command x not found")),
              R"({"error":"Command x not found"})");
    // The value's keys keep their order.
    auto ordered = commons::json::parse(R"({"z":1,"a":{"y":2,"b":3}})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ipc_answer(*ordered), R"({"ok":{"z":1,"a":{"y":2,"b":3}}})");
    // Invalid UTF-8 in a value is replaced rather than thrown on.
    EXPECT_EQ(ipc_answer(Value::from_string("a\xff")), "{\"ok\":\"a\xEF\xBF\xBD\"}");
}

// sse_named() puts the name in the `event:` field, while sse_message() puts it inside the data
// beside the payload. Both end with the blank line that completes an event in the stream.
TEST(BridgeText, EventsInBothFormsCarryThePayloadTextUnchanged) {
    // `n` stays before `a`: the payload is inserted as text and not parsed and written again.
    EXPECT_EQ(sse_named("probe", R"({"n":1,"a":2})"), "event: probe\ndata: {\"n\":1,\"a\":2}\n\n");
    // Line breaks never split the framing (a written payload has none).
    EXPECT_EQ(sse_named("a\nb", R"("x\ny")"), "event: a b\ndata: \"x\\ny\"\n\n");
    EXPECT_EQ(sse_message("probe", "2"), "data: {\"event\":\"probe\",\"payload\":2}\n\n");
    // In this form the name is part of a JSON string, so its quote has to be escaped.
    EXPECT_EQ(sse_message("pro\"be", "null"), "data: {\"event\":\"pro\\\"be\",\"payload\":null}\n\n");
}

TEST(BridgeText, ResponseFraming) {
    auto text = response(401, "application/json", "{}");
    EXPECT_TRUE(text.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << text;
    EXPECT_NE(text.find("Content-Length: 2\r\n"), std::string::npos);
    // The test asks for this header on a 401; the 200 response compared in full above has none.
    EXPECT_NE(text.find("WWW-Authenticate: Bearer\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n\r\n{}"));
}

// Checks the depth of brackets in raw text without parsing it, so unbalanced input gets an answer
// too.
TEST(BridgeText, NestingIsCountedOutsideStrings) {
    struct Case {
        std::string text;
        // The deepest level allowed. 0 permits plain values and refuses even an empty list.
        std::size_t limit;
        bool within;
    };
    // `{"a": [{"b": 1}]}` opens an object, a list and an object, so it fits 3 but not 2. Brackets
    // inside strings do not count, and an escaped quote does not end the string. Siblings such as
    // `[][]` stay at depth 1. In the last row the surplus closing brackets must not wrap an
    // unsigned count to a huge number.
    const Case cases[] = {
        {"", 0, true},
        {"1", 0, true},
        {"[]", 0, false},
        {"[[]]", 2, true},
        {"[[[]]]", 2, false},
        {R"({"a": [{"b": 1}]})", 3, true},
        {R"({"a": [{"b": 1}]})", 2, false},
        {R"(["[[[[", "\"[[[["])", 1, true},
        {"[][][][]", 1, true},
        {std::string(1000, '['), 999, false},  // unclosed counts as it opens
        {"]]]][", 1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(nested_within(c.text, c.limit), c.within) << c.text;
}

TEST(BridgeText, LogSafeEscapesEveryByteOutsidePrintableAscii) {
    EXPECT_EQ(log_safe("/settings?x=1&y"), "/settings?x=1&y");
    // The length 8 is given because the text contains a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(log_safe(std::string("\x1b[2J\r\n\x00\x7f", 8)), R"(\x1b[2J\x0d\x0a\x00\x7f)");
    // Bytes are escaped one by one and never decoded as UTF-8, so the pair c2 9b becomes two
    // escapes.
    EXPECT_EQ(log_safe("\xc2\x9b\xff"), R"(\xc2\x9b\xff)");
    // The backslash itself is escaped, so an escape in the log is never ambiguous.
    EXPECT_EQ(log_safe(R"(\x41)"), R"(\x5cx41)");
}

TEST(BridgeArgs, PortIsOptionalAndChecked) {
    // Takes the words by value so that parse_args() gets pointers to writable strings that live
    // until it returns.
    auto parse = [](std::vector<std::string> words) {
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        return parse_args(argv);
    };
    // Without the option the port is 0.
    EXPECT_EQ(parse({"qnly_bridge"})->port, 0);
    EXPECT_EQ(parse({"qnly_bridge", "--port", "8123"})->port, 8123);
    EXPECT_EQ(parse({"qnly_bridge", "--port", "65535"})->port, 65535);
    // 65536 is one above the largest 16-bit port. `80x` must not be read as 80, and an option
    // without a value or with an unknown name is refused too.
    for (auto bad : std::vector<std::vector<std::string>>{{"qnly_bridge", "--port"},
                                                          {"qnly_bridge", "--port", "65536"},
                                                          {"qnly_bridge", "--port", "-1"},
                                                          {"qnly_bridge", "--port", "80x"},
                                                          {"qnly_bridge", "--port", ""},
                                                          {"qnly_bridge", "--verbose"}})
        EXPECT_FALSE(parse(bad)) << bad.back();
}

}  // namespace
