// A firmware version compared part by part. The hash identifies a build but
// never takes part in ordering or equality: two builds of the same numbers
// are the same version for upgrade decisions.
#pragma once

#include <compare>
#include <cstdint>

namespace commons::version {

struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;
    std::uint16_t build = 0;  // 13 significant bits
    std::uint32_t hash = 0;   // 24 significant bits

    static constexpr std::uint64_t build_mask = 0x1FFF;
    static constexpr std::uint64_t hash_mask = 0xFF'FFFF;

    // Bits 37 to 39 carry nothing and are ignored.
    static constexpr Version unpack(std::uint64_t packed) {
        return Version{
            .major = static_cast<std::uint8_t>(packed >> 56),
            .minor = static_cast<std::uint8_t>(packed >> 48),
            .patch = static_cast<std::uint8_t>(packed >> 40),
            .build = static_cast<std::uint16_t>((packed >> 24) & build_mask),
            .hash = static_cast<std::uint32_t>(packed & hash_mask),
        };
    }

    // Out-of-range build or hash bits are masked off so they cannot spill
    // into a neighbouring field.
    constexpr std::uint64_t pack() const {
        return (std::uint64_t{major} << 56) | (std::uint64_t{minor} << 48) | (std::uint64_t{patch} << 40) |
               ((std::uint64_t{build} & build_mask) << 24) | (std::uint64_t{hash} & hash_mask);
    }

    // Never incomparable; the hash is not looked at.
    constexpr std::strong_ordering partial_cmp(const Version& other) const {
        if (auto c = major <=> other.major; c != 0) return c;
        if (auto c = minor <=> other.minor; c != 0) return c;
        if (auto c = patch <=> other.patch; c != 0) return c;
        return build <=> other.build;
    }

    constexpr std::strong_ordering operator<=>(const Version& other) const { return partial_cmp(other); }
    constexpr bool operator==(const Version& other) const { return partial_cmp(other) == 0; }
};

}  // namespace commons::version
