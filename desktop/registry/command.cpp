#include "desktop/registry/command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qnly::registry {
namespace {

// The record kit's own parser refuses deeper documents with the same text.
constexpr int kMaxDepth = 128;

commons::error::Result<commons::json::Value> convert(const Json& json, int depth) {
    using commons::json::Value;
    switch (json.type()) {
        case Json::value_t::boolean:
            return Value::from_bool(json.get<bool>());
        case Json::value_t::number_unsigned:
            return Value::from_u64(json.get<std::uint64_t>());
        case Json::value_t::number_integer: {
            const auto n = json.get<std::int64_t>();
            return n >= 0 ? Value::from_u64(static_cast<std::uint64_t>(n)) : Value::from_i64(n);
        }
        case Json::value_t::number_float:
            return Value::from_f64(json.get<double>());
        case Json::value_t::string:
            return Value::from_string(json.get<std::string>());
        case Json::value_t::array:
        case Json::value_t::object: {
            if (depth + 1 > kMaxDepth)
                return commons::error::fail("recursion limit exceeded");
            if (json.is_array()) {
                std::vector<Value> items;
                items.reserve(json.size());
                for (const Json& item : json) {
                    auto v = convert(item, depth + 1);
                    if (!v)
                        return v;
                    items.push_back(std::move(*v));
                }
                return Value::array(std::move(items));
            }
            std::vector<commons::json::Member> members;
            members.reserve(json.size());
            for (const auto& [key, item] : json.items()) {
                auto v = convert(item, depth + 1);
                if (!v)
                    return v;
                members.push_back(commons::json::Member{key, std::move(*v), {}});
            }
            return Value::object(std::move(members));
        }
        default:
            return Value();  // null; the page cannot send binary or discarded values
    }
}

}  // namespace

std::string invalid_args(const ParamItem& item, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", item.key, item.command, reason);
}

std::string missing_key_reason(const ParamItem& item) {
    return fmt::format("command {} missing required key {}", item.command, item.key);
}

std::string bytes_payload_reason(const ParamItem& item) {
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload",
        item.command, item.key);
}

std::string not_managed_text(const ParamItem& item) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
        "this command",
        item.key, item.command);
}

std::expected<const Json*, std::string> find_member(const ParamItem& item) {
    const Json* json = std::get_if<Json>(&item.payload);
    if (json == nullptr)
        return std::unexpected(invalid_args(item, bytes_payload_reason(item)));
    if (!json->is_object())
        return nullptr;
    auto it = json->find(item.key);
    return it == json->end() ? nullptr : &*it;
}

commons::error::Result<commons::json::Value> to_value(const Json& json) {
    return convert(json, 0);
}

std::string integer_variant_error(const commons::json::Value& value,
                                  std::span<const std::int64_t> codes) {
    const std::string n = value.kind() == commons::json::Kind::Signed
                              ? std::to_string(value.as_i64())
                              : std::to_string(value.as_u64());
    return fmt::format("invalid value: {}, expected one of: {}", n, fmt::join(codes, ", "));
}

}  // namespace qnly::registry
