/*
 * Runs one table of plain and encoded pairs through the encoder and the decoder, so both
 * directions are held to the same answers. A round trip then covers the byte values and longer
 * inputs that the table leaves out, and a last table fixes the exact error text for malformed
 * input. Alphabet and padding are passed explicitly there, while the test of left-over bits relies
 * on the defaults, standard and padded.
 */
#include "commons/text/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using commons::text::base64_decode;
using commons::text::base64_encode;
using commons::text::Base64Alphabet;
using commons::text::Base64Padding;

constexpr auto kStd = Base64Alphabet::Standard;
constexpr auto kUrl = Base64Alphabet::Url;
constexpr auto kPad = Base64Padding::Padded;
constexpr auto kNoPad = Base64Padding::Unpadded;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct Vector {
    std::string plain;
    Base64Alphabet alphabet;
    Base64Padding padding;
    std::string encoded;
};

// Worked example: FB FF splits into the six-bit groups 111110, 111111 and 1111; the last is filled
// with zeros to 111100. That gives 62, 63 and 60, hence "+/8" and one "=" for the missing fourth
// character.
const Vector kVectors[] = {
    // The test vectors of RFC 4648, section 10.
    {"", kStd, kPad, ""},
    {"f", kStd, kPad, "Zg=="},
    {"fo", kStd, kPad, "Zm8="},
    {"foo", kStd, kPad, "Zm9v"},
    {"foob", kStd, kPad, "Zm9vYg=="},
    {"fooba", kStd, kPad, "Zm9vYmE="},
    {"foobar", kStd, kPad, "Zm9vYmFy"},
    {"f", kStd, kNoPad, "Zg"},
    {"fo", kStd, kNoPad, "Zm8"},
    {"foobar", kStd, kNoPad, "Zm9vYmFy"},
    // The two characters where the alphabets differ.
    {"\xfb\xff", kStd, kPad, "+/8="},
    {"\xfb\xff", kUrl, kPad, "-_8="},
    {"\xfb\xff", kUrl, kNoPad, "-_8"},
    {"\xfb\xef\xbe", kStd, kNoPad, "++++"},
    {"\xff\xff\xff", kUrl, kNoPad, "____"},
    {std::string("\0\0", 2), kStd, kPad, "AAA="},
    // A WebSocket handshake key: 16 bytes.
    {"the sample nonce", kStd, kPad, "dGhlIHNhbXBsZSBub25jZQ=="},
};

TEST(Base64, EncodesTheVectors) {
    for (const auto& v : kVectors)
        EXPECT_EQ(base64_encode(v.plain, v.alphabet, v.padding), v.encoded) << v.plain;
}

TEST(Base64, DecodesTheVectors) {
    for (const auto& v : kVectors) {
        auto got = base64_decode(v.encoded, v.alphabet, v.padding);
        // ASSERT leaves the test here on failure, since *got below needs a value.
        ASSERT_TRUE(got) << v.encoded << ": " << got.error().text();
        EXPECT_EQ(*got, bytes(v.plain)) << v.encoded;
    }
}

TEST(Base64, RoundTripsEveryByteAndLengthInEachForm) {
    std::vector<std::uint8_t> all;
    // Counts down from 255 to 0, so each byte value occurs once.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(255 - i));
    for (auto alphabet : {kStd, kUrl})
        for (auto padding : {kPad, kNoPad})
            for (std::size_t n = 0; n <= 7; ++n) {
                // Cutting 0 to 7 bytes off the end gives lengths 256 down to 249, which meet each
                // remainder modulo 3 and so each shape of the last group.
                const std::vector<std::uint8_t> input(all.begin(),
                                                      all.end() - static_cast<std::ptrdiff_t>(n));
                const std::string text = base64_encode(input, alphabet, padding);
                EXPECT_EQ(text.find(alphabet == kUrl ? '+' : '-'), std::string::npos);
                // For 256 bytes this gives 258 / 3 * 4 = 344 characters padded, and (1024 + 2) / 3
                // = 342 without the two "=".
                const std::size_t size =
                    padding == kPad ? (input.size() + 2) / 3 * 4 : (input.size() * 4 + 2) / 3;
                EXPECT_EQ(text.size(), size);
                EXPECT_EQ(base64_decode(text, alphabet, padding).value(), input) << text;
            }
}

TEST(Base64, IgnoresLeftOverBitsOfTheLastGroup) {
    // "Zh==" carries bits that "Zg==" leaves zero; both decoders this replaced took it.
    EXPECT_EQ(base64_decode("Zh==").value(), bytes("f"));
    // "9" is 61 (111101) where "8" is 60 (111100); the second byte needs just the upper four of
    // these six bits, so both decode to "fo".
    EXPECT_EQ(base64_decode("Zm9=").value(), bytes("fo"));
}

TEST(Base64, RefusesMalformedText) {
    struct Case {
        std::string text;
        Base64Alphabet alphabet;
        Base64Padding padding;
        std::string error;
    };
    // A group needs two characters before its padding, so "Z===" fails at 1, while "Zg=A" has a
    // legal "=" followed by data. Padding is accepted in the last group alone, which is why
    // "Zg==Zm9v" fails at 2.
    const Case cases[] = {
        {"Zg", kStd, kPad, "invalid base64: length is not a multiple of 4"},
        {"Zg=", kStd, kPad, "invalid base64: length is not a multiple of 4"},
        {"Zm9vY", kStd, kNoPad, "invalid base64: incomplete last group"},
        {"Z", kUrl, kNoPad, "invalid base64: incomplete last group"},
        {"Z===", kStd, kPad, "invalid base64: unexpected character at 1"},
        {"====", kStd, kPad, "invalid base64: unexpected character at 0"},
        {"Zg=A", kStd, kPad, "invalid base64: data after padding"},
        {"Zg==Zm9v", kStd, kPad, "invalid base64: unexpected character at 2"},  // padding mid-text
        {"Zg==", kStd, kNoPad, "invalid base64: unexpected character at 2"},
        {"Zm 9", kStd, kPad, "invalid base64: unexpected character at 2"},
        {"Zm9v\nA", kStd, kNoPad, "invalid base64: unexpected character at 4"},
        {"Zm9v\n", kStd, kNoPad, "invalid base64: incomplete last group"},  // length is judged first
        {"-_8=", kStd, kPad, "invalid base64: unexpected character at 0"},
        {"+/8=", kUrl, kPad, "invalid base64: unexpected character at 0"},
        {"Zm\xc3\xa9", kStd, kNoPad, "invalid base64: unexpected character at 2"},
        {std::string("Zm9\0", 4), kStd, kPad, "invalid base64: unexpected character at 3"},
    };
    for (const auto& c : cases) {
        auto got = base64_decode(c.text, c.alphabet, c.padding);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().text(), c.error) << c.text;
    }
}

}  // namespace
