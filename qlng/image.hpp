// The compiled image: "QNLY", version word, constant pool, function records
// (main first), CRC-32 of every byte before it. Big-endian throughout. Writing
// refuses only what the format cannot describe; reading checks everything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "qlng/buf.hpp"
#include "qlng/constant_pool.hpp"

namespace qlng {

inline constexpr std::array<std::uint8_t, 4> kImageMagic{'Q', 'N', 'L', 'Y'};
inline constexpr std::uint16_t kVersionMajor = 13;
inline constexpr std::uint16_t kVersionMinor = 7;

constexpr std::uint32_t encodeVersion(std::uint16_t major, std::uint16_t minor) {
    return std::uint32_t{major} << 16 | minor;
}
inline constexpr std::uint32_t kImageVersion = encodeVersion(kVersionMajor, kVersionMinor);

// Images of 13.0 to 13.7 are accepted.
constexpr bool isVersionNotSupported(std::uint32_t word) {
    return word < encodeVersion(13, 0) || word > encodeVersion(13, 7);
}

// Jump targets are u16 and the loader keeps code lengths in 16 bits.
inline constexpr std::size_t kMaxCodeLength = 0xFFFF;
inline constexpr std::size_t kMaxFunctions = 0xFF;
inline constexpr std::size_t kMaxLocalSlots = 0xFF;

// One function as written: pool index of its id constant, slot count, code.
struct FunctionRecord {
    std::uint16_t id_index = 0;
    std::uint8_t slots = 0;
    std::span<const std::uint8_t> code;
};

// Appends one function record (2 + 1 + 4 + code bytes).
void write_function_record(BufMut& out, const FunctionRecord& record);

enum class ImageLimit : std::uint8_t {
    NoFunction,        // the main program is missing
    TooManyFunctions,  // more than 255 records
    CodeTooLong,       // a function of more than 65,535 bytes
};

// The bytes the image of this pool and these functions takes.
std::size_t image_size(const ConstantPool& pool, std::span<const FunctionRecord> functions);

// The whole image, `functions[0]` being the main program.
std::expected<std::vector<std::uint8_t>, ImageLimit> write_image(const ConstantPool& pool,
                                                                 std::span<const FunctionRecord> functions);

// A function of a loaded image; its code is borrowed from the image bytes,
// which must outlive every use.
struct UserFunction {
    const std::uint8_t* code = nullptr;
    std::uint16_t length = 0;
    std::uint16_t id_index = 0;
    std::uint8_t slots = 0;
};

struct LoadedImage {
    std::uint32_t version = 0;
    std::vector<Value> pool;
    std::vector<UserFunction> functions;  // main first, in image order
};

// Loads with the checks in this order: 312 fewer than 4 bytes, 311 magic,
// 301 CRC, 312/318 version, 312 pool, 312/313 function count, 312 records,
// 313 a function longer than 65,535 bytes. Errors are the codes above.
std::expected<LoadedImage, std::int32_t> read_image(const std::uint8_t* data, std::size_t length);
inline std::expected<LoadedImage, std::int32_t> read_image(std::span<const std::uint8_t> bytes) {
    return read_image(bytes.data(), bytes.size());
}

// Recomputes the trailer of an image in place (test images are patched).
void reseal_image(std::vector<std::uint8_t>& image);

}  // namespace qlng
