/*
 * Writes compiled functions and their constant pool into one checksummed byte image, and reads
 * such an image back. Writing checks the limits first, then appends magic, version, pool, count
 * and records, and seals them with the CRC. Reading verifies magic and CRC before it parses the
 * body in the same order. Loaded functions point into the caller's bytes instead of copying their
 * code.
 */
#include "qlng/image.hpp"

#include <cstring>

#include "qlng/crc32.hpp"
#include "qlng/error_code.hpp"

namespace qlng {

// Does no limit check itself; write_image has already refused code longer than kMaxCodeLength.
void write_function_record(BufMut& out, const FunctionRecord& record) {
    out.write(record.id_index);
    out.write(record.slots);
    out.write(static_cast<std::uint32_t>(record.code.size()));
    out.write_bytes(record.code);
}

std::size_t image_size(const ConstantPool& pool, std::span<const FunctionRecord> functions) {
    // Magic, version, pool, function count and CRC trailer; each record then adds 7 bytes plus its
    // code, so one function of 10 bytes gives 30 bytes besides the pool.
    std::size_t n = 4 + 4 + pool.calculateAssembledSize() + 1 + 4;
    for (const auto& f : functions) n += 7 + f.code.size();
    return n;
}

std::expected<std::vector<std::uint8_t>, ImageLimit> write_image(const ConstantPool& pool,
                                                                 std::span<const FunctionRecord> functions) {
    if (functions.empty()) return std::unexpected(ImageLimit::NoFunction);
    // The count is stored in a single byte, so 256 functions would be written as 0.
    if (functions.size() > kMaxFunctions) return std::unexpected(ImageLimit::TooManyFunctions);
    for (const auto& f : functions)
        if (f.code.size() > kMaxCodeLength) return std::unexpected(ImageLimit::CodeTooLong);

    BufMut out(image_size(pool, functions));
    // Byte by byte: inserting a span at the start makes GCC 12 warn of an
    // overflow into the reserved but empty buffer, which cannot happen.
    for (const std::uint8_t b : kImageMagic) out.write(b);
    out.write(kImageVersion);
    pool.assemble(out);
    out.write(static_cast<std::uint8_t>(functions.size()));
    for (const auto& f : functions) write_function_record(out, f);
    // The CRC is computed before its own four bytes are appended, so it covers exactly what
    // precedes it.
    out.write(hash::crc32(out.data(), out.size()));
    return std::move(out).take();
}

void reseal_image(std::vector<std::uint8_t>& image) {
    if (image.size() < 4) return;
    const std::uint32_t crc = hash::crc32(image.data(), image.size() - 4);
    // Most significant byte first, as read_image expects: i = 0 shifts by 24, i = 3 by 0.
    for (int i = 0; i < 4; ++i) image[image.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

std::expected<LoadedImage, std::int32_t> read_image(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length < 4) return std::unexpected(code::kTruncated);
    if (std::memcmp(data, kImageMagic.data(), kImageMagic.size()) != 0) return std::unexpected(code::kMagic);

    const std::size_t body = length - 4;
    const std::uint8_t* t = data + body;
    const std::uint32_t stored =
        std::uint32_t(t[0]) << 24 | std::uint32_t(t[1]) << 16 | std::uint32_t(t[2]) << 8 | t[3];
    if (hash::crc32(data, body) != stored) return std::unexpected(code::kChecksum);

    // Everything below reads the body only: the trailer is never code.
    Buf in(data, body);
    // Skips the magic compared above; an image of 4 to 7 bytes has a body too short for it.
    if (!in.read_bytes(4)) return std::unexpected(code::kTruncated);
    LoadedImage image;
    const auto version = in.read_u32();
    if (!version) return std::unexpected(code::kTruncated);
    if (isVersionNotSupported(*version)) return std::unexpected(code::kVersion);
    image.version = *version;

    ConstantPool pool;
    // Leaves the reader just past the pool, where the function count stands.
    if (const auto rc = pool.disassemble(in); rc != code::kOk) return std::unexpected(rc);
    image.pool = std::move(pool).take();

    const auto count = in.read_u8();
    if (!count) return std::unexpected(code::kTruncated);
    if (*count == 0) return std::unexpected(code::kBadArgument);
    image.functions.reserve(*count);
    for (unsigned i = 0; i < *count; ++i) {
        // Covers the fixed part of a record, 2 + 1 + 4 bytes, so the three reads below can be
        // dereferenced unchecked.
        if (in.remaining() < 7) return std::unexpected(code::kTruncated);
        const auto id_index = *in.read_u16();
        const auto slots = *in.read_u8();
        const auto len = *in.read_u32();
        // Tested before the size limit, so a length of 70,000 with 100 bytes left reports
        // truncation, not a bad argument.
        if (len > in.remaining()) return std::unexpected(code::kTruncated);
        // Longer code cannot be addressed by 16-bit jumps or lengths.
        if (len > kMaxCodeLength) return std::unexpected(code::kBadArgument);
        const auto code_bytes = *in.read_bytes(len);
        // The cast to 16 bits loses nothing, since len is at most 65,535 here.
        image.functions.push_back({code_bytes.data(), static_cast<std::uint16_t>(len), id_index, slots});
    }
    return image;
}

}  // namespace qlng
