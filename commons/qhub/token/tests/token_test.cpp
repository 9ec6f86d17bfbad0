/*
 * Checks how hub token text becomes an AccessToken or a RefToken, and which error each kind of bad
 * input gives. Tokens come from the testkit's mint functions, or are joined by hand with b64url
 * where a case needs unusual parts. The cases follow the decoder's stages: splitting at full
 * stops, base64url, JSON claims, then the range of the two times. Messages are compared in full,
 * so a change to their wording or positions shows up here.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "commons/qhub/token/token.hpp"
#include "commons/text/base64.hpp"
#include "testkit/hub_auth/hub_auth.hpp"

namespace {

using commons::qhub::token::AccessToken;
using commons::qhub::token::RefToken;
using testkit::hub_auth::Claims;
using testkit::hub_auth::mint;
using testkit::hub_auth::mint_payload;
using namespace std::chrono;

// Url alphabet without padding is the one form the decoder takes, so hand-made parts fail only
// where a case means them to.
std::string b64url(std::string_view bytes) {
    return commons::text::base64_encode(bytes, commons::text::Base64Alphabet::Url,
                                        commons::text::Base64Padding::Unpadded);
}

// Sets neither list and leaves both times at the defaults of Claims, which the first test expects
// to be 1'700'000'000 and one hour later.
Claims hub_claims() {
    Claims c;
    c.sub = "hub-1";
    c.user = "anna";
    return c;
}

TEST(HubToken, ReadsTheClaimsOfBothKinds) {
    Claims c = hub_claims();
    c.allow = std::vector<std::string>{"modules:*"};
    c.deny = std::vector<std::string>{"iam:*"};
    const std::string text = mint(c, "sig-nature");
    auto access = AccessToken::from_text(text);
    ASSERT_TRUE(access) << access.error().message();
    EXPECT_EQ(access->get_qhub_id(), "hub-1");
    EXPECT_EQ(access->get_user(), "anna");
    EXPECT_EQ(access->allow(), std::vector<std::string>{"modules:*"});
    EXPECT_EQ(access->deny(), std::vector<std::string>{"iam:*"});
    EXPECT_EQ(access->issued_at().time_since_epoch(), seconds(1'700'000'000));
    EXPECT_EQ(access->expires_at().time_since_epoch(), seconds(1'700'003'600));
    EXPECT_EQ(access->get_token(), text);

    // A refresh token's payload may carry "allow"; it is not part of its record.
    auto refresh = RefToken::from_text(text);
    ASSERT_TRUE(refresh) << refresh.error().message();
    EXPECT_EQ(refresh->get_qhub_id(), "hub-1");
    EXPECT_EQ(refresh->get_user(), "anna");
}

TEST(HubToken, EdgeCasesOfTheDecoding) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;  // none: decodes
    };
    // This payload is 48 bytes and encodes to exactly 64 characters. The padding case uses "uu"
    // instead: 49 bytes, 66 characters, so the first "=" is at offset 66 of the part.
    const std::string payload = R"({"iss":"q","iat":5,"exp":6,"sub":"h","user":"u"})";
    // Base64 positions count from 0 within the middle part, while JSON columns count from 1 within
    // the decoded payload: without "iss" that payload is 38 bytes long, hence column 38 at its
    // closing brace. 9223372036854775808 is 2^63, the first value a signed 64-bit integer cannot
    // hold. The positional form has five elements and still decodes, because the two lists may be
    // absent.
    const Case cases[] = {
        {"two parts", b64url("{}") + "." + b64url(payload), std::nullopt},
        {"four parts", "a." + b64url(payload) + ".b.c", std::nullopt},
        {"empty header and signature", "." + b64url(payload) + ".", std::nullopt},
        {"no full stop", b64url(payload), "invalid token"},
        {"empty text", "", "invalid token"},
        {"padding", "a." + b64url(R"({"iss":"q","iat":5,"exp":6,"sub":"h","user":"uu"})") + "==.s",
         "invalid base64: unexpected character at 66"},
        {"standard alphabet", "a.+/.s", "invalid base64: unexpected character at 0"},
        {"no iss", mint_payload(R"({"iat":5,"exp":6,"sub":"h","user":"u"})"),
         "missing field `iss` at line 1 column 38"},
        {"iss twice", mint_payload(R"({"iss":"a","iss":"b","iat":5,"exp":6,"sub":"h","user":"u"})"),
         "duplicate field `iss` at line 1 column 16"},
        {"iat as text", mint_payload(R"({"iss":"q","iat":"5","exp":6,"sub":"h","user":"u"})"),
         "invalid type: string \"5\", expected u64 at line 1 column 20"},
        {"not JSON", mint_payload("not json"), "expected ident at line 1 column 2"},
        {"iat beyond i64",
         mint_payload(R"({"iss":"q","iat":9223372036854775808,"exp":6,"sub":"h","user":"u"})"),
         "invalid token: iat"},
        {"exp beyond the calendar",
         mint_payload(R"({"iss":"q","iat":5,"exp":1000000000000000,"sub":"h","user":"u"})"),
         "invalid token: exp"},
        {"positional claims", mint_payload(R"(["q",5,6,"h","u"])"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto token = AccessToken::from_text(c.text);
        // error() is for failed results, so cases expected to decode must leave the loop body
        // before the checks below.
        if (!c.error) {
            EXPECT_TRUE(token) << c.name << ": " << token.error().message();
            continue;
        }
        ASSERT_FALSE(token) << c.name;
        EXPECT_EQ(token.error().message(), *c.error) << c.name;
    }
}

TEST(HubToken, StrayBitsInTheLastCharacterAreRefused) {
    // "e30" is "{}"; "e31" decodes to the same bytes with a stray bit set.
    auto token = AccessToken::from_text("a.e31.s");
    ASSERT_FALSE(token);
    // Three characters carry 18 bits for two bytes, which leaves two bits over in the last one.
    // "0" stands for 110100 and "1" for 110101, so the lowest bit is the stray one, and 2 is that
    // character's offset.
    EXPECT_EQ(token.error().message(), "invalid base64: unused bits are not zero at 2");
}

TEST(HubToken, AbsentListsAreEmptyAndTimesStartAtTheEpoch) {
    Claims c = hub_claims();
    // Zero is the lowest time there is and must be accepted, not taken for a missing claim.
    c.iat = 0;
    c.exp = 1;
    auto token = AccessToken::from_text(mint(c));
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_TRUE(token->allow().empty());
    EXPECT_TRUE(token->deny().empty());
    EXPECT_EQ(token->issued_at(), sys_days(year(1970) / January / 1));
    EXPECT_EQ(token->expires_at(), sys_days(year(1970) / January / 1) + seconds(1));
}

TEST(HubToken, AtTheEdgeOfTheCalendar) {
    // Adding hours, minutes and seconds to the day turns it into a time point of whole seconds, so
    // count() below is in seconds as the claim needs.
    const auto last = sys_days(year::max() / December / 31) + hours(23) + minutes(59) + seconds(59);
    Claims c = hub_claims();
    c.exp = static_cast<std::uint64_t>(last.time_since_epoch().count());
    EXPECT_TRUE(RefToken::from_text(mint(c)));
    // One second more is midnight on 1 January 32768, the first day past the range.
    c.exp += 1;
    auto beyond = RefToken::from_text(mint(c));
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message(), "invalid token: exp");
}

}  // namespace
