// The simulator's firmware images: a header naming the module kind and the
// packed version, filler, and an HMAC-SHA256 trailer by a key of this run, so
// that a changed byte anywhere is refused at flash time.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace testkit::hubsim::firmware {

inline constexpr std::size_t kHeaderSize = 16;     // "QNFW", format, kind, 2 reserved, version (BE)
inline constexpr std::size_t kSignatureSize = 32;  // HMAC-SHA256 over everything before it

struct ImageHeader {
    std::uint8_t kind = 0;      // module type number
    std::uint64_t version = 0;  // packed
};

enum class ImageFault { Header, Signature };

// `filler` bytes between header and signature, derived from the version.
std::vector<std::uint8_t> make_image(std::string_view key, ImageHeader header, std::size_t filler = 4096);

std::expected<ImageHeader, ImageFault> check_image(std::string_view key, std::span<const std::uint8_t> image);

}  // namespace testkit::hubsim::firmware
