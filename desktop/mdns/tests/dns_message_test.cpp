/*
 * Checks the bytes of the service query and what parse_datagram makes of datagrams built by hand.
 * The parser has three outcomes, and the tests go through them in turn: a list of records, a
 * success without a value when the message is no answer for the service, and an error with a fixed
 * text. The cases sit in tables that one loop each runs, with the description as trace. The last
 * test cuts a good answer at each length short of its full size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/mdns/dns_message.hpp"
#include "testkit/mdns/datagram.hpp"

namespace {

using namespace testkit::mdns;
using qnly::mdns::listener::build_service_query;
using qnly::mdns::listener::parse_datagram;
using qnly::mdns::record::Record;
namespace kind = qnly::mdns::record::kind;

// Twelve header bytes with the question count as the one non-zero field, 21 for the name (9 + 5 +
// 6 with the length bytes, and the root), then two each for type 12, PTR, and class 1: 12 + 21 + 4
// = 37.
TEST(ServiceQuery, IsTheFixedThirtySevenBytes) {
    const Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                            0x08, '_',  'q',  'u',  'e',  'n',  'o',  'l',  'y',                     //
                            0x04, '_',  't',  'c',  'p',                                             //
                            0x05, 'l',  'o',  'c',  'a',  'l',  0x00,                                //
                            0x00, 0x0C, 0x00, 0x01};
    auto query = build_service_query("_quenoly._tcp.local");
    ASSERT_TRUE(query.has_value()) << query.error().message();
    EXPECT_EQ(*query, expected);
    EXPECT_EQ(query->size(), 37u);
}

// The name is also far above the 255 bytes a DNS name may have, yet the error wanted is the one
// about the message size.
TEST(ServiceQuery, RefusesAMessageAbove512Bytes) {
    std::string name;
    for (int i = 0; i < 9; ++i) name += std::string(60, 'a') + ".";
    name += "local";  // 9 * 61 + 6 label bytes: above 512 with the header and question
    auto query = build_service_query(name);
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().message(), "query too large");
}

struct Ok {
    const char* what;
    Bytes datagram;
    std::vector<Record> records;
};

// The defaults, class 1 and a TTL of 120 seconds, are what the cases expect of records built
// without either value.
Record rec(std::string name, qnly::mdns::record::RecordKind k, std::uint16_t cls = 1,
           std::uint32_t ttl = 120) {
    return Record{std::move(name), cls, ttl, std::move(k)};
}

std::vector<Ok> ok_cases() {
    std::vector<Ok> out;
    out.push_back({"a hub's usual answer; the cache-flush bit is removed from the class",
                   announcement(Hub{}),
                   {rec("_quenoly._tcp.local", kind::PTR{"hub._quenoly._tcp.local"}, 1, 4500),
                    rec("hub._quenoly._tcp.local", kind::SRV{0, 0, 443, "hub.local"}),
                    rec("hub._quenoly._tcp.local", kind::TXT{{"did=QH-0001"}}),
                    rec("hub.local", kind::A{{{192, 0, 2, 7}}})}});
    {
        // The question, the instance and the host are written once and pointed at.
        Builder b;
        // The counts of questions, answers, authority and additional records; they must match what
        // is appended below.
        b.header(1, 1, 0, 2);
        const auto service = static_cast<std::uint16_t>(b.size());
        b.name("_quenoly._tcp.local").u16(kPtr).u16(1);
        b.pointer(service);
        // The PTR data starts after type, class, TTL and length, 2 + 2 + 4 + 2 = 10 bytes on. The
        // size is 39 here (12 + 21 + 4 + 2), so the instance name sits at 49.
        const auto ptr_data_at = static_cast<std::uint16_t>(b.size() + 10);
        // Offsets count from the start of the message, so a pointer made in a separate Builder
        // stays right once its bytes are put in.
        b.rest(kPtr, Builder().label("hub").pointer(service).bytes(), 1, 4500);
        b.pointer(ptr_data_at);
        // Priority 1, weight 2 and the port, then the target. "_quenoly" and "_tcp" take 9 and 5
        // bytes with their length bytes, so "local" is at 12 + 14 = 26.
        Builder srv;
        srv.u16(1).u16(2).u16(8443);
        // The target: "box" then the "local" of the service name.
        srv.label("box").pointer(static_cast<std::uint16_t>(service + 14));
        b.rest(kSrv, srv.bytes());
        // The owner points to "hub" at 49, whose own ending points on to 12: pointers are followed
        // one after another.
        b.pointer(ptr_data_at).rest(kTxt, txt_data({"did=QH-7", "v=1"}));
        out.push_back({"compressed names in the question, owners and data",
                       b.bytes(),
                       {rec("_quenoly._tcp.local", kind::PTR{"hub._quenoly._tcp.local"}, 1, 4500),
                        rec("hub._quenoly._tcp.local", kind::SRV{1, 2, 8443, "box.local"}),
                        rec("hub._quenoly._tcp.local", kind::TXT{{"did=QH-7", "v=1"}})}});
    }
    {
        Builder b;
        b.header(0, 1, 0, 7);
        b.record("_quenoly._tcp.local", kPtr, name_data("hub._quenoly._tcp.local"));
        b.record("hub.local", kAaaa, Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        // Three bytes are no valid SOA data, yet the record is taken: the expected data is the
        // fixed kSoaText, not these bytes.
        b.record("local", kSoa, Bytes{1, 2, 3});
        // One replacement character, EF BF BD, per bad piece: FF and FE are two pieces, while E2
        // 82, the start of a three-byte character, is one. An empty value stays.
        b.record("hub.local", kTxt, txt_data({"did=", "bad=\xff\xfe", "e=\xe2\x82"}));
        b.record("local", kMx, Builder().u16(10).name("mail.local").bytes());
        b.record("local", kNs, name_data("ns.local"));
        b.record("www.local", kCname, name_data("hub.local"));
        b.record("hub.local", 99, Bytes{9, 8, 7}, 0x00FF, 0);
        out.push_back(
            {"AAAA, SOA, MX, NS, CNAME and unknown types; invalid UTF-8 replaced",
             b.bytes(),
             {rec("_quenoly._tcp.local", kind::PTR{"hub._quenoly._tcp.local"}),
              rec("hub.local", kind::AAAA{{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}),
              rec("local", kind::Unimplemented{Bytes(qnly::mdns::record::kSoaText.begin(),
                                                     qnly::mdns::record::kSoaText.end())}),
              rec("hub.local", kind::TXT{{"did=", "bad=\xEF\xBF\xBD\xEF\xBF\xBD", "e=\xEF\xBF\xBD"}}),
              rec("local", kind::MX{10, "mail.local"}), rec("local", kind::NS{"ns.local"}),
              rec("www.local", kind::CNAME{"hub.local"}),
              rec("hub.local", kind::Unimplemented{{9, 8, 7}}, 0x00FF, 0)}});
    }
    {
        Builder b;
        b.header(0, 4, 0, 0);
        b.record("_quenoly._tcp.local", kPtr, name_data("hub._quenoly._tcp.local"));
        b.record("hub._quenoly._tcp.local", kSrv, srv_data(443, "hub.local"));
        b.record("hub._quenoly._tcp.local", kTxt, txt_data({"did=QH-1"}));
        b.record("hub.local", kA, a_data({192, 0, 2, 9}));
        out.push_back({"SRV, TXT and A in the answer section, as standard responders send them",
                       b.bytes(),
                       {rec("_quenoly._tcp.local", kind::PTR{"hub._quenoly._tcp.local"}),
                        rec("hub._quenoly._tcp.local", kind::SRV{0, 0, 443, "hub.local"}),
                        rec("hub._quenoly._tcp.local", kind::TXT{{"did=QH-1"}}),
                        rec("hub.local", kind::A{{{192, 0, 2, 9}}})}});
    }
    {
        // An authority record is skipped; answers come before additional records.
        Builder b;
        b.header(0, 2, 1, 2);
        b.record("_quenoly._tcp.local", kPtr, name_data("hub._quenoly._tcp.local"));
        b.record("hub._quenoly._tcp.local", kTxt, txt_data({"did=QH-2"}));
        b.record("hub.local", kA, a_data({10, 0, 0, 1}));
        b.record("hub._quenoly._tcp.local", kSrv, srv_data(8443, "hub.local"));
        b.record("hub.local", kA, a_data({192, 0, 2, 10}));
        out.push_back({"the record set split between the answer and additional sections",
                       b.bytes(),
                       {rec("_quenoly._tcp.local", kind::PTR{"hub._quenoly._tcp.local"}),
                        rec("hub._quenoly._tcp.local", kind::TXT{{"did=QH-2"}}),
                        rec("hub._quenoly._tcp.local", kind::SRV{0, 0, 8443, "hub.local"}),
                        rec("hub.local", kind::A{{{192, 0, 2, 10}}})}});
    }
    {
        // 3 labels of 63 and one of 61: 255 bytes with the length bytes and the root.
        const std::string l63(63, 'a'), l61(61, 'b');
        Builder b;
        b.header(0, 1, 0, 1);
        // Without an answer owned by the service type the parser would give no records, and the
        // long name could not be compared.
        b.record("_quenoly._tcp.local", kPtr, name_data("x.local"));
        // 3 * 64 + 62 + 1 = 255. One more byte in the last label makes the 256-byte error case
        // further down.
        b.record(l63 + "." + l63 + "." + l63 + "." + l61, kA, a_data({1, 2, 3, 4}));
        out.push_back({"a name of exactly 255 bytes",
                       b.bytes(),
                       {rec("_quenoly._tcp.local", kind::PTR{"x.local"}),
                        rec(l63 + "." + l63 + "." + l63 + "." + l61, kind::A{{{1, 2, 3, 4}}})}});
    }
    return out;
}

TEST(ParseDatagram, ReadsTheAnswerAndAdditionalRecordsOfOurResponses) {
    for (const Ok& c : ok_cases()) {
        SCOPED_TRACE(c.what);
        auto parsed = parse_datagram(c.datagram);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        ASSERT_TRUE(parsed->has_value());
        ASSERT_EQ(**parsed, c.records);
    }
}

// No expected value: each case wants a success that holds nothing.
struct Foreign {
    const char* what;
    Bytes datagram;
};

// These messages are well formed, so none may be an error. The owner is matched exactly, letter
// case included, and label by label.
TEST(ParseDatagram, AnswersForOtherNamesAreNothing) {
    auto answer_for = [](std::string_view owner) {
        Hub hub;
        hub.owner = owner;
        return announcement(hub);
    };
    // One label of 13 bytes that holds a dot, then "local": joined as text it reads like the
    // service name, but its labels are others.
    Builder dotted;
    dotted.header(0, 1, 0, 0).label("_quenoly._tcp").label("local").u8(0).rest(kPtr, name_data("x.local"));
    Builder query;
    query.header(1, 0, 0, 0).name("_quenoly._tcp.local").u16(kPtr).u16(1);
    Bytes bare_query = announcement(Hub{});
    // Bytes 2 and 3 are the header flags; with the response bit gone the message is a query,
    // whatever records it carries.
    bare_query[2] = 0;
    bare_query[3] = 0;
    const std::vector<Foreign> cases = {
        {"other letter case", answer_for("_Quenoly._tcp.local")},
        {"upper-case domain", answer_for("_quenoly._tcp.LOCAL")},
        {"a longer name", answer_for("x._quenoly._tcp.local")},
        {"another service", answer_for("_http._tcp.local")},
        {"a dot inside a label", dotted.bytes()},
        {"our own query: no answers", query.bytes()},
        {"a query with known answers and additional records", announcement(Hub{}, Layout::known_answer)},
        {"an announcement's records under a query's flags", bare_query},
    };
    for (const Foreign& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parse_datagram(c.datagram);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_FALSE(parsed->has_value());
    }
}

struct Bad {
    const char* what;
    Bytes datagram;
    std::string error;
};

TEST(ParseDatagram, MalformedMessagesAreParseErrors) {
    const std::string l63(63, 'a');
    std::vector<Bad> cases;
    cases.push_back({"shorter than a header", Bytes{0, 0, 0, 0, 0}, "message cut short"});
    // The first name starts at 12, right after the header, so this pointer is its own target.
    cases.push_back({"a pointer to itself", Builder().header(0, 1, 0, 0).pointer(12).rest(kPtr, {}).bytes(),
                     "name pointer does not point backwards"});
    cases.push_back({"a pointer forwards",
                     Builder().header(0, 1, 0, 0).pointer(14).name("x").rest(kPtr, {}).bytes(),
                     "name pointer does not point backwards"});
    cases.push_back({"a pointer past the end",
                     Builder().header(0, 1, 0, 0).pointer(0x3FFF).rest(kPtr, {}).bytes(),
                     "name pointer does not point backwards"});
    {
        // "a" at 12, then a pointer at 14 back to 12: labels would run into the pointer again.
        Builder b;
        b.header(0, 2, 0, 0).name("x").rest(kPtr, name_data("y"));
        // 28 here: 12 for the header, then 3 + 10 + 3 for a whole record. The pointer below stands
        // at 30 and goes back to 28, which is behind itself but not before the start of its own
        // name, and that is what counts.
        const auto at = static_cast<std::uint16_t>(b.size());
        b.label("a").pointer(at).rest(kPtr, {});
        cases.push_back({"a loop through labels", b.bytes(), "name pointer does not point backwards"});
    }
    {
        // Two names pointing at each other: the second pointer is no further back.
        Builder b;
        b.header(0, 2, 0, 0);
        b.label("a").pointer(15).rest(kPtr, {});
        b.label("b").pointer(12).rest(kPtr, {});
        cases.push_back({"two pointers in a ring", b.bytes(), "name pointer does not point backwards"});
    }
    cases.push_back(
        {"a pointer cut in half", Builder().header(0, 1, 0, 0).u8(0xC0).bytes(), "message cut short"});
    cases.push_back({"a label running past the end", Builder().header(0, 1, 0, 0).u8(10).u8('a').bytes(),
                     "message cut short"});
    // The top two bits of a length byte give its kind: 00 a label, 11 a pointer. 0x40 has 01.
    cases.push_back({"a reserved label type", Builder().header(0, 1, 0, 0).u8(0x40).rest(kPtr, {}).bytes(),
                     "unknown label type"});
    cases.push_back({"a name of 256 bytes",
                     Builder()
                         .header(0, 1, 0, 0)
                         .name(l63 + "." + l63 + "." + l63 + "." + std::string(62, 'b'))
                         .rest(kPtr, {})
                         .bytes(),
                     "name longer than 255 bytes"});
    cases.push_back({"a long name through pointers",
                     [&] {
                         // The first name takes 2 * 64 + 1 = 129 bytes. The second adds 128 of its
                         // own, so it is 257 bytes when expanded though far shorter in the
                         // message: the limit is on the expanded name.
                         Builder b;
                         b.header(0, 2, 0, 0).name(l63 + "." + l63).rest(kA, a_data({1, 1, 1, 1}));
                         b.labels(l63 + "." + l63).pointer(12).rest(kPtr, {});
                         return b.bytes();
                     }(),
                     "name longer than 255 bytes"});
    cases.push_back(
        {"data longer than the message",
         Builder().header(0, 1, 0, 0).name("x").u16(kA).u16(1).u32(0).u16(40).raw({1, 2, 3, 4}).bytes(),
         "message cut short"});
    cases.push_back({"an A record of 5 bytes",
                     Builder().header(0, 1, 0, 0).record("x", kA, {1, 2, 3, 4, 5}).bytes(),
                     "A record data has the wrong length"});
    cases.push_back({"an AAAA record of 4 bytes",
                     Builder().header(0, 1, 0, 0).record("x", kAaaa, {1, 2, 3, 4}).bytes(),
                     "AAAA record data has the wrong length"});
    cases.push_back({"a TXT string past its data",
                     Builder().header(0, 1, 0, 0).record("x", kTxt, {5, 'a'}).bytes(),
                     "TXT string overruns the record data"});
    // The label claims three bytes and the data has one. The next record supplies bytes beyond it,
    // so the message itself is not cut short, and the error must come from the record's own
    // length.
    cases.push_back({"an SRV target past its data",
                     Builder()
                         .header(0, 2, 0, 0)
                         .record("x", kSrv, Bytes{0, 0, 0, 0, 0, 1, 3, 'a'})
                         .record("y", kA, a_data({1, 2, 3, 4}))
                         .bytes(),
                     "record data overruns its length"});
    cases.push_back({"an SRV record without its target",
                     Builder().header(0, 1, 0, 0).record("x", kSrv, Bytes{0, 0, 0}).bytes(),
                     "SRV record data has the wrong length"});
    cases.push_back({"fewer records than counted",
                     Builder().header(0, 1, 0, 2).record("_quenoly._tcp.local", kPtr, name_data("a")).bytes(),
                     "message cut short"});
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parse_datagram(c.datagram);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message(), c.error);
    }
}

// The counts in the header stay as they were, so a cut at any length, down to an empty span,
// leaves the header or a counted record incomplete. Only the failure is checked, not its text.
TEST(ParseDatagram, EveryCutOfAnAnswerIsAParseError) {
    const Bytes full = announcement(Hub{});
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(parse_datagram(std::span(full).first(n)).has_value());
    }
}

}  // namespace
