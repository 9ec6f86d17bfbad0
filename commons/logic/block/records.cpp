/*
 * Turns the logic model into JSON and back through one static field table per record, which also
 * fixes key order and debug names. Each `deserialize` first reads the whole value through its
 * table, then puts its own prefix on an error, and only after success repairs ids: a link with the
 * default id gets a derived one, a room with an empty id a random one. Records nested in a
 * configuration are read by their tables alone, so those repairs do not reach them.
 */
#include "commons/logic/block/records.hpp"

#include <fmt/format.h>

namespace commons::logic::block {

namespace cj = commons::json;
using cj::field;
using commons::datetime::DateTime;

// A local static is built on the first call, so initializers in other source files can call this
// function before the reference below is bound.
const std::string& default_logic_block_link_id() {
    static const std::string id = commons::descriptors::block::uuid_text(
        commons::descriptors::block::uuid_v3(commons::descriptors::block::kDnsNamespace, "empty"));
    return id;
}

// Built before main runs, as the process-wide ids are.
const std::string& DEFAULT_LOGICBLOCKLINK_ID = default_logic_block_link_id();

namespace {

// Builds a new error from the text alone, e.g. "Unable to deserialize LogicGroup: " followed by
// "missing field `name`".
commons::error::InternalError prefixed(std::string_view prefix, const commons::error::InternalError& e) {
    return commons::error::InternalError(std::string(prefix) + e.message());
}

// Appends exactly four bytes, highest first, whatever the byte order of the machine: 256 becomes
// 00 00 01 00. Zero bytes are appended too, so the result must be handled by length and not as a C
// string.
void put_be32(std::string& out, std::uint32_t n) {
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
}

}  // namespace

// ---- IOPointer, VirtualIOPointer ------------------------------------------------

const cj::Record<IOPointer>& IOPointer::json_record() {
    // The table is built once, on first use, and shared by reading, writing and debug output.
    // `null_when_absent` keeps all three keys in the output, unlike the optional fields of
    // `LogicBlock`, which are left out. The member is `register_` because `register` is a C++
    // keyword; the JSON key has no underscore.
    static const cj::Record<IOPointer> record("IOPointer",
                                              {
                                                  field("type", &IOPointer::type).null_when_absent(),
                                                  field("id", &IOPointer::id).null_when_absent(),
                                                  field("register", &IOPointer::register_).null_when_absent(),
                                              });
    return record;
}

const cj::Record<VirtualIOPointer>& VirtualIOPointer::json_record() {
    // JSON uses camel-case keys while debug output shows the member names, hence the separate
    // `debug_as` names.
    static const cj::Record<VirtualIOPointer> record(
        "VirtualIOPointer", {
                                field("blockId", &VirtualIOPointer::block_id).debug_as("block_id"),
                                field("channelId", &VirtualIOPointer::channel_id).debug_as("channel_id"),
                            });
    return record;
}

// ---- LogicBlockLink -------------------------------------------------------------

const cj::Record<LogicBlockLink>& LogicBlockLink::json_record() {
    // A link without an id reads successfully with the default id as a marker, which `deserialize`
    // looks for. The default covers a missing key only; a null id is still an error. Table order
    // is also the position of each value when a link is given as an array.
    static const cj::Record<LogicBlockLink> record(
        "LogicBlockLink",
        {
            field("id", &LogicBlockLink::id).or_default_with(&LogicBlockLink::default_logic_block_id),
            field("src", &LogicBlockLink::src),
            field("dst", &LogicBlockLink::dst),
        });
    return record;
}

// Hashes the two ends in order, so direction counts: a:1 -> b:1 hashes "a", 00 00 00 01, "b", 00
// 00 00 01, and swapping the ends gives another id. The same ends give the same id on every read.
// Changing the order, the byte width or the namespace would change the ids of links already
// stored.
std::string LogicBlockLink::derived_id(const VirtualIOPointer& src, const VirtualIOPointer& dst) {
    std::string name = src.block_id.value;
    put_be32(name, src.channel_id);
    name += dst.block_id.value;
    put_be32(name, dst.channel_id);
    return commons::descriptors::block::uuid_text(commons::descriptors::block::uuid_v3(NAMESPACE, name));
}

Result<LogicBlockLink> LogicBlockLink::deserialize(const cj::Value& value) {
    auto link = cj::read<LogicBlockLink>(value);
    if (!link) return std::unexpected(prefixed(kLinkReadError, link.error()));
    // Runs after the whole read because it needs both ends. The comparison is by text, so a link
    // that spells out the default id is treated like one without an id, while an empty id is kept
    // as given.
    if (link->id == default_logic_block_link_id()) link->id = derived_id(link->src, link->dst);
    return link;
}

cj::Value LogicBlockLink::serialize() const { return cj::write(*this); }

// Shows only the two ends; the link's own id does not appear.
std::string LogicBlockLink::display_text() const {
    return fmt::format("VirtualIOLink({}:{} -> {}:{})", src.block_id.value, src.channel_id,
                       dst.block_id.value, dst.channel_id);
}

// ---- LogicGroupMember, LogicGroup -----------------------------------------------

const cj::Record<LogicGroupMember>& LogicGroupMember::json_record() {
    // No field has a default, so a member lacking a position is an error and not placed at 0, 0.
    static const cj::Record<LogicGroupMember> record("LogicGroupMember",
                                                     {
                                                         field("block_id", &LogicGroupMember::block_id),
                                                         field("pos_x", &LogicGroupMember::pos_x),
                                                         field("pos_y", &LogicGroupMember::pos_y),
                                                     });
    return record;
}

const cj::Record<LogicGroup>& LogicGroup::json_record() {
    // A missing id is filled by calling `BlockId::random`, giving each such room its own id. A
    // missing creation date becomes the epoch, 1970-01-01, not the current time. The name and the
    // blocks are required, though the list may be empty.
    static const cj::Record<LogicGroup> record(
        "LogicGroup", {
                          field("id", &LogicGroup::id).or_default_with(&BlockId::random),
                          field("name", &LogicGroup::name),
                          field("create_date", &LogicGroup::create_date).or_default(DateTime{}),
                          field("blocks", &LogicGroup::blocks),
                      });
    return record;
}

LogicGroup LogicGroup::default_room() {
    // The values follow the declaration order of the struct's members: id, name, date, blocks.
    return LogicGroup{BlockId::random(), std::string(kDefaultRoomName), DateTime::now(), {}};
}

Result<LogicGroup> LogicGroup::deserialize(const cj::Value& value) {
    auto room = cj::read<LogicGroup>(value);
    if (!room) return std::unexpected(prefixed(kGroupReadError, room.error()));
    // The table already fills a missing id; this handles one that is present but empty, as in
    // {"id":"","name":"r","blocks":[]}.
    if (room->id.value.empty()) room->id = BlockId::random();
    return room;
}

cj::Value LogicGroup::serialize() const { return cj::write(*this); }

// ---- LogicBlock, LogicConfig ----------------------------------------------------

const cj::Record<LogicBlock>& LogicBlock::json_record() {
    using Config = std::map<std::string, std::string>;
    // The config is the one field with a default and stands last, so an array of seven values
    // still reads as a block. Moving it, or adding a required field behind it, would change which
    // arrays are accepted.
    static const cj::Record<LogicBlock> record(
        "LogicBlock", {
                          field("id", &LogicBlock::id),
                          field("descriptor_id", &LogicBlock::descriptor_id),
                          field("d_id", &LogicBlock::d_id),
                          field("group", &LogicBlock::group),
                          field("name", &LogicBlock::name),
                          field("ioType", &LogicBlock::io_type).debug_as("io_type"),
                          field("ioRegister", &LogicBlock::io_register).debug_as("io_register"),
                          field("config", &LogicBlock::config).or_default().skip_when([](const Config& c) {
                              // An empty map is left out when writing and comes back as an empty
                              // map through the default, so a block survives the round trip
                              // unchanged.
                              return c.empty();
                          }),
                      });
    return record;
}

// Changes nothing after the read: an empty block id stays empty.
Result<LogicBlock> LogicBlock::deserialize(const cj::Value& value) {
    auto block = cj::read<LogicBlock>(value);
    if (!block) return std::unexpected(prefixed(kBlockReadError, block.error()));
    return block;
}

cj::Value LogicBlock::serialize() const { return cj::write(*this); }

const cj::Record<LogicConfig>& LogicConfig::json_record() {
    // All three lists are required, even when empty. Links read through here keep the default id
    // and rooms keep an empty id; a caller that needs real ids has to assign them.
    static const cj::Record<LogicConfig> record("LogicConfig", {
                                                                   field("groups", &LogicConfig::groups),
                                                                   field("blocks", &LogicConfig::blocks),
                                                                   field("links", &LogicConfig::links),
                                                               });
    return record;
}

}  // namespace commons::logic::block
