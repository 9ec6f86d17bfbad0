/*
 * Converts records between the position-tracking Value tree and the ordered Json document, and
 * renders Json as text. Both conversions recurse through arrays and objects and build a separate
 * copy, leaving their argument unchanged. A round trip through Json is not lossless: repeated
 * members collapse and text positions are dropped.
 */
#include "commons/json/write.hpp"

namespace commons::json {

// The replace handler matters because dump's default one throws on invalid UTF-8.
std::string to_compact(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace); }

Json to_json(const Value& value) {
    switch (value.kind()) {
        case Kind::Null: return Json(nullptr);
        case Kind::Bool: return Json(value.as_bool());
        // Integers keep their own 64-bit cases because going through a double would round values
        // above 2^53, such as 9007199254740993.
        case Kind::Unsigned: return Json(value.as_u64());
        case Kind::Signed: return Json(value.as_i64());
        case Kind::Float: return Json(value.as_f64());
        case Kind::String: return Json(value.as_string());
        case Kind::Array: {
            Json out = Json::array();
            for (const Value& item : value.items()) out.push_back(to_json(item));
            return out;
        }
        case Kind::Object: {
            Json out = Json::object();
            // Indexing appends a new key but overwrites an existing one in place, so members a=1,
            // b=2, a=3 become a=3, b=2.
            for (const Member& m : value.members()) out[m.key] = to_json(m.value);
            return out;
        }
    }
    return Json(nullptr);
}

Value from_json(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null: return Value();
        case Json::value_t::boolean: return Value::from_bool(json.get<bool>());
        case Json::value_t::number_unsigned: return Value::from_u64(json.get<std::uint64_t>());
        case Json::value_t::number_integer: return Value::from_i64(json.get<std::int64_t>());
        case Json::value_t::number_float: return Value::from_f64(json.get<double>());
        case Json::value_t::string: return Value::from_string(json.get<std::string>());
        case Json::value_t::array: {
            std::vector<Value> items;
            items.reserve(json.size());
            for (const auto& item : json) items.push_back(from_json(item));
            return Value::array(std::move(items));
        }
        case Json::value_t::object: {
            std::vector<Member> members;
            members.reserve(json.size());
            for (auto it = json.begin(); it != json.end(); ++it)
                members.push_back(Member{it.key(), from_json(it.value()), {}});
            return Value::object(std::move(members));
        }
        default: return Value();  // binary and discarded values do not occur in documents
    }
}

}  // namespace commons::json
