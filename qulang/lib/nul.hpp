// Texts cross into the script core NUL-terminated, so a NUL byte inside one
// would silently cut it; callers with an error result refuse such texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qulang {

inline constexpr std::string_view kNulByteFound = "nul byte found in provided data at position: ";

// The position of the first NUL byte, if any.
inline std::optional<std::size_t> find_nul(std::string_view text) {
    const auto pos = text.find('\0');
    if (pos == std::string_view::npos) return std::nullopt;
    return pos;
}

// The error text for a NUL byte at `position`.
inline std::string nul_error(std::size_t position) {
    return std::string(kNulByteFound) + std::to_string(position);
}

// `text` up to its first NUL byte, NUL-terminated.
inline std::string until_nul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

}  // namespace qulang
