/*
 * Turns the flat request getters into owned results: a null text becomes an error, any other text
 * is copied as lossy UTF-8, and headers are collected through a callback into a map sorted by
 * name.
 */
#include "qulang/http/request.hpp"

#include "qulang/lib/utf8.hpp"

namespace qulang::http {

using commons::error::fail;

namespace {
Result<std::string> text_or_error(const char* text) {
    if (text == nullptr) return fail(std::string(kNotARequest));
    return lossy_utf8(text);
}
}  // namespace

Result<std::string> get_method(const qlng_value* request) { return text_or_error(http_get_method(request)); }

Result<std::string> get_request_body(const qlng_value* request) {
    return text_or_error(http_get_request_body(request));
}

Headers get_request_headers(const qlng_value* request) {
    Headers headers;
    http_foreach_header(request, on_header, &headers);
    return headers;
}

void on_header(const char* name, const char* value, void* user) {
    // A name reported twice keeps its last value.
    static_cast<Headers*>(user)->insert_or_assign(lossy_utf8(name), lossy_utf8(value));
}

}  // namespace qulang::http
