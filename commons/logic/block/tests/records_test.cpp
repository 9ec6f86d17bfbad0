/*
 * Pins the JSON forms, ids and error texts of the logic records to fixed strings. Most tests parse
 * a text into a value and pass it to a `deserialize`, which adds a prefix to errors and repairs
 * ids. Others use the direct text and byte readers, which report a position instead and leave ids
 * as read. Written output is compared in compact form, so key order and omitted fields count as
 * well.
 */
#include "commons/logic/block/records.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "commons/json/text.hpp"
#include "commons/json/value.hpp"

namespace {

namespace cj = commons::json;
using namespace commons::logic::block;
using commons::datetime::DateTime;

// Parses text for the `deserialize` calls, which take a parsed value. Bad JSON is recorded as a
// failure, and an empty value is returned so the calling test can go on.
cj::Value doc(std::string_view text) {
    auto v = cj::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : cj::Value();
}

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, whose top two
// bits are 10, the variant. Upper-case letters do not match. The regex is static so that it is
// compiled once.
bool is_v4(const std::string& id) {
    static const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, v4);
}

// Kept compact and in the writer's key order, because the text built from it is also compared with
// written output.
constexpr std::string_view kDescriptor = R"({"provider":"p","name":"n","version":1})";

// Gives the smallest valid block. `extra` goes in before the closing brace and so must start with
// a comma. It may repeat a key: parsing keeps the later value, which lets a case replace the group
// or the name.
std::string block_text(std::string_view extra = "") {
    return std::string(R"({"id":"b1","descriptor_id":)") + std::string(kDescriptor) +
           R"(,"group":"input","name":"B")" + std::string(extra) + "}";
}

// ---- ids ----------------------------------------------------------------------

TEST(LogicIds, FixedIdsMatchVectorsComputedElsewhere) {
    // Python: uuid.uuid3(uuid.NAMESPACE_DNS, "empty")
    EXPECT_EQ(DEFAULT_LOGICBLOCKLINK_ID, "dde45277-fdc1-3c38-86df-c587a57d08ed");
    // The function and the global reference must give the same text, as links are compared with
    // one and tests with the other.
    EXPECT_EQ(LogicBlockLink::default_logic_block_id(), DEFAULT_LOGICBLOCKLINK_ID);
    // Parsing the namespace and printing it again gives the same text, so the parser keeps the
    // byte order.
    EXPECT_EQ(commons::descriptors::block::uuid_text(NAMESPACE), "004ee4f9-b598-4af7-a561-74ac8559b057");
}

// One link, given by its two ends, and the id expected for it.
struct DerivedCase {
    std::string src;
    std::uint32_t src_channel;
    std::string dst;
    std::uint32_t dst_channel;
    std::string id;
};

// md5(NAMESPACE + src + be32(src channel) + dst + be32(dst channel)) as version 3,
// computed with Python's hashlib and uuid modules.
TEST(LogicIds, DerivedLinkIdsMatchVectorsComputedElsewhere) {
    // The first two cases differ only in direction and the third joins two terminals of one block.
    // The fourth uses the largest channel, FF FF FF FF, and channel 0. In the last, 256 must be
    // hashed as 00 00 01 00, which reversed byte order would fail, and the id holds bytes outside
    // ASCII, hashed as they are.
    const std::vector<DerivedCase> cases = {
        {"a", 1, "b", 1, "9a2fd9cf-7c96-340b-b05f-a246ec971d29"},
        {"b", 1, "a", 1, "d61992b7-8e48-3bfc-817f-022d410d64da"},
        {"a", 1, "a", 2, "3e922db2-aad5-3208-80de-e44ecc12c7ac"},
        {"blk-1", 4294967295u, "blk-2", 0, "4b7b9575-7d3d-38cb-8166-f99901a7d120"},
        {"\xc5\xbc\xc3\xb3\xc5\x82w", 256, "x", 1, "b8b23e63-daa0-3ec2-83d6-dd00ef24cf0d"},
    };
    for (const auto& c : cases) {
        const VirtualIOPointer src{BlockId{c.src}, c.src_channel};
        const VirtualIOPointer dst{BlockId{c.dst}, c.dst_channel};
        EXPECT_EQ(LogicBlockLink::derived_id(src, dst), c.id) << c.src << " -> " << c.dst;
    }
}

TEST(LogicIds, RandomIdsAreFreshVersion4Texts) {
    const BlockId a = BlockId::random();
    const BlockId b = BlockId::random();
    EXPECT_TRUE(is_v4(a.value)) << a.value;
    // Two ids made one after the other must differ.
    EXPECT_NE(a, b);
    // One character short, so the length check refuses it.
    EXPECT_FALSE(parse_uuid("004ee4f9-b598-4af7-a561-74ac8559b05").has_value());
    // Has the right length of 36 but an `x` where the first hyphen belongs, so it gets past the
    // length check and fails at position 8.
    EXPECT_FALSE(parse_uuid("004ee4f9xb598-4af7-a561-74ac8559b057").has_value());
}

// ---- links --------------------------------------------------------------------

TEST(LogicBlockLinkRead, DefaultIdIsReplacedByTheDerivedIdOnlyThroughDeserialize) {
    // Neither text has an id, so both links read with the default id at first.
    const std::string a_to_b = R"({"src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":1}})";
    const std::string b_to_a = R"({"src":{"blockId":"b","channelId":1},"dst":{"blockId":"a","channelId":1}})";
    auto first = LogicBlockLink::deserialize(doc(a_to_b));
    auto again = LogicBlockLink::deserialize(doc(a_to_b));
    auto swapped = LogicBlockLink::deserialize(doc(b_to_a));
    ASSERT_TRUE(first && again && swapped);
    EXPECT_EQ(first->id, "9a2fd9cf-7c96-340b-b05f-a246ec971d29");
    // Reading the same link twice gives the same id, which a random id would not.
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(swapped->id, "d61992b7-8e48-3bfc-817f-022d410d64da");

    // The direct reader skips the repair, so the default id is still there.
    auto direct = from_text<LogicBlockLink>(a_to_b);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->id, DEFAULT_LOGICBLOCKLINK_ID);
    // The same holds for a link inside a configuration, which is read by its field table and not
    // by the link's `deserialize`.
    auto config = from_text<LogicConfig>(R"({"groups":[],"blocks":[],"links":[)" + a_to_b + "]}");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->links.at(0).id, DEFAULT_LOGICBLOCKLINK_ID);
}

TEST(LogicBlockLinkRead, OnlyTheDefaultTextCountsAsNoId) {
    // Reads a fixed link a:1 -> b:1 that carries the given id.
    const auto with_id = [](std::string_view id) {
        return LogicBlockLink::deserialize(doc(std::string(R"({"id":")") + std::string(id) +
                                               R"(","src":{"blockId":"a","channelId":1},)"
                                               R"("dst":{"blockId":"b","channelId":1}})"));
    };
    // Spelling out the default id has the same effect as leaving the id away.
    EXPECT_EQ(with_id(DEFAULT_LOGICBLOCKLINK_ID)->id, "9a2fd9cf-7c96-340b-b05f-a246ec971d29");
    // An empty link id is kept, unlike an empty room id, which is replaced.
    EXPECT_EQ(with_id("")->id, "");
    EXPECT_EQ(with_id("mine")->id, "mine");
}

TEST(LogicBlockLinkWrite, WritesTableOrderAndShowsItsDisplayForm) {
    const LogicBlockLink link{"l1", {BlockId{"a"}, 1}, {BlockId{"b"}, 2}};
    // The keys come in table order: id, source, destination.
    EXPECT_EQ(cj::compact(link.serialize()),
              R"({"id":"l1","src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":2}})");
    EXPECT_EQ(link.display_text(), "VirtualIOLink(a:1 -> b:2)");
    // Debug output uses the member names `block_id` and `channel_id` where the JSON has `blockId`
    // and `channelId`.
    EXPECT_EQ(cj::debug(link),
              R"(LogicBlockLink { id: "l1", src: VirtualIOPointer { block_id: BlockId("a"), )"
              R"(channel_id: 1 }, dst: VirtualIOPointer { block_id: BlockId("b"), channel_id: 2 } })");
}

// ---- blocks -------------------------------------------------------------------

TEST(LogicBlockWrite, LeavesOutNoneAndEmptyConfigAndReadsBackEmptyConfig) {
    // The values follow the member order, so the three `nullopt` are the `d_id`, the I/O type and
    // the I/O register.
    LogicBlock block{BlockId{"b1"}, {"p", "n", 1}, std::nullopt, LogicBlockType::Input,
                     "B",           std::nullopt,  std::nullopt, {}};
    const std::string text = cj::compact(block.serialize());
    // The minimal text has no keys for the absent values or the empty config, so any extra null or
    // {} in the output fails here.
    EXPECT_EQ(text, block_text());
    auto back = LogicBlock::deserialize(doc(text));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->config.empty());
    // Compares all members, so what was left out must come back as absent or empty.
    EXPECT_EQ(*back, block);
}

TEST(LogicBlockWrite, WritesEveryPresentFieldInTableOrder) {
    // Sets every member of the block, but only the id inside the I/O pointer, to show how absent
    // values differ between the two records.
    LogicBlock block{BlockId{"b2"},
                     {"acme", "relay", 2},
                     std::string("d-1"),
                     LogicBlockType::Output,
                     "Relay",
                     LogicBlockIOType::OperationMode,
                     IOPointer{std::nullopt, std::string("m1"), std::nullopt},
                     {{"mode", "1"}}};
    // Inside `ioRegister` the absent type and register are written as null, whereas a block leaves
    // out its own absent fields.
    EXPECT_EQ(cj::compact(block.serialize()),
              R"({"id":"b2","descriptor_id":{"provider":"acme","name":"relay","version":2},"d_id":"d-1",)"
              R"("group":"output","name":"Relay","ioType":"operation_mode",)"
              R"("ioRegister":{"type":null,"id":"m1","register":null},"config":{"mode":"1"}})");
    // Optional members show as Some(..) or None, and enum values by their names in the code,
    // `OperationMode` here, not by their JSON text `operation_mode`.
    EXPECT_EQ(cj::debug(block),
              R"(LogicBlock { id: BlockId("b2"), descriptor_id: LogicBlockDescriptorId { provider: "acme", )"
              R"(name: "relay", version: 2 }, d_id: Some("d-1"), group: Output, name: "Relay", )"
              R"(io_type: Some(OperationMode), io_register: Some(IOPointer { type: None, id: Some("m1"), )"
              R"(register: None }), config: {"mode": "1"} })");
}

TEST(LogicBlockRead, ExtraKeysAreSkippedAndAnIOPointerMayBeEmpty) {
    // The unknown `state` key is passed over with everything nested in it. An empty object counts
    // as a pointer that is present with three absent values.
    auto block = LogicBlock::deserialize(doc(block_text(R"(,"state":{"x":[1,2]},"ioRegister":{})")));
    ASSERT_TRUE(block) << block.error().message();
    ASSERT_TRUE(block->io_register.has_value());
    EXPECT_EQ(*block->io_register, IOPointer{});
    // Null means absent for each of the three optional fields, so a null `ioRegister` differs from
    // the empty object above.
    auto nulls = LogicBlock::deserialize(doc(block_text(R"(,"d_id":null,"ioType":null,"ioRegister":null)")));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->d_id || nulls->io_type || nulls->io_register);
}

TEST(LogicBlockRead, SevenElementArrayIsABlockButSixIsTooShort) {
    // Without keys the values are matched by table position: id, descriptor, `d_id`, group, name,
    // I/O type, I/O register. Only the config is missing, and it has a default.
    const std::string seven =
        std::string(R"(["b1",)") + std::string(kDescriptor) + R"(,null,"input","B",null,null])";
    auto block = LogicBlock::deserialize(doc(seven));
    ASSERT_TRUE(block) << block.error().message();
    EXPECT_TRUE(block->config.empty());
    EXPECT_EQ(block->name, "B");
    // The I/O register is now missing too. It is optional under a key, but an array must still
    // hold a null in its place, so six values are too few although only the config has a default.
    const std::string six =
        std::string(R"(["b1",)") + std::string(kDescriptor) + R"(,null,"input","B",null])";
    EXPECT_EQ(
        LogicBlock::deserialize(doc(six)).error().message(),
        "JSON parsing error (LogicBlock): invalid length 6, expected struct LogicBlock with 8 elements");
    // All eight values are present, so the length is right and the error comes from the null in
    // fourth place, the group.
    const std::string eight =
        std::string(R"(["b1",)") + std::string(kDescriptor) + R"(,"d",null,"B",null,null,{"k":"v"}])";
    // The group slot holds null here: the array is read by position.
    EXPECT_EQ(LogicBlock::deserialize(doc(eight)).error().message(),
              "JSON parsing error (LogicBlock): invalid type: null, expected string or map");
}

// ---- the reader's messages ------------------------------------------------------

struct ReadCase {
    // The JSON text to read.
    std::string what;
    // The full message expected; in the table of rooms an empty one means that the read must
    // succeed.
    std::string error;
};

TEST(LogicBlockRead, DeserializeMessagesCarryThePrefixAndNoPosition) {
    const std::string p = "JSON parsing error (LogicBlock): ";
    // Reading stops at the first problem: {"id":5} reports the wrong type and not the other
    // missing fields, and [1] fails on its first element before its length matters. The numbers
    // sit just outside their ranges: 256 for u8, 4294967296 for u32. A value of 1.0 is refused
    // although it is whole. Null is refused for the config, since its default covers only a
    // missing key. The case with `inputs` repeats the group key, and the later value is the one
    // read.
    const std::vector<ReadCase> cases = {
        {R"({"descriptor_id":{"provider":"p","name":"n","version":1},"group":"input","name":"B"})",
         p + "missing field `id`"},
        {block_text(R"(,"config":{"mode":1})"), p + "invalid type: integer `1`, expected a string"},
        {block_text(R"(,"config":null)"), p + "invalid type: null, expected a map"},
        {R"({"id":5})", p + "invalid type: integer `5`, expected a string"},
        {R"({"id":"b","descriptor_id":{"provider":"p","name":"n"}})", p + "missing field `version`"},
        {R"({"id":"b","descriptor_id":{"provider":"p","name":"n","version":4294967296}})",
         p + "invalid value: integer `4294967296`, expected u32"},
        {block_text(R"(,"group":"inputs")"),
         p + "unknown variant `inputs`, expected one of `input`, `process`, `output`"},
        {block_text(R"(,"ioType":"Register")"), p + "unknown variant `Register`, expected one of `register`, "
                                                    "`scheduler`, `operation_mode`, `constant`"},
        {block_text(R"(,"ioRegister":{"register":256})"), p + "invalid value: integer `256`, expected u8"},
        {block_text(R"(,"ioRegister":{"type":-1})"), p + "invalid value: integer `-1`, expected u32"},
        {block_text(R"(,"ioRegister":{"type":1.0})"), p + "invalid type: floating point `1.0`, expected u32"},
        {block_text(R"(,"ioRegister":[1,"m"])"),
         p + "invalid length 2, expected struct IOPointer with 3 elements"},
        {block_text(R"(,"ioRegister":"m")"), p + R"(invalid type: string "m", expected struct IOPointer)"},
        {R"("b1")", p + R"(invalid type: string "b1", expected struct LogicBlock)"},
        {R"([1])", p + "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto got = LogicBlock::deserialize(doc(c.what));
        // Fatal, because asking a successful result for its error would be undefined.
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().message(), c.error) << c.what;
    }
}

TEST(LogicRecordsRead, RoomLinkAndConfigMessages) {
    // Both prefixes are spelled out instead of taken from the header's constants, so a changed
    // constant makes these cases fail.
    const std::string g = "Unable to deserialize LogicGroup: ";
    const std::string l = "Unable to deserialize LogicBlockLink: ";
    // Dates fail in different ways: 30 February is well formed but out of range, and a time
    // without an offset ends too early. A null date or id is an error, as the defaults apply to
    // missing keys only. Positions fail one step beyond the i32 limits. Arrays are read by place,
    // so ["r",[]] takes "r" as the id and then finds a list where the name belongs. Four values
    // are accepted, while three and five are refused.
    const std::vector<ReadCase> rooms = {
        {R"({"blocks":[]})", g + "missing field `name`"},
        {R"({"name":"r"})", g + "missing field `blocks`"},
        {R"({"id":null,"name":"r","blocks":[]})", g + "invalid type: null, expected a string"},
        {R"({"name":"r","create_date":null,"blocks":[]})",
         g + "invalid type: null, expected an RFC 3339 formatted date and time string"},
        {R"({"name":"r","create_date":5,"blocks":[]})",
         g + "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"({"name":"r","create_date":"yesterday","blocks":[]})", g + "input contains invalid characters"},
        {R"({"name":"r","create_date":"2024-02-30T00:00:00Z","blocks":[]})", g + "input is out of range"},
        {R"({"name":"r","create_date":"2024-02-03T00:00:00","blocks":[]})", g + "premature end of input"},
        {R"({"name":"r","blocks":[{"block_id":"b","pos_x":2147483648,"pos_y":0}]})",
         g + "invalid value: integer `2147483648`, expected i32"},
        {R"({"name":"r","blocks":[{"block_id":"b","pos_x":-2147483649,"pos_y":0}]})",
         g + "invalid value: integer `-2147483649`, expected i32"},
        {R"({"name":"r","blocks":[["b",1]]})",
         g + "invalid length 2, expected struct LogicGroupMember with 3 elements"},
        {R"({"name":"r","blocks":[true]})",
         g + "invalid type: boolean `true`, expected struct LogicGroupMember"},
        {R"(["i","r","2024-05-01T12:00:00Z"])",
         g + "invalid length 3, expected struct LogicGroup with 4 elements"},
        {R"(["r",[]])", g + "invalid type: sequence, expected a string"},
        {R"(["i","r","2024-05-01T12:00:00Z",[]])", ""},
        {R"(["i","r","2024-05-01T12:00:00Z",[],1])",
         g + "invalid length 5, expected fewer elements in array"},
        {"null", g + "invalid type: null, expected struct LogicGroup"},
    };
    for (const auto& c : rooms) {
        auto got = LogicGroup::deserialize(doc(c.what));
        // Handles the one case that must succeed, the array of exactly four values.
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.what;
            continue;
        }
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().message(), c.error) << c.what;
    }
    // Ends may be given as objects or as two-value arrays such as ["b",1]. An array that is too
    // short names the record it was meant for, so ["a"] blames the terminal and not the link.
    const std::vector<ReadCase> links = {
        {R"({"src":{"blockId":"a","channelId":-1},"dst":{"blockId":"b","channelId":1}})",
         l + "invalid value: integer `-1`, expected u32"},
        {R"({"src":{"blockId":"a","channelId":4294967296},"dst":{"blockId":"b","channelId":1}})",
         l + "invalid value: integer `4294967296`, expected u32"},
        {R"({"src":{"blockId":"a","channelId":1}})", l + "missing field `dst`"},
        {R"({"src":{"blockId":"a"},"dst":{"blockId":"b","channelId":1}})", l + "missing field `channelId`"},
        {R"({"src":["a"],"dst":["b",1]})",
         l + "invalid length 1, expected struct VirtualIOPointer with 2 elements"},
        {R"(["l",{"blockId":"a","channelId":1}])",
         l + "invalid length 2, expected struct LogicBlockLink with 3 elements"},
        {R"({"id":null,"src":["a",1],"dst":["b",1]})", l + "invalid type: null, expected a string"},
        {R"({"src":5,"dst":["b",1]})", l + "invalid type: integer `5`, expected struct VirtualIOPointer"},
        {"[]", l + "invalid length 0, expected struct LogicBlockLink with 3 elements"},
    };
    for (const auto& c : links) {
        auto got = LogicBlockLink::deserialize(doc(c.what));
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().message(), c.error) << c.what;
    }
    // No prefix here, but a position: column 7 is the closing bracket, where the third list is
    // found to be missing.
    EXPECT_EQ(from_text<LogicConfig>(R"([[],[]])").error().message(),
              "invalid length 2, expected struct LogicConfig with 3 elements at line 1 column 7");
    // Column 3 is the closing quote, so the position is the end of the offending value and not its
    // start.
    EXPECT_EQ(from_text<LogicConfig>(R"("c")").error().message(),
              R"(invalid type: string "c", expected struct LogicConfig at line 1 column 3)");
}

TEST(LogicRecordsRead, TextAndBytesReadersGiveThePositionAndRefuseDuplicates) {
    const std::vector<ReadCase> cases = {
        {R"({"groups":[],"blocks":[],"groups":[],"links":[]})",
         "duplicate field `groups` at line 1 column 33"},
        {"{\"groups\":[],\n\"blocks\":[{\"id\":7}],\"links\":[]}",
         "invalid type: integer `7`, expected a string at line 2 column 17"},
        {R"({"groups":[],"blocks":[],"links":[["l",["a",1]]]})",
         "invalid length 2, expected struct LogicBlockLink with 3 elements at line 1 column 47"},
        {R"([[],[],[],[]])", "trailing characters at line 1 column 11"},
        {R"({"groups":[],"blocks":[]})", "missing field `links` at line 1 column 25"},
    };
    for (const auto& c : cases) {
        auto text = from_text<LogicConfig>(c.what);
        ASSERT_FALSE(text) << c.what;
        EXPECT_EQ(text.error().message(), c.error) << c.what;
        // Copies the characters into unsigned bytes, the element type the byte reader takes.
        const std::vector<std::uint8_t> bytes(c.what.begin(), c.what.end());
        auto from = from_bytes<LogicConfig>(bytes);
        ASSERT_FALSE(from) << c.what;
        // Both readers must agree on the message and on the position.
        EXPECT_EQ(from.error().message(), c.error) << c.what;
    }
    // A repeated key in a parsed document has collapsed to its later value.
    auto later = LogicBlock::deserialize(doc(block_text(R"(,"name":"later")")));
    ASSERT_TRUE(later);
    // The name was "B" first and the later one wins; the text reader would have reported the same
    // repeat as a duplicate field.
    EXPECT_EQ(later->name, "later");
    // The byte FF cannot occur in UTF-8, so the read must fail even though the structure is
    // otherwise plausible.
    const std::string bad_utf8 = "{\"groups\":[{\"name\":\"\xff\"}]}";
    EXPECT_FALSE(from_bytes<LogicConfig>(std::vector<std::uint8_t>(bad_utf8.begin(), bad_utf8.end())));
}

// ---- rooms --------------------------------------------------------------------

TEST(LogicGroupRead, MissingIdIsRandomEverywhereAnEmptyOneOnlyThroughDeserialize) {
    // With no id key at all, the default in the field table applies, whichever reader is used.
    const std::string no_id = R"({"name":"r","blocks":[]})";
    auto a = LogicGroup::deserialize(doc(no_id));
    auto b = from_text<LogicGroup>(no_id);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(is_v4(a->id.value)) << a->id.value;
    EXPECT_TRUE(is_v4(b->id.value)) << b->id.value;
    // The default is produced anew for each read, so two rooms without an id do not end up sharing
    // one.
    EXPECT_NE(a->id, b->id);

    const std::string empty_id = R"({"id":"","name":"r","blocks":[]})";
    // An empty id is present, so the table's default does not apply; the replacement happens after
    // the read, in `deserialize`.
    auto fixed = LogicGroup::deserialize(doc(empty_id));
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(is_v4(fixed->id.value));
    // The same room read inside a configuration keeps its empty id.
    auto kept =
        from_text<LogicConfig>(std::string(R"({"groups":[)") + empty_id + R"(],"blocks":[],"links":[]})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->groups.at(0).id.value, "");
}

TEST(LogicGroupWrite, CreateDateIsUtcWithTheShortestExactFraction) {
    // Offsets are subtracted to reach UTC: 12:00 at +02:00 is 10:00, and 00:30 at -01:45 is 02:15.
    // Midnight on 1 March 2024 at +00:30 falls back to the leap day. Fractions are written with 0,
    // 3, 6 or 9 digits, so .25 becomes .250 and .000 disappears; a tenth digit is dropped. Reading
    // also accepts a lower-case `t` or `z` and a space as separator. Times before 1970 keep a
    // positive fraction.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "1970-01-01T00:00:00Z"},
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01t00:30:00-01:45", "2024-05-01T02:15:00Z"},
        {"2024-03-01 00:00:00+00:30", "2024-02-29T23:30:00Z"},
        {"2025-03-01T10:20:30.25Z", "2025-03-01T10:20:30.250Z"},
        {"2025-03-01T10:20:30.000Z", "2025-03-01T10:20:30Z"},
        {"2025-03-01T10:20:30.000001z", "2025-03-01T10:20:30.000001Z"},
        {"2025-03-01T10:20:30.1234567Z", "2025-03-01T10:20:30.123456700Z"},
        {"2025-03-01T10:20:30.1234567891Z", "2025-03-01T10:20:30.123456789Z"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
        {"9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
    };
    for (const auto& [given, written] : cases) {
        // An empty first string leaves out the whole key, which gives the epoch; an empty date
        // text would be a different input.
        const std::string date = given.empty() ? "" : R"("create_date":")" + given + R"(",)";
        // The fixed id "g" keeps the written text predictable, as a missing one would be random.
        auto room = LogicGroup::deserialize(doc(R"({"id":"g",)" + date + R"("name":"r","blocks":[]})"));
        ASSERT_TRUE(room) << given << ": " << room.error().message();
        EXPECT_EQ(cj::compact(room->serialize()),
                  R"({"id":"g","name":"r","create_date":")" + written + R"(","blocks":[]})")
            << given;
    }
}

TEST(LogicGroupWrite, DefaultRoomAndMembers) {
    // Taken before the room is made, so the room's date can be equal or later but not earlier.
    const DateTime before = DateTime::now();
    const LogicGroup room = LogicGroup::default_room();
    EXPECT_TRUE(is_v4(room.id.value));
    EXPECT_EQ(room.name, "Group #0");
    EXPECT_GE(room.create_date, before);
    EXPECT_TRUE(room.blocks.empty());
    // Negative positions are valid, and a date built from two zeros is written as the epoch.
    const LogicGroup placed{BlockId{"g"}, "R", DateTime{0, 0}, {{BlockId{"b"}, -20, 7}}};
    EXPECT_EQ(cj::compact(placed.serialize()), R"({"id":"g","name":"R","create_date":"1970-01-01T00:00:00Z",)"
                                               R"("blocks":[{"block_id":"b","pos_x":-20,"pos_y":7}]})");
    // Writing and reading back gives an equal room. Its id is not empty, so it is not replaced,
    // and a failed read would compare unequal.
    EXPECT_EQ(LogicGroup::deserialize(placed.serialize()), placed);
}

}  // namespace
