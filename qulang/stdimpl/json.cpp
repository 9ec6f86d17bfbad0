/*
 * Implements a script function that takes a JSON text and a dotted path and returns the value
 * found there. A call checks its arguments and the nesting depth, parses the text, splits the path
 * into segments, walks the document along them and converts the node it reaches into a script
 * value. The failures it detects are reported on the log or standard error and returned as a
 * bad-argument code. The node found points into the parsed document, so conversion has to finish
 * while that document is alive.
 */
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/logger/log.hpp"
#include "commons/text/parse_int.hpp"
#include "qulang/lib/nul.hpp"
#include "qulang/lib/utf8.hpp"
#include "qulang/stdimpl/natives.hpp"

namespace qulang::stdimpl::json {
namespace {

using Json = nlohmann::ordered_json;

// No copy is made: the view covers the bytes of the script value itself. Using the reported length
// keeps NUL bytes inside the text visible to the caller.
std::string_view string_of(const qlng_value* v) {
    std::uint32_t length = 0;
    const char* bytes = value_as_string(v, &length);
    return {bytes, length};
}

// The deepest nesting of arrays and objects, counted without parsing.
std::size_t nesting_depth(std::string_view text) {
    // Brackets inside strings do not count, so {"a":"[["} has depth 1. The escaped flag covers
    // just the one character after a backslash, which keeps \" from ending a string.
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket without an opener is ignored, since the unsigned depth would
            // otherwise wrap round; malformed text is left for the parser to reject.
            --depth;
        }
    }
    return deepest;
}

// Segments split at unescaped dots; none for an invalid path. The empty path
// has no segments and selects the whole document.
std::optional<std::vector<std::string>> split_path(std::string_view path) {
    std::vector<std::string> segments;
    if (path.empty()) return segments;
    std::string current;
    // Tells whether the current segment has a character yet. An empty segment makes the path
    // invalid, so ".a", "a..b" and "a." all give none. A backslash may stand only before a dot or
    // another backslash: a\.b.c splits into "a.b" and "c".
    bool has_content = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\\') {
            if (i + 1 == path.size()) return std::nullopt;
            const char next = path[i + 1];
            if (next != '.' && next != '\\') return std::nullopt;
            current += next;
            has_content = true;
            ++i;
        } else if (c == '.') {
            if (!has_content) return std::nullopt;
            segments.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied explicitly before the
            // next segment.
            current.clear();
            has_content = false;
        } else {
            current += c;
            has_content = true;
        }
    }
    if (!has_content) return std::nullopt;
    segments.push_back(std::move(current));
    return segments;
}

std::optional<std::size_t> array_index(std::string_view segment) {
    const auto index = commons::text::parse_int<std::size_t>(segment);
    if (!index) return std::nullopt;
    return *index;
}

// The type of the current node decides how a segment is read: as a key in an object, as an index
// in an array. With {"a":[10,20]}, the path a.1 reaches 20, while a.2 gives null because the size
// is 2. Segments left over at a scalar also give null. The pointer returned belongs to `root`.
const Json* walk(const Json& root, const std::vector<std::string>& segments) {
    const Json* node = &root;
    for (const auto& segment : segments) {
        if (node->is_object()) {
            const auto it = node->find(segment);
            if (it == node->end()) return nullptr;
            node = &*it;
        } else if (node->is_array()) {
            const auto index = array_index(segment);
            if (!index || *index >= node->size()) return nullptr;
            node = &(*node)[*index];
        } else {
            return nullptr;
        }
    }
    return node;
}

// Indent -1 puts everything on one line, and the ordered type keeps the keys in document order.
// The replace handler substitutes invalid UTF-8 where dump would otherwise throw.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void path_not_found(std::string_view path) {
    const std::string line = "json::get: path not found: " + lossy_utf8(path) + "\n";
    std::size_t done = 0;
    // write may take only part of the line, so the rest is sent in further rounds. An error ends
    // the attempt quietly, since the call is failing anyway.
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The core takes NUL-terminated texts; a string holding "\u0000" is refused
// rather than cut.
bool refuse_nul(const std::string& s) {
    if (const auto pos = find_nul(s)) {
        QLOG_ERROR(kTarget, "json::get: {}", nul_error(*pos));
        return true;
    }
    return false;
}

// Scalars keep their type. An array becomes a script array one level deep: [1,[2,3]] yields the
// integer 1 and the string "[2,3]". An object comes back whole as its JSON text.
std::int32_t set_result(const Json& found, qlng_value* ret) {
    switch (found.type()) {
        case Json::value_t::boolean: value_set_bool(ret, found.get<bool>()); return 0;
        case Json::value_t::number_integer: value_set_int(ret, found.get<std::int64_t>()); return 0;
        case Json::value_t::number_unsigned:
            value_set_int(ret, static_cast<std::int64_t>(found.get<std::uint64_t>()));
            return 0;
        case Json::value_t::number_float: value_set_float(ret, found.get<double>()); return 0;
        case Json::value_t::string: {
            const auto& s = found.get_ref<const std::string&>();
            if (refuse_nul(s)) return QLNG_RESULT_BAD_ARGUMENT;
            value_set_string(ret, s.c_str());
            return 0;
        }
        case Json::value_t::array: {
            // Checked first, so a refusal leaves the return slot untouched.
            for (const auto& e : found)
                if (e.is_string() && refuse_nul(e.get_ref<const std::string&>()))
                    return QLNG_RESULT_BAD_ARGUMENT;
            value_set_array(ret);
            for (const auto& e : found) {
                switch (e.type()) {
                    // Nulls are dropped, so the elements after one move down: [1,null,2] gives an
                    // array of two.
                    case Json::value_t::null: break;
                    case Json::value_t::boolean: value_array_add_bool(ret, e.get<bool>()); break;
                    case Json::value_t::number_integer:
                        value_array_add_int(ret, e.get<std::int64_t>());
                        break;
                    case Json::value_t::number_unsigned:
                        value_array_add_int(ret, static_cast<std::int64_t>(e.get<std::uint64_t>()));
                        break;
                    case Json::value_t::number_float: value_array_add_float(ret, e.get<double>()); break;
                    case Json::value_t::string:
                        value_array_add_string(ret, e.get_ref<const std::string&>().c_str());
                        break;
                    default: value_array_add_string(ret, compact(e).c_str()); break;
                }
            }
            return 0;
        }
        default: value_set_string(ret, compact(found).c_str()); return 0;
    }
}

// The order of the checks matters: the count and pointers come before value_ith, and the types
// before the bytes are read.
std::int32_t get_checked(std::uint8_t argc, qlng_value* args, qlng_value* ret) {
    QLOG_DEBUG(kTarget, "json::get called");
    if (argc < 2 || args == nullptr) {
        QLOG_ERROR(kTarget, "json::get: arguments required");
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    if (ret == nullptr) {
        QLOG_ERROR(kTarget, "get_current_value: ret_val argument is required");
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    const qlng_value* text_arg = value_ith(args, 0);
    const qlng_value* path_arg = value_ith(args, 1);
    if (!value_is_string(text_arg)) {
        QLOG_ERROR(kTarget, "json::get: invalid json type");
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    if (!value_is_string(path_arg)) {
        QLOG_ERROR(kTarget, "json::get: invalid path type");
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    const std::string_view text = string_of(text_arg);
    const std::string_view path = string_of(path_arg);

    // Measured on the raw text, so input nested too deeply is turned away before any document is
    // built.
    if (nesting_depth(text) > kMaxDepth) {
        QLOG_ERROR(kTarget, "json deserialization error: nesting depth exceeds {}", kMaxDepth);
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    Json document;
    // Caught here and not left to get(), so that malformed text is logged as a deserialization
    // error.
    try {
        document = Json::parse(text);
    } catch (const Json::exception& e) {
        QLOG_ERROR(kTarget, "json deserialization error: {}", e.what());
        return QLNG_RESULT_BAD_ARGUMENT;
    }

    const auto segments = split_path(path);
    // An invalid path and a path that matches nothing end the same way, as null.
    const Json* found = segments ? walk(document, *segments) : nullptr;
    if (found == nullptr) {
        path_not_found(path);
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    // A JSON null counts as not found; passed on, it would reach the default case of set_result
    // and come back as the string "null".
    if (found->is_null()) {
        QLOG_ERROR(kTarget, "json::get: path not found: {}", lossy_utf8(path));
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    return set_result(*found, ret);
}

}  // namespace

std::int32_t get(std::uint8_t argc, qlng_value* args, qlng_value* ret, void*) {
    // No exception may leave a native: it runs inside the interpreter loop.
    try {
        return get_checked(argc, args, ret);
    } catch (const std::exception& e) {
        QLOG_ERROR(kTarget, "json::get: {}", e.what());
        return QLNG_RESULT_BAD_ARGUMENT;
    }
}

}  // namespace qulang::stdimpl::json
