// The error the tokenizer and parser stop with: a code from 200 to 204 and the
// position it is reported at (lines from 0, columns as the tokenizer counts them).
#pragma once

#include <cstdint>
#include <expected>

namespace qlng {

template <class T, class E>
using Result = std::expected<T, E>;

enum SyntaxCode : int {
    kIncorrectNumericLiteral = 200,
    kInvalidToken = 201,
    kPrematureEndOfFile = 202,
    kUnexpectedToken = 203,
    kParseOverflow = 204,
};

struct SyntaxError {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    int code = 0;

    friend bool operator==(const SyntaxError&, const SyntaxError&) = default;
};

}  // namespace qlng
