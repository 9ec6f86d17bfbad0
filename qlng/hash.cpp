/*
 * Hashes a byte range to 128 bits and takes the first 64 as the id of a name. Whole 16-byte blocks
 * go through the main loop, up to 15 leftover bytes through a fall-through switch, and a final mix
 * folds in the length. No state is kept between calls, so equal bytes, length and seed give equal
 * results.
 */
#include "qlng/hash.hpp"

#include <cstring>

namespace qlng::hash {
namespace {

// r must stay within 1 to 63: a rotation by 0 would shift right by 64, which is undefined.
inline std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline std::uint64_t fmix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// Little-endian load independent of the host byte order.
inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // Starts at p[7] so that it ends up in the top byte; bytes 01 02 followed by six zeros load as
    // 0x0201.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> hash2_murmur3(const void* data, std::uint32_t length,
                                                      std::uint32_t seed) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::uint32_t nblocks = length / 16;
    std::uint64_t h1 = seed;
    std::uint64_t h2 = seed;
    constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
    constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;

    for (std::uint32_t i = 0; i < nblocks; ++i) {
        std::uint64_t k1 = load_le64(bytes + i * 16);
        std::uint64_t k2 = load_le64(bytes + i * 16 + 8);
        k1 *= c1;
        k1 = rotl(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl(h1, 27);
        // h1 takes in h2 before h2 is updated, and h2 then adds the new h1, so swapping the
        // halves' steps would change the ids.
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;
        k2 *= c2;
        k2 = rotl(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = rotl(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const std::uint8_t* tail = bytes + nblocks * 16;
    std::uint64_t k1 = 0;
    std::uint64_t k2 = 0;
    // Length 37 leaves 5 bytes after two blocks, so entry is at case 5 and k2 stays unused.
    switch (length & 15) {
        case 15: k2 ^= std::uint64_t(tail[14]) << 48; [[fallthrough]];
        case 14: k2 ^= std::uint64_t(tail[13]) << 40; [[fallthrough]];
        case 13: k2 ^= std::uint64_t(tail[12]) << 32; [[fallthrough]];
        case 12: k2 ^= std::uint64_t(tail[11]) << 24; [[fallthrough]];
        case 11: k2 ^= std::uint64_t(tail[10]) << 16; [[fallthrough]];
        case 10: k2 ^= std::uint64_t(tail[9]) << 8; [[fallthrough]];
        case 9:
            k2 ^= std::uint64_t(tail[8]);
            k2 *= c2;
            k2 = rotl(k2, 33);
            k2 *= c1;
            h2 ^= k2;
            [[fallthrough]];
        case 8: k1 ^= std::uint64_t(tail[7]) << 56; [[fallthrough]];
        case 7: k1 ^= std::uint64_t(tail[6]) << 48; [[fallthrough]];
        case 6: k1 ^= std::uint64_t(tail[5]) << 40; [[fallthrough]];
        case 5: k1 ^= std::uint64_t(tail[4]) << 32; [[fallthrough]];
        case 4: k1 ^= std::uint64_t(tail[3]) << 24; [[fallthrough]];
        case 3: k1 ^= std::uint64_t(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= std::uint64_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= std::uint64_t(tail[0]);
            k1 *= c1;
            k1 = rotl(k1, 31);
            k1 *= c2;
            h1 ^= k1;
            break;
        default: break;
    }

    // Zero tail bytes leave h1 and h2 unchanged, so the length is what separates an empty input
    // from a single zero byte.
    h1 ^= length;
    h2 ^= length;
    h1 += h2;
    h2 += h1;
    h1 = fmix(h1);
    h2 = fmix(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
}

std::uint64_t murmur3(const void* data, std::uint32_t length) {
    // A default string_view has null data; it gets the id of an empty name, whatever the length
    // says.
    if (data == nullptr) {
        static const std::uint8_t none = 0;
        return hash2_murmur3(&none, 0).first;
    }
    return hash2_murmur3(data, length).first;
}

}  // namespace qlng::hash
