// Ids of the logic model: block and room ids, and the UUIDs behind them. The
// derived link id keys stored links, so its derivation must never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commons/descriptors/block/id.hpp"
#include "commons/json/record.hpp"

namespace commons::logic::block {

using commons::descriptors::block::Uuid;

namespace detail {
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

// The hyphenated 36-character form, either case; none for anything else.
constexpr std::optional<Uuid> parse_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-') return std::nullopt;
            ++at;
        }
        const int hi = detail::hex_digit(text[at]);
        const int lo = detail::hex_digit(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        at += 2;
    }
    return out;
}

// The namespace of derived link ids, parsed at compile time. Descriptor UUIDs
// use the DNS namespace instead.
inline constexpr Uuid NAMESPACE = *parse_uuid("004ee4f9-b598-4af7-a561-74ac8559b057");

// A random version-4 UUID in hyphenated lower-case form.
std::string random_uuid_text();

// The id of a block, also used for rooms: one text, in JSON a bare string.
struct BlockId {
    std::string value;

    // A new random id; a default-constructed BlockId is empty.
    static BlockId random() { return BlockId{random_uuid_text()}; }
    const std::string& text() const { return value; }

    friend bool operator==(const BlockId&, const BlockId&) = default;
    friend auto operator<=>(const BlockId&, const BlockId&) = default;
};

}  // namespace commons::logic::block

template <>
struct std::hash<commons::logic::block::BlockId> {
    std::size_t operator()(const commons::logic::block::BlockId& id) const noexcept {
        return std::hash<std::string>{}(id.value);
    }
};

namespace commons::json {

template <>
struct Reader<commons::logic::block::BlockId> {
    static Result<commons::logic::block::BlockId> read(const Value& v, const Context& c) {
        auto text = Reader<std::string>::read(v, c);
        if (!text) return std::unexpected(std::move(text).error());
        return commons::logic::block::BlockId{std::move(*text)};
    }
};
template <>
struct Writer<commons::logic::block::BlockId> {
    static Value write(const commons::logic::block::BlockId& id) { return Value::from_string(id.value); }
};
// BlockId("b7")
template <>
struct Debug<commons::logic::block::BlockId> {
    static void append(std::string& out, const commons::logic::block::BlockId& id) {
        out += "BlockId(";
        out += debug_quoted(id.value);
        out += ")";
    }
};

}  // namespace commons::json
