// Lossy UTF-8: texts from scripts are bytes by convention only, so every text
// the application shows or stores passes through here. Never fails.
#pragma once

#include "commons/text/utf8.hpp"

namespace qulang {

// `bytes` with each maximal invalid subsequence replaced by one U+FFFD.
using commons::text::lossy_utf8;

}  // namespace qulang
