/*
 * Turns a Value tree into JSON text with one recursive walk that appends to a single string. The
 * compact and the indented form share that walk and differ only in the indent handed down, where a
 * negative one means a single line. Keys and string values pass through the same quoting step.
 * Integers are printed from their own fields and never pass through a double.
 */
#include "commons/json/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "commons/text/utf8.hpp"

namespace commons::json {

namespace {

void append_number(std::string& out, double f) {
    if (!std::isfinite(f)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, so
    // 0.1 stays `0.1`. The buffer is ample for that.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    std::string_view text(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
    out += text;
    // A float stays a float when read back.
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// `depth` is the level of `v` itself: its items go at depth + 1 and its closing bracket back at
// depth. With an indent of 2, items of the outermost list get 2 spaces and those of a list inside
// it 4.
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
            // Has to return early, or the indented form would break the line between the two
            // brackets.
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
            // A bad sequence costs one U+FFFD and is passed by the step's own length, so `e2 82`
            // before an `x` gives one replacement and the `x` is kept.
            const auto step = commons::text::utf8_step(text, i);
            if (step.valid)
                out.append(text.substr(i, step.length));
            else
                out += commons::text::kReplacementCharacter;
            i += step.length;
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
                    // Two digits are enough, as only bytes below 0x20 get here: 0x1f gives `1`
                    // from its high four bits and `f` from the low four.
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    // `/` and 0x7f land here too, since JSON does not require an escape for them.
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
