/*
 * Checks how the records of one mDNS message become hub descriptions, how a hub or a single record
 * is written as text, and how invalid UTF-8 is repaired. Small helpers build the records by hand
 * and from_records turns them into a list of results, each holding either a hub or an error. Most
 * tests walk a table of cases and compare whole values, so a difference in any field, in order or
 * in count fails. No network is involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/logger/log.hpp"
#include "commons/text/utf8.hpp"
#include "desktop/mdns/model.hpp"

namespace {

using qnly::mdns::model::QuenolyServerInfo;
using qnly::mdns::record::Record;
namespace kind = qnly::mdns::record::kind;

// The class 1 and TTL 120 set here reappear in the expected debug texts below. The default owner
// is also the target of the SRV in the device id test, so an A built without a name belongs to
// that target.
Record rec(qnly::mdns::record::RecordKind k, std::string name = "hub.local") {
    return Record{std::move(name), 1, 120, std::move(k)};
}

// The one result of a message that names a single hub.
commons::error::Result<QuenolyServerInfo> only(const std::vector<Record>& records) {
    auto results = QuenolyServerInfo::from_records(records);
    EXPECT_EQ(results.size(), 1u);
    // The size check above does not stop the function, since a fatal assertion needs a void
    // function. Returning an error here keeps front() from being called on an empty vector.
    if (results.empty()) return commons::error::fail("no result");
    return results.front();
}

// The owner is the service type and the data names the instance, which is the form that makes
// from_records select records by instance.
Record ptr(std::string instance) { return rec(kind::PTR{std::move(instance)}, "_quenoly._tcp.local"); }

TEST(ServerInfo, TheLastARecordSrvAndTxtWin) {
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::vector<QuenolyServerInfo> servers;
    };
    // In the last case the SRV of instance a appears with port 80 and later with 8443, so 8443 is
    // expected, while b keeps its single 81. The A of printer.local comes last in the message but
    // belongs to neither target, so it replaces no address.
    const std::vector<Case> cases = {
        {"no instance named: the whole message is one hub",
         {
             rec(kind::A{{{10, 0, 0, 1}}}),
             rec(kind::SRV{0, 0, 80, "old.local"}),
             rec(kind::TXT{{"did=old"}}),
             rec(kind::A{{{192, 0, 2, 7}}}, "other.local"),  // its owner is not compared with the target
             rec(kind::SRV{1, 1, 443, "hub.local"}),
             rec(kind::TXT{{"v=2", "did=QH-1"}}),
         },
         {{"hub.local", 443, {{192, 0, 2, 7}}, {"v=2", "did=QH-1"}}}},
        {"one instance whose target owns no A: the message's last A",
         {
             ptr("hub._quenoly._tcp.local"),
             rec(kind::A{{{10, 0, 0, 1}}}, "quenoly.local"),
             rec(kind::SRV{0, 0, 80, "box.local"}, "hub._quenoly._tcp.local"),
             rec(kind::TXT{{"did=old"}}, "hub._quenoly._tcp.local"),
             rec(kind::A{{{192, 0, 2, 7}}}, "quenoly.local"),
             rec(kind::SRV{1, 1, 443, "box.local"}, "hub._quenoly._tcp.local"),
             rec(kind::TXT{{"v=2", "did=QH-1"}}, "hub._quenoly._tcp.local"),
         },
         {{"box.local", 443, {{192, 0, 2, 7}}, {"v=2", "did=QH-1"}}}},
        {"several instances: the last of each that an instance or its target owns",
         {
             ptr("a._quenoly._tcp.local"),
             ptr("b._quenoly._tcp.local"),
             rec(kind::SRV{0, 0, 80, "a.local"}, "a._quenoly._tcp.local"),
             rec(kind::SRV{0, 0, 81, "b.local"}, "b._quenoly._tcp.local"),
             rec(kind::TXT{{"did=A0"}}, "a._quenoly._tcp.local"),
             rec(kind::A{{{10, 0, 0, 1}}}, "a.local"),
             rec(kind::A{{{10, 0, 0, 2}}}, "b.local"),
             rec(kind::TXT{{"did=B"}}, "b._quenoly._tcp.local"),
             rec(kind::SRV{0, 0, 8443, "a.local"}, "a._quenoly._tcp.local"),
             rec(kind::A{{{192, 0, 2, 1}}}, "a.local"),
             rec(kind::TXT{{"did=A"}}, "a._quenoly._tcp.local"),
             rec(kind::A{{{192, 0, 2, 9}}}, "printer.local"),
         },
         {{"a.local", 8443, {{192, 0, 2, 1}}, {"did=A"}}, {"b.local", 81, {{10, 0, 0, 2}}, {"did=B"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto results = QuenolyServerInfo::from_records(c.records);
        std::vector<QuenolyServerInfo> servers;
        for (const auto& r : results) {
            // A fatal check, because the dereference below needs a value.
            ASSERT_TRUE(r.has_value()) << r.error().message();
            servers.push_back(*r);
        }
        // Comparing the vectors whole also checks the number of hubs and their order, a before b
        // in the last case.
        EXPECT_EQ(servers, c.servers);
    }
}

TEST(ServerInfo, NeedsATxtStringBeginningWithDidEquals) {
    struct Case {
        std::vector<std::string> txt;
        bool ok;
    };
    // An empty value after the equals sign is enough, and the matching string may come second, as
    // in x followed by did=1. The prefix is case-sensitive, so DID=1 is refused.
    const std::vector<Case> cases = {
        {{"did=abc"}, true}, {{"did="}, true}, {{"x", "did=1"}, true}, {{"did"}, false}, {{"DID=1"}, false},
        {{"didx"}, false},   {{}, false},
    };
    for (const Case& c : cases) {
        // The case without strings needs its own label, since front() on an empty vector is
        // undefined.
        SCOPED_TRACE(c.txt.empty() ? "(none)" : c.txt.front());
        // Alone, and as a named instance with its SRV and A.
        const std::vector<Record> instance = {
            ptr("hub._quenoly._tcp.local"), rec(kind::SRV{0, 0, 443, "hub.local"}, "hub._quenoly._tcp.local"),
            rec(kind::TXT{c.txt}, "hub._quenoly._tcp.local"), rec(kind::A{{{192, 0, 2, 7}}})};
        // The lone TXT comes without PTR, SRV or A, so its accepted cases show that a device id by
        // itself is enough for a result.
        for (const auto& records : {std::vector<Record>{rec(kind::TXT{c.txt})}, instance}) {
            auto info = only(records);
            EXPECT_EQ(info.has_value(), c.ok);
            if (!info) {
                EXPECT_EQ(info.error().message(), "no device id in TXT");
            }
        }
    }
    // An empty message still gives one result, an error, and not an empty list; the helper checks
    // that count.
    auto none = only({});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "no device id in TXT");
}

TEST(ServerInfo, OtherKindsAreLoggedAtDebugLevel) {
    // Must exist before from_records runs, or the line logged there would be missed.
    commons::logger::Capture capture;
    // This PTR is neither owned by the service type nor names an instance under it, so it is
    // logged as an other record and the TXT still yields a hub. The single entry expected below
    // also shows that the TXT is not logged.
    auto info = only(std::vector<Record>{rec(kind::PTR{"x.local"}), rec(kind::TXT{{"did=1"}})});
    ASSERT_TRUE(info.has_value());
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, commons::logger::Level::Debug);
    EXPECT_EQ(entries[0].target, "qnly::mdns::model");
    EXPECT_EQ(entries[0].message,
              "Other Record { name: \"hub.local\", class: 1, ttl: 120, kind: PTR(\"x.local\") }");
}

// Names come off the network: whatever bytes they hold, the debug line stays one line.
TEST(RecordDebugText, EscapesQuotesBackslashesAndControlBytes) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain.local", R"("plain.local")"},        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nfeed\r\t", R"("line\nfeed\r\t")"},  {std::string("nul\0x", 5), R"("nul\0x")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"}, {"zażółć", R"("zażółć")"},
    };
    for (const auto& c : cases) {
        // The same name serves as owner and as CNAME data, so both places must escape it alike.
        EXPECT_EQ(qnly::mdns::record::debug_text(rec(kind::CNAME{c.name}, c.name)),
                  "Record { name: " + c.shown + ", class: 1, ttl: 120, kind: CNAME(" + c.shown + ") }")
            << c.shown;
    }
}

TEST(ServerInfo, WritesItsFieldsInOrder) {
    const QuenolyServerInfo info{"hub.local", 443, {{192, 0, 2, 7}}, {"did=QH-1", "n=\"x\""}};
    EXPECT_EQ(qnly::mdns::model::to_json_text(info),
              R"({"host":"hub.local","port":443,"address":"192.0.2.7","txt":["did=QH-1","n=\"x\""]})");
    // A default hub still writes all four keys, with an empty array for the texts and not null.
    EXPECT_EQ(qnly::mdns::model::to_json_text(QuenolyServerInfo{}),
              R"({"host":"","port":0,"address":"0.0.0.0","txt":[]})");
    EXPECT_EQ(qnly::mdns::model::to_json_text(std::vector<QuenolyServerInfo>{}), "[]");
}

TEST(ServerInfo, TheDeviceKeyIsTheFirstTextBeginningWithDid) {
    QuenolyServerInfo info;
    // The prefix here is did without the equals sign: di is too short, and did-x matches before
    // the later did=2 is reached.
    info.txt = {"a=1", "di", "did-x", "did=2"};
    EXPECT_EQ(info.device_key(), "did-x");
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    };
    // U+FFFD, the replacement character, encoded in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // A truncated but so far valid sequence counts as one subpart, so E2 82 gives one replacement.
    // In E0 80 AF the 80 may not follow E0, so each of the three bytes is replaced separately. The
    // literal with FF is split before b because b would otherwise be read as another hex digit of
    // the escape.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xE0\x80\xAF", r + r + r},          // overlong, three bytes
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE2\x82", r},                      // cut at the end
        {"\xE2\x82x", r + "x"},               // cut before another character
        {"\xF0\x9F\x98", r},
        {"\x80\x80", r + r},  // lone continuations
        {std::string("\0z", 2), std::string("\0z", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(commons::text::lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
