/*
 * Composes the error texts for parameters that cannot be read, and finds a parameter's member in
 * the payload of a call. The two reason functions give just the inner part, which invalid_args
 * wraps with key and command. An error from find_member is already wrapped, so callers pass it on
 * as it is.
 */
#include "desktop/registry/command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qnly::registry {

std::string invalid_args(const ParamItem& item, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", item.key, item.command, reason);
}

std::string missing_key_reason(const ParamItem& item) {
    return fmt::format("command {} missing required key {}", item.command, item.key);
}

std::string bytes_payload_reason(const ParamItem& item) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                       item.command, item.key);
}

std::string not_managed_text(const ParamItem& item) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
        "this command",
        item.key, item.command);
}

TextResult<const Value*> find_member(const ParamItem& item) {
    // get_if gives null when the payload holds raw bytes instead of a JSON value.
    const Value* json = std::get_if<Value>(&item.payload);
    if (json == nullptr) return std::unexpected(invalid_args(item, bytes_payload_reason(item)));
    // A key given twice is read with its later value; a non-object has no members.
    return json->find(item.key);
}

std::string integer_variant_error(const commons::json::Value& value, std::span<const std::int64_t> codes) {
    // Expects an integer value. Printing unsigned ones through as_u64 keeps large numbers intact:
    // 18446744073709551615 does not turn into -1.
    const std::string n = value.kind() == commons::json::Kind::Signed ? std::to_string(value.as_i64())
                                                                      : std::to_string(value.as_u64());
    return fmt::format("invalid value: {}, expected one of: {}", n, fmt::join(codes, ", "));
}

}  // namespace qnly::registry
