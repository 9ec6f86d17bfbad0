// Lossy UTF-8: texts from scripts are bytes by convention only, so every text
// the application shows or stores passes through here. Never fails.
#pragma once

#include <string>
#include <string_view>

namespace qulang {

// `bytes` with each maximal invalid subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qulang
