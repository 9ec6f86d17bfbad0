/*
 * Drives the flat compiler through an owned handle and turns its borrowed image or message into
 * values the caller owns.
 */
#include "qulang/lib/compiler.hpp"

#include "qulang/lib/nul.hpp"
#include "qulang/lib/utf8.hpp"

namespace qulang {

Compiler::Compiler() : handle_(compiler_create()) {}

commons::error::TextResult<std::vector<std::uint8_t>> Compiler::compile(std::string_view source) {
    if (const auto pos = find_nul(source)) return std::unexpected(nul_error(*pos));
    // A string_view need not end in a NUL, which the flat call relies on to find the end.
    const std::string text(source);
    std::uint32_t length = 0;
    const std::uint8_t* image = compiler_compile(handle_.get(), text.c_str(), &length);
    if (image == nullptr) return std::unexpected(lossy_utf8(compiler_get_compilation_error(handle_.get())));
    // Copied because the next compile replaces the image.
    return std::vector<std::uint8_t>(image, image + length);
}

int Compiler::get_compile_error_code() const { return compiler_get_compilation_error_code(handle_.get()); }

}  // namespace qulang
