// Function ids: the low 64-bit half of MurmurHash3_x64_128, seed 0. The same id
// names natives, host functions and script functions everywhere, so the hash
// must match the deployed hub byte for byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace qlng::hash {

// Both 64-bit halves of MurmurHash3_x64_128 (blocks read little-endian).
std::pair<std::uint64_t, std::uint64_t> hash2_murmur3(const void* data, std::uint32_t length,
                                                      std::uint32_t seed = 0);

// The first half only: the function id of a name.
std::uint64_t murmur3(const void* data, std::uint32_t length);

inline std::uint64_t murmur3(std::string_view name) {
    return murmur3(name.data(), static_cast<std::uint32_t>(name.size()));
}

}  // namespace qlng::hash
