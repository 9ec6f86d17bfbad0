/*
 * Builds the whole line in memory first and only then sends it to the standard output descriptor,
 * past any C++ stream buffer. Because the first write happens after the last argument is
 * converted, a value without a text form makes the call fail with nothing printed.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "qulang/lib/utf8.hpp"
#include "qulang/number/number.hpp"
#include "qulang/stdimpl/natives.hpp"

namespace qulang::stdimpl::print {
namespace {

bool append_text(std::string& line, const qlng_value* v) {
    if (value_is_bool(v)) {
        line += value_as_bool(v) ? "true" : "false";
    } else if (value_is_string(v)) {
        std::uint32_t length = 0;
        const char* bytes = value_as_string(v, &length);
        line += lossy_utf8(std::string_view(bytes, length));
    } else if (value_is_int(v)) {
        line += std::to_string(value_as_int(v));
    } else if (value_is_float(v)) {
        line += number::float_text(value_as_float(v));
    } else {
        return false;
    }
    // The space follows the last value too: 1 and "a" give "1 a " before the line feed.
    line += ' ';
    return true;
}

// One write call per line keeps lines of concurrent runs whole.
void write_all(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        // A signal arrived before any byte went out, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // A write may take only part of the line; the next round starts behind what was taken.
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::int32_t print(std::uint8_t argc, qlng_value* args, qlng_value*, void*) {
    if (argc == 0 || args == nullptr) return QLNG_RESULT_BAD_ARGUMENT;
    std::string line;
    for (std::uint8_t i = 0; i < argc; ++i)
        if (!append_text(line, value_ith(args, i))) return QLNG_RESULT_BAD_ARGUMENT;
    line += '\n';
    write_all(line);
    return 0;
}

}  // namespace qulang::stdimpl::print
