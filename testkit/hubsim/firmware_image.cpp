/*
 * Builds and verifies the simulator's firmware images. make_image writes header, filler and
 * signature in that order; check_image tests the shape, then the signature, and reads the fields
 * last, so a header comes back only from an image signed with the same key. Both use sign, which
 * keeps the two sides in step.
 */
#include "testkit/hubsim/firmware_image.hpp"

#include <algorithm>
#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace testkit::hubsim::firmware {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'Q', 'N', 'F', 'W'};
constexpr std::uint8_t kFormat = 1;

std::array<std::uint8_t, kSignatureSize> sign(std::string_view key, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kSignatureSize> out{};
    unsigned length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
         &length);
    return out;
}

}  // namespace

std::vector<std::uint8_t> make_image(std::string_view key, ImageHeader header, std::size_t filler) {
    std::vector<std::uint8_t> image(kMagic.begin(), kMagic.end());
    image.push_back(kFormat);
    image.push_back(header.kind);
    image.push_back(0);
    image.push_back(0);
    // The top byte goes first, at offset 8, where check_image starts reading it back.
    for (int shift = 56; shift >= 0; shift -= 8)
        image.push_back(static_cast<std::uint8_t>(header.version >> shift));
    // Filler that differs between versions, so two images never look alike.
    std::uint64_t x = header.version ^ 0x9e3779b97f4a7c15ull;
    for (std::size_t n = 0; n < filler; ++n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        image.push_back(static_cast<std::uint8_t>(x));
    }
    const auto signature = sign(key, image);
    image.insert(image.end(), signature.begin(), signature.end());
    return image;
}

std::expected<ImageHeader, ImageFault> check_image(std::string_view key,
                                                   std::span<const std::uint8_t> image) {
    // The size test guards the reads after it; the smallest image that passes has no filler and 16
    // + 32 = 48 bytes.
    if (image.size() < kHeaderSize + kSignatureSize ||
        !std::equal(kMagic.begin(), kMagic.end(), image.begin()) || image[4] != kFormat)
        return std::unexpected(ImageFault::Header);
    const auto body = image.first(image.size() - kSignatureSize);
    const auto expected = sign(key, body);
    if (CRYPTO_memcmp(expected.data(), image.data() + body.size(), kSignatureSize) != 0)
        return std::unexpected(ImageFault::Signature);
    ImageHeader header{image[5], 0};
    // Shifts in one byte at a time: bytes 1 and 2 at the end give 1 * 256 + 2 = 258.
    for (std::size_t n = 8; n < kHeaderSize; ++n) header.version = header.version << 8 | image[n];
    return header;
}

}  // namespace testkit::hubsim::firmware
