/*
 * Checks how scripts are stored and loaded again. ConstantPool numbers and encodes the constants,
 * write_image puts the pool and the function records between a header and a checksum, and
 * read_image takes the bytes apart and names the first thing wrong by an error code. The tests go
 * from the parts (hashes, version rule, pool) to the loader and the text assembler. Many loader
 * tests damage a valid image and then call reseal_image: the checksum is verified before the
 * version, so without a new one the damage would come back as kChecksum and the check under test
 * would not be reached.
 */
#include "qlng/image.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "qlng/asm.hpp"
#include "qlng/crc32.hpp"
#include "qlng/error_code.hpp"
#include "qlng/hash.hpp"

namespace qlng {
namespace {

// Smallest image the loader tests accept: one constant, the id of main, and one function whose
// code is a single RETURN. The results are unwrapped unchecked, which holds because one constant
// and one record are within the limits. Tests patch this image at fixed offsets, so a change to
// its shape moves those offsets too.
std::vector<std::uint8_t> empty_script_image() {
    ConstantPool pool;
    const auto main_index = *pool.add_function_id(hash::murmur3("main"));
    const std::uint8_t code[] = {to_byte(Opcode::RETURN)};
    const FunctionRecord main{main_index, 0, code};
    return *write_image(pool, std::span(&main, 1));
}

TEST(ImageTest, EmptyScriptImageIsByteExact) {
    // Numbers are stored high byte first: version 13.7 appears as 0x00, 0x0D, 0x00, 0x07 at
    // offsets 4 to 7. The last four of the 32 bytes are the checksum.
    const std::vector<std::uint8_t> expected{0x51, 0x4E, 0x4C, 0x59, 0x00, 0x0D, 0x00, 0x07, 0x00, 0x01, 0x00,
                                             0x7C, 0x61, 0xEF, 0xD1, 0xA2, 0x11, 0x54, 0x07, 0x01, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x72, 0x8E, 0x92, 0xDF};
    EXPECT_EQ(empty_script_image(), expected);
}

TEST(ImageTest, FunctionIdsOfKnownNames) {
    EXPECT_EQ(hash::murmur3("main"), 0x7C61EFD1A2115407ULL);
    EXPECT_EQ(hash::murmur3("map::new"), 0xBAC3AFB812C204F3ULL);
}

TEST(ImageTest, Murmur3MatchesReferenceVectorsAcrossTailLengths) {
    // Both halves of the x64_128 variant, seed 0, for the empty input and for
    // inputs whose tails cover the k1-only, k1+k2 and full-block paths.
    EXPECT_EQ(hash::hash2_murmur3("", 0), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    // Five bytes are less than one 16-byte block and fit in the eight bytes of k1, so only that
    // tail path runs.
    const auto [h1, h2] = hash::hash2_murmur3("hello", 5);
    EXPECT_EQ(h1, 0xcbd8a7b341bd9b02ULL);
    EXPECT_EQ(h2, 0x5b1e906a48ae1d19ULL);
    // 43 bytes are two full blocks and a tail of 11: eight bytes go to k1 and three to k2.
    const auto q = hash::hash2_murmur3("The quick brown fox jumps over the lazy dog", 43);
    EXPECT_EQ(q.first, 0xe34bbc7bbc071b6cULL);
    EXPECT_EQ(q.second, 0x7a433ca9c49a9347ULL);
    EXPECT_EQ(hash::murmur3(nullptr, 0), 0u);
}

TEST(ImageTest, Crc32CheckValueAndNull) {
    EXPECT_EQ(hash::crc32("123456789", 9), 0xCBF43926u);
    // A null pointer gives 0 whatever the length says, so the ten bytes are never read.
    EXPECT_EQ(hash::crc32(nullptr, 10), 0u);
    EXPECT_EQ(hash::crc32("", 0), 0u);
    // Lengths around the 8-byte slices agree with a bytewise computation.
    std::vector<std::uint8_t> data(37);
    // The cast keeps the low byte, which first matters at i = 7: 7 * 37 + 11 = 270 becomes 14.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        // The register starts with all bits set and is inverted at the end, so length 0 gives
        // ~0xFFFFFFFF = 0, the same as for the empty text above.
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= data[i];
            // Bits leave at the low end, so this is the reflected form of the polynomial; a right
            // shift must stay paired with this constant.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        EXPECT_EQ(hash::crc32(data.data(), n), ~c) << "length " << n;
    }
}

TEST(ImageTest, VersionRule) {
    // The major number fills the upper 16 bits and the minor the lower: 13 is 0x000D and 7 is
    // 0x0007.
    EXPECT_EQ(encodeVersion(13, 7), 0x000D0007u);
    struct Case {
        std::uint16_t major, minor;
        bool unsupported;
    };
    // The major must match and the minor may be lower but not higher. Case 12.65535 shows why one
    // comparison of encoded values is not enough: 0x000CFFFF is below 0x000D0007 and still
    // unsupported.
    for (const auto c : {Case{12, 7, true}, Case{12, 0xFFFF, true}, Case{13, 0, false}, Case{13, 7, false},
                         Case{13, 8, true}, Case{14, 0, true}, Case{0, 0, true}})
        EXPECT_EQ(isVersionNotSupported(encodeVersion(c.major, c.minor)), c.unsupported)
            << c.major << "." << c.minor;
}

// Constants must be compared by type and bits, not with ==. By == the two zeros would merge,
// although their signs differ, and a NaN would never match itself, so each add would make a new
// entry.
TEST(ConstantPoolTest, DeduplicatesByTypeAndBitPattern) {
    ConstantPool pool;
    EXPECT_EQ(pool.add_int(1), 0);
    EXPECT_EQ(pool.add_int(1), 0);
    EXPECT_EQ(pool.add_double(1.0), 1);  // 1 and 1.0 are two constants
    EXPECT_EQ(pool.add_double(0.0), 2);
    EXPECT_EQ(pool.add_double(-0.0), 3);  // so are 0.0 and -0.0
    EXPECT_EQ(pool.add_double(1.0), 1);
    EXPECT_EQ(pool.add_bool(true), 4);
    EXPECT_EQ(pool.add_bool(false), 5);
    EXPECT_EQ(pool.add_bool(true), 4);
    EXPECT_EQ(pool.add_string("1"), 6);
    EXPECT_EQ(pool.add_string("1"), 6);
    EXPECT_EQ(pool.add_double(std::nan("")), 7);
    EXPECT_EQ(pool.add_double(std::nan("")), 7);  // same NaN pattern, one entry
    EXPECT_EQ(pool.size(), 8u);
    EXPECT_EQ(pool.findConstIndex(Value(1.0)), 1);
    // A lookup adds nothing: the integer 2 was never put in, so there is no index for it.
    EXPECT_EQ(pool.findConstIndex(Value(2)), std::nullopt);
    // Valid indexes are 0 to size - 1, here 7; the first one past the end gives null.
    EXPECT_EQ(pool.getConst(8), nullptr);
    ASSERT_NE(pool.getConst(6), nullptr);
    EXPECT_EQ(pool.getConst(6)->asString(), "1");
}

TEST(ConstantPoolTest, RefusesWhatTheFormatCannotHold) {
    ConstantPool pool;
    // A text's length is stored in two bytes, so 0xFFFF bytes is the longest that can be written.
    EXPECT_EQ(pool.add_string(std::string(0xFFFF, 'a')), 0);
    EXPECT_EQ(pool.add_string(std::string(0x10000, 'a')), std::nullopt);
    // Adds 0xFFFE integers behind the text at index 0, which makes 0xFFFF entries, the most a
    // two-byte count can state. Each integer i lands on index i, because the refused text took no
    // place.
    for (std::int64_t i = 1; i < 0xFFFF; ++i) ASSERT_TRUE(pool.add_int(i).has_value());
    EXPECT_EQ(pool.size(), 0xFFFFu);
    EXPECT_EQ(pool.add_int(-1), std::nullopt);
    EXPECT_EQ(pool.add_int(5), 5);  // existing values are still found
}

TEST(ConstantPoolTest, EncodingAndSize) {
    ConstantPool pool;
    pool.add_int(-2);
    pool.add_double(1.5);
    pool.add_bool(true);
    pool.add_string("h\xC3\xA9");  // bytes, not characters
    BufMut out;
    pool.assemble(out);
    const std::vector<std::uint8_t> expected{0x00, 0x04,                                            // count
                                             0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,  // -2
                                             0x01, 0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 1.5
                                             0x02, 0x01,                                            // true
                                             0x03, 0x00, 0x03, 'h',  0xC3, 0xA9};  // no terminator
    EXPECT_EQ(std::vector<std::uint8_t>(out.bytes().begin(), out.bytes().end()), expected);
    // 2 bytes of count, 9 each for the integer and the double, 2 for the bool and 6 for the text
    // make 28.
    EXPECT_EQ(pool.calculateAssembledSize(), expected.size());

    Buf in(out.bytes());
    ConstantPool back;
    ASSERT_EQ(back.disassemble(in), 0);
    ASSERT_EQ(back.size(), 4u);
    for (std::uint16_t i = 0; i < 4; ++i) EXPECT_TRUE(*back.getConst(i) == *pool.getConst(i));
}

TEST(ConstantPoolTest, ReadingOddEntries) {
    // A bool byte other than 1 is false; an unknown tag adds nothing but counts.
    const std::vector<std::uint8_t> bytes{0x00, 0x03, 0x02, 0x02, 0x09, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07};
    Buf in(bytes);
    ConstantPool pool;
    ASSERT_EQ(pool.disassemble(in), 0);
    // The count of 3 covers the unknown tag 9, which uses up one byte and leaves no gap in the
    // pool: the integer is third in the bytes but gets index 1.
    ASSERT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.getConst(0)->asBool(), false);
    EXPECT_EQ(pool.getConst(1)->asInteger(), 7);
}

TEST(ConstantPoolTest, EveryTruncationIs312) {
    ConstantPool pool;
    pool.add_int(1);
    pool.add_double(2.0);
    pool.add_bool(false);
    pool.add_string("abc");
    BufMut out;
    pool.assemble(out);
    // Starts at 0, where even the count is missing. A cut exactly between two entries is truncated
    // too, because the count still promises the rest.
    for (std::size_t n = 0; n < out.size(); ++n) {
        Buf in(out.data(), n);
        ConstantPool back;
        EXPECT_EQ(back.disassemble(in), code::kTruncated) << "cut at " << n;
    }
}

TEST(ImageTest, WritesRecordsInOrderAndRefusesBeyondLimits) {
    assembler::ImageBuilder b;
    b.function("main", 2, "PUSH_CONST 0\nRETURN");
    b.function("f", 1, "RETURN");
    const auto image = b.build();
    auto loaded = read_image(image);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->functions.size(), 2u);
    EXPECT_EQ(loaded->functions[0].slots, 2);
    // PUSH_CONST takes an opcode byte and a two-byte operand, RETURN one byte: 3 + 1 = 4.
    EXPECT_EQ(loaded->functions[0].length, 4);
    EXPECT_EQ(loaded->functions[1].id_index, 1);
    EXPECT_EQ(loaded->version, kImageVersion);
    // The size depends on the code lengths and not on the code, so zero bytes of the right length
    // stand for the two functions.
    EXPECT_EQ(image.size(),
              image_size(b.pool, std::vector<FunctionRecord>{{0, 2, std::vector<std::uint8_t>(4)},
                                                             {1, 1, std::vector<std::uint8_t>(1)}}));

    ConstantPool pool;
    pool.add_int(0);
    const std::vector<std::uint8_t> big(kMaxCodeLength + 1, 0);
    const FunctionRecord too_long{0, 0, big};
    EXPECT_EQ(write_image(pool, std::span(&too_long, 1)).error(), ImageLimit::CodeTooLong);
    EXPECT_EQ(write_image(pool, {}).error(), ImageLimit::NoFunction);
    // The function count is a single byte, so 255 is the most it can state and 256 records are
    // refused.
    const std::vector<FunctionRecord> many(256, FunctionRecord{0, 0, {}});
    EXPECT_EQ(write_image(pool, many).error(), ImageLimit::TooManyFunctions);
}

TEST(ImageLoaderTest, HeaderChecksInOrder) {
    const auto good = empty_script_image();
    EXPECT_EQ(read_image(good.data(), 3).error(), code::kTruncated);
    EXPECT_EQ(read_image(nullptr, 32).error(), code::kTruncated);
    // Four bytes are enough for the magic to be judged, so this is a wrong magic and not a
    // truncated image.
    const std::vector<std::uint8_t> not_magic{'Q', 'N', 'L', 'X'};
    EXPECT_EQ(read_image(not_magic).error(), code::kMagic);
    // The magic is checked before the checksum.
    auto bad_magic = good;
    bad_magic[0] = 'q';
    EXPECT_EQ(read_image(bad_magic).error(), code::kMagic);
    // Changing any byte after the magic breaks the checksum.
    for (std::size_t i = 4; i < good.size(); ++i) {
        auto changed = good;
        // At i = 5 this turns major 13 into 12, and the answer is still kChecksum: the checksum
        // comes before the version. The last four turns change the stored checksum itself.
        changed[i] ^= 0x01;
        EXPECT_EQ(read_image(changed).error(), code::kChecksum) << "byte " << i;
    }
}

TEST(ImageLoaderTest, VersionsWithRecomputedChecksum) {
    struct Case {
        std::uint16_t major, minor;
        std::int32_t code;
    };
    for (const auto c :
         {Case{12, 7, code::kVersion}, Case{13, 0, 0}, Case{13, 7, 0}, Case{13, 8, code::kVersion}}) {
        auto image = empty_script_image();
        // Overwrites the version at offsets 4 to 7, high byte first; the casts drop the upper
        // bits.
        image[4] = static_cast<std::uint8_t>(c.major >> 8);
        image[5] = static_cast<std::uint8_t>(c.major);
        image[6] = static_cast<std::uint8_t>(c.minor >> 8);
        image[7] = static_cast<std::uint8_t>(c.minor);
        reseal_image(image);
        const auto r = read_image(image);
        EXPECT_EQ(r ? 0 : r.error(), c.code) << c.major << "." << c.minor;
    }
}

// Cuts the body of a valid image at every length and reseals it: every cut
// inside a field must be reported as truncated, never read past.
TEST(ImageLoaderTest, TruncationAtEveryFieldIs312) {
    assembler::ImageBuilder b;
    b.pool.add_string("text");
    b.pool.add_double(2.5);
    b.pool.add_bool(true);
    b.function("main", 1, "PUSH_CONST 0\nRETURN");
    b.function("g", 0, "RETURN");
    const auto image = b.build();
    const std::size_t body = image.size() - 4;
    // Starts behind the magic, since a shorter cut would damage that instead, and stops before
    // body, where nothing would be cut.
    for (std::size_t n = 4; n < body; ++n) {
        std::vector<std::uint8_t> cut(image.begin(), image.begin() + n);
        // Makes room for a new checksum behind the cut; reseal_image then fills these four bytes.
        cut.resize(n + 4);
        reseal_image(cut);
        const auto r = read_image(cut);
        ASSERT_FALSE(r.has_value()) << "cut at " << n;
        EXPECT_EQ(r.error(), code::kTruncated) << "cut at " << n;
    }
}

TEST(ImageLoaderTest, FunctionCountAndTrailingBytes) {
    // No function at all.
    ConstantPool pool;
    pool.add_int(1);
    BufMut out;
    out.write_bytes(kImageMagic);
    out.write(kImageVersion);
    pool.assemble(out);
    out.write(std::uint8_t{0});
    // Holds the place of the checksum until reseal_image writes it.
    out.write(std::uint32_t{0});
    std::vector<std::uint8_t> none(out.bytes().begin(), out.bytes().end());
    reseal_image(none);
    EXPECT_EQ(read_image(none).error(), code::kBadArgument);

    // Bytes between the last record and the trailer are ignored.
    auto image = empty_script_image();
    image.insert(image.end() - 4, {0xAA, 0xBB, 0xCC});
    reseal_image(image);
    const auto r = read_image(image);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->functions.size(), 1u);
    EXPECT_EQ(r->functions[0].length, 1);

    // A code length reaching into the trailer is truncated, not read as code.
    auto into_crc = empty_script_image();
    // Offset 26 is the low byte of the four-byte code length, raised from 1 to 5. One code byte
    // and the four checksum bytes are left, so a reader that took the checksum for code would find
    // exactly enough.
    into_crc[26] = 5;
    reseal_image(into_crc);
    EXPECT_EQ(read_image(into_crc).error(), code::kTruncated);
}

TEST(ImageLoaderTest, CodeLongerThanARecordCanAddressIsRefused) {
    ConstantPool pool;
    pool.add_int(static_cast<std::int64_t>(hash::murmur3("main")));
    BufMut out;
    out.write_bytes(kImageMagic);
    out.write(kImageVersion);
    pool.assemble(out);
    out.write(std::uint8_t{1});
    out.write(std::uint16_t{0});
    out.write(std::uint8_t{0});
    out.write(std::uint32_t{0x10000});
    // The code is really there in full, so the refusal comes from its length and not from missing
    // bytes.
    out.write_bytes(std::vector<std::uint8_t>(0x10000, to_byte(Opcode::NOP)));
    out.write(std::uint32_t{0});
    std::vector<std::uint8_t> image(out.bytes().begin(), out.bytes().end());
    reseal_image(image);
    EXPECT_EQ(read_image(image).error(), code::kBadArgument);
}

TEST(AssemblerTest, RoundTripsInstructionsAndRawBytes) {
    const auto code =
        assembler::assemble_code("PUSH_CONST 258\nCALL_NATIVE 1 2 # two args\nLOAD_LOCAL 3\ndb 26\nRETURN");
    ASSERT_TRUE(code.has_value()) << code.error();
    // 258 is 0x0102 and is stored as 1, 2. CALL_NATIVE has a two-byte index and a one-byte
    // argument count, hence 0, 1, 2. The text after # leaves no bytes, and db puts in its byte as
    // it is.
    EXPECT_EQ(*code, (std::vector<std::uint8_t>{1, 1, 2, 21, 0, 1, 2, 20, 3, 26, 17}));
    // Offsets are decimal and count bytes, so they step by each instruction's length: 3, 4, 2, 1.
    // Byte 26 is listed as db, which lets the listing show bytes that are no instruction.
    EXPECT_EQ(assembler::disassemble_code(*code),
              "0000 PUSH_CONST 258\n0003 CALL_NATIVE 1 2\n0007 LOAD_LOCAL 3\n0009 db 26\n0010 RETURN\n");
    // An unknown name and a missing operand both refuse the whole text.
    EXPECT_FALSE(assembler::assemble_code("FROB 1").has_value());
    EXPECT_FALSE(assembler::assemble_code("PUSH_CONST").has_value());
}

}  // namespace
}  // namespace qlng
