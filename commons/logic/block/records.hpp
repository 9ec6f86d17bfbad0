// The logic model of one hub: blocks, rooms, links and the whole
// configuration, with their JSON forms. One field table per record reads it,
// writes it in table order and gives its debug rendering; a failed read never
// yields a partly filled record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/datetime/date_time.hpp"
#include "commons/descriptors/block/descriptor.hpp"
#include "commons/descriptors/block/id.hpp"
#include "commons/json/record.hpp"
#include "commons/json/value.hpp"
#include "commons/logic/block/block_id.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic::block {

using commons::descriptors::block::LogicBlockDescriptorId;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::error::Result;

// What the three deserialize operations put before the reader's message.
inline constexpr std::string_view kBlockReadError = "JSON parsing error (LogicBlock): ";
inline constexpr std::string_view kGroupReadError = "Unable to deserialize LogicGroup: ";
inline constexpr std::string_view kLinkReadError = "Unable to deserialize LogicBlockLink: ";
inline constexpr std::string_view kDefaultRoomName = "Group #0";

// The id a link carries until it is given its derived id: the version-3 UUID
// of "empty" in the DNS namespace, computed once.
const std::string& default_logic_block_link_id();
extern const std::string& DEFAULT_LOGICBLOCKLINK_ID;

// The module register a block is bound to; every key is written, null for none.
struct IOPointer {
    std::optional<std::uint32_t> type;
    std::optional<std::string> id;
    std::optional<std::uint8_t> register_;

    static const commons::json::Record<IOPointer>& json_record();
    friend bool operator==(const IOPointer&, const IOPointer&) = default;
};

// One terminal of one block: channels count from 1, 0 is the outside value.
struct VirtualIOPointer {
    BlockId block_id;
    std::uint32_t channel_id = 0;

    static const commons::json::Record<VirtualIOPointer>& json_record();
    friend bool operator==(const VirtualIOPointer&, const VirtualIOPointer&) = default;
};

// A link from an output terminal to an input terminal.
struct LogicBlockLink {
    std::string id;
    VirtualIOPointer src;
    VirtualIOPointer dst;

    // The id a link without one of its own carries.
    static std::string default_logic_block_id() { return default_logic_block_link_id(); }
    // The version-3 UUID in NAMESPACE of the source's id, its channel as 4
    // big-endian bytes, the destination's id and its channel likewise.
    static std::string derived_id(const VirtualIOPointer& src, const VirtualIOPointer& dst);

    // Reads a link; one carrying the default id gets its derived id.
    static Result<LogicBlockLink> deserialize(const commons::json::Value& value);
    commons::json::Value serialize() const;
    // VirtualIOLink(a:1 -> b:2)
    std::string display_text() const;

    static const commons::json::Record<LogicBlockLink>& json_record();
    friend bool operator==(const LogicBlockLink&, const LogicBlockLink&) = default;
};

// A block placed in a room, at a position on its canvas.
struct LogicGroupMember {
    BlockId block_id;
    std::int32_t pos_x = 0;
    std::int32_t pos_y = 0;

    static const commons::json::Record<LogicGroupMember>& json_record();
    friend bool operator==(const LogicGroupMember&, const LogicGroupMember&) = default;
};

// A room. A default-constructed one is empty; default_room() is the room a hub
// gets when it has none.
struct LogicGroup {
    BlockId id;
    std::string name;
    commons::datetime::DateTime create_date;
    std::vector<LogicGroupMember> blocks;

    // A random id, "Group #0", created now, no members.
    static LogicGroup default_room();

    // Reads a room; one whose id is empty gets a random id.
    static Result<LogicGroup> deserialize(const commons::json::Value& value);
    commons::json::Value serialize() const;

    static const commons::json::Record<LogicGroup>& json_record();
    friend bool operator==(const LogicGroup&, const LogicGroup&) = default;
};

struct LogicBlock {
    BlockId id;
    LogicBlockDescriptorId descriptor_id;
    std::optional<std::string> d_id;
    LogicBlockType group = LogicBlockType::Input;
    std::string name;
    std::optional<LogicBlockIOType> io_type;
    std::optional<IOPointer> io_register;
    std::map<std::string, std::string> config;

    static Result<LogicBlock> deserialize(const commons::json::Value& value);
    // The writer of the kit never fails, so neither does this.
    commons::json::Value serialize() const;

    static const commons::json::Record<LogicBlock>& json_record();
    friend bool operator==(const LogicBlock&, const LogicBlock&) = default;
};

// The whole logic of one hub.
struct LogicConfig {
    std::vector<LogicGroup> groups;
    std::vector<LogicBlock> blocks;
    std::vector<LogicBlockLink> links;

    static const commons::json::Record<LogicConfig>& json_record();
    friend bool operator==(const LogicConfig&, const LogicConfig&) = default;
};

// Direct readers of JSON text and bytes: the same rules, errors ending with
// " at line L column C", and no post-processing (an empty room id stays, a
// link without id keeps the default id).
template <class T>
requires commons::json::HasRecord<T> Result<T> from_text(std::string_view text) {
    return commons::json::read_text<T>(text);
}
template <class T>
requires commons::json::HasRecord<T> Result<T> from_bytes(std::span<const std::uint8_t> bytes) {
    return commons::json::read_text<T>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace commons::logic::block
