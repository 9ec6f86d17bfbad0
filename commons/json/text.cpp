#include "commons/json/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace commons::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not
// one; `bad` is then how many bytes the replacement covers (the maximal subpart).
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) need = 2, lo = 0xA0;
    else if (b0 == 0xED) need = 2, hi = 0x9F;
    else if (b0 >= 0xE1 && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) need = 3, lo = 0x90;
    else if (b0 == 0xF4) need = 3, hi = 0x8F;
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) {
            bad = i;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            bad = i;
            return 0;
        }
    }
    return need + 1;
}

void append_number(std::string& out, double f) {
    if (!std::isfinite(f)) {
        out += "null";
        return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    std::string_view text(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
    out += text;
    // A float stays a float when read back.
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void write(std::string& out, const Value& v, int indent, int depth) {
    const auto newline = [&](int level) {
        if (indent < 0) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    switch (v.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Kind::Unsigned: out += std::to_string(v.as_u64()); return;
        case Kind::Signed: out += std::to_string(v.as_i64()); return;
        case Kind::Float: append_number(out, v.as_f64()); return;
        case Kind::String: append_quoted(out, v.as_string()); return;
        case Kind::Array: {
            if (v.items().empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const Value& item : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                write(out, item, indent, depth + 1);
            }
            newline(depth);
            out.push_back(']');
            return;
        }
        case Kind::Object: {
            if (v.members().empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const Member& m : v.members()) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                append_quoted(out, m.key);
                out += indent < 0 ? ":" : ": ";
                write(out, m.value, indent, depth + 1);
            }
            newline(depth);
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            const std::size_t n = utf8_sequence(text.substr(i), bad);
            if (n == 0) {
                out += kReplacement;
                i += bad;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

std::string compact(const Value& value) {
    std::string out;
    write(out, value, -1, 0);
    return out;
}

std::string pretty(const Value& value) {
    std::string out;
    write(out, value, 2, 0);
    return out;
}

}  // namespace commons::json
