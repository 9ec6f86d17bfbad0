// UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF. Validation and lossy decoding share one step, so the
// two can never disagree on what a well-formed sequence is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace commons::text {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One sequence of `text` starting at `pos` (pos < text.size()): a well-formed
// character, or the maximal prefix of one that is ill-formed (at least one byte).
struct Utf8Step {
    std::size_t length;
    bool valid;
};
Utf8Step utf8_step(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// `bytes` with each maximal invalid subsequence replaced by one U+FFFD; valid
// text, NUL bytes included, comes back unchanged. Never fails.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above
// U+10FFFF, which no text can hold, appends U+FFFD instead.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace commons::text
