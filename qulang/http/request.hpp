// Reads an HTTP request description a script built with http::client. Texts
// come back as lossy UTF-8; a value that is no request is an error, so the
// calling host function can refuse the script's argument.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "commons/result/internal_error.hpp"
#include "qlng/flat.hpp"

namespace qulang::http {

using commons::error::Result;
using Headers = std::map<std::string, std::string>;

inline constexpr std::string_view kNotARequest = "not an http request";

Result<std::string> get_method(const qlng_value* request);
Result<std::string> get_request_body(const qlng_value* request);
// Name to value; empty for a value that is no request.
Headers get_request_headers(const qlng_value* request);

// The header callback: inserts one pair into the Headers behind `user`.
void on_header(const char* name, const char* value, void* user);

}  // namespace qulang::http
