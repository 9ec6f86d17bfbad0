// Shared by the host functions: argument access by the wrapper's rules, the
// result slot, and the guard that keeps exceptions out of the script core.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "commons/descriptors/varval/variable_value.hpp"
#include "commons/logger/log.hpp"
#include "commons/qvm/ext/contexts.hpp"
#include "qulang/value/host_args.hpp"

namespace commons::qvm::ext::detail {

inline bool has_args(std::uint8_t argc, const qlng_value* args, std::uint8_t needed) {
    return argc >= needed && (needed == 0 || args != nullptr);
}

inline qlng_value* arg(qlng_value* args, std::uint32_t index) { return qulang::value_get_at(args, index); }

inline std::int32_t refuse(const char* target, const std::string& message) {
    QLOG_ERROR(target, "{}", message);
    return kRefused;
}

inline void set_result(qlng_value* ret, const VariableValue& v) {
    if (v.is_number())
        qulang::value_set_number(ret, v.number());
    else
        qulang::value_set_string(ret, v.text());
}

// Runs a host function's body; anything thrown becomes a refusal.
template <class F>
std::int32_t guarded(const char* target, const char* name, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            QLOG_ERROR(target, "{}: {}", name, e.what());
        } catch (...) {}
    } catch (...) {}
    return kRefused;
}

}  // namespace commons::qvm::ext::detail
