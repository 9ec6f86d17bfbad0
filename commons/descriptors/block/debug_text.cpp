/*
 * Builds the pieces of debug texts: escaped quoted strings, and records joined from field names
 * and ready-made value texts.
 */
#include "commons/descriptors/block/debug_text.hpp"

#include <fmt/format.h>

namespace commons::descriptors::block::debug {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and get escaped as control
    // characters; they pass unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Values are inserted as given, so callers quote texts beforehand.
std::string record(std::string_view name,
                   const std::vector<std::pair<std::string_view, std::string>>& fields) {
    std::string out(name);
    if (fields.empty()) return out;
    out += " { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += fields[i].first;
        out += ": ";
        out += fields[i].second;
    }
    return out + " }";
}

}  // namespace commons::descriptors::block::debug
