/*
 * Computes the checksum eight bytes per step with tables built at compile time, then finishes the
 * remaining bytes one at a time.
 */
#include "qlng/crc32.hpp"

#include <array>

namespace qlng::hash {
namespace {

// Slicing-by-8: table k maps a byte that is k positions further from the end.
struct Crc32Lookup {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    constexpr Crc32Lookup() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int j = 0; j < 8; ++j) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            // For i = 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i) {
            // Each table extends the previous one by a zero byte; t[0] must be complete first.
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
    }
};

constexpr Crc32Lookup kLookup{};

}  // namespace

std::uint32_t crc32(const void* data, std::size_t length) {
    if (data == nullptr) return 0;
    const auto* p = static_cast<const std::uint8_t*>(data);
    const auto& t = kLookup.t;
    std::uint32_t crc = 0xFFFFFFFFu;
    while (length >= 8) {
        // Assembling the word by shifts makes the result independent of the host's byte order.
        const std::uint32_t lo = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                        std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

}  // namespace qlng::hash
