// Stand-in until the shared text helpers carry a lossy UTF-8 decoder: swap
// every caller over to that one and delete this file.
#pragma once

#include <string>
#include <string_view>

namespace qnly::mdns {

// The bytes as UTF-8, each maximal invalid subpart replaced by one U+FFFD
// (the Unicode "substitution of maximal subparts" practice).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace qnly::mdns
