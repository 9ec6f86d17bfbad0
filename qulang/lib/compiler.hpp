// The compiler as the application uses it: owns one flat compiler handle and
// hands out copies of images, so nothing it returns dangles. One compile per
// object at a time; never shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result/result.hpp"
#include "qlng/flat.hpp"

namespace qulang {

class Compiler {
  public:
    Compiler();

    // The image bytes, or the compiler's message ("compile error [N]",
    // "syntax error [N] at L:C") as lossy UTF-8. A source holding a NUL byte
    // is refused without compiling.
    commons::error::TextResult<std::vector<std::uint8_t>> compile(std::string_view source);

    // 0 after a success, else the compile (1xx) or syntax (2xx) code.
    int get_compile_error_code() const;

  private:
    struct Deleter {
        void operator()(qlng_compiler* c) const { compiler_destroy(c); }
    };
    std::unique_ptr<qlng_compiler, Deleter> handle_;
};

}  // namespace qulang
