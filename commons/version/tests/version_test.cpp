/*
 * Checks the packed 64-bit form of a firmware version, the ordering of versions and the shape of
 * the application's own version string. One table drives unpacking and packing, another compares
 * pairs in both directions, and separate tests cover bits that belong to no field or do not fit
 * their field. The PrintTo overloads make the table rows readable in test output.
 */
#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "commons/version/app_version.hpp"
#include "commons/version/version.hpp"

namespace {

using commons::version::Version;

struct PackCase {
    std::uint64_t packed;
    Version fields;
};

// The casts to int matter: a uint8_t would be streamed as a character. std::hex sticks to the
// stream, so std::dec is restored for whatever is printed next.
void PrintTo(const Version& v, std::ostream* os) {
    *os << int(v.major) << '.' << int(v.minor) << '.' << int(v.patch) << '+' << v.build << '#' << std::hex
        << v.hash << std::dec;
}
void PrintTo(const PackCase& c, std::ostream* os) {
    *os << std::hex << c.packed << std::dec << ' ';
    PrintTo(c.fields, os);
}

class VersionPacking : public testing::TestWithParam<PackCase> {};

TEST_P(VersionPacking, UnpacksEveryFieldAndPacksBack) {
    const auto& c = GetParam();
    Version v = Version::unpack(c.packed);
    EXPECT_EQ(v.major, c.fields.major);
    EXPECT_EQ(v.minor, c.fields.minor);
    EXPECT_EQ(v.patch, c.fields.patch);
    EXPECT_EQ(v.build, c.fields.build);
    EXPECT_EQ(v.hash, c.fields.hash);
    EXPECT_EQ(c.fields.pack(), c.packed);
}

// In the first row the top three bytes give 1, 2 and 3, and 05 at bits 24 to 31 is the build. The
// third row fills every field, leaving bits 37 to 39 clear, and the last sets bit 36 alone, the
// build's highest bit, 0x1000.
INSTANTIATE_TEST_SUITE_P(Table, VersionPacking,
                         testing::Values(PackCase{0x0102'0300'0500'0000, {1, 2, 3, 5, 0}},
                                         PackCase{0x0000'0000'0000'0000, {0, 0, 0, 0, 0}},
                                         PackCase{0xFFFF'FF1F'FFFF'FFFF, {255, 255, 255, 0x1FFF, 0xFF'FFFF}},
                                         PackCase{0x0A0B'0C00'01AB'CDEF, {10, 11, 12, 1, 0xAB'CDEF}},
                                         PackCase{0x0000'0010'0000'0000, {0, 0, 0, 0x1000, 0}}));

TEST(Version, UnusedBitsOfAPackedNumberChangeNothing) {
    const std::uint64_t plain = 0x0102'0300'0500'0000;
    // Each unused bit is tried alone, then all three together.
    for (std::uint64_t bits : {1ull << 37, 1ull << 38, 1ull << 39, 7ull << 37}) {
        Version v = Version::unpack(plain | bits);
        EXPECT_EQ(v.pack(), plain);
        EXPECT_EQ(v.build, 5);
    }
}

TEST(Version, PackingMasksOutOfRangeBuildAndHash) {
    // build 0xE005 has bits 13..15 set: unmasked they would land in patch's bits 37..39
    // and beyond; hash 0xAB00'0001 would overwrite the build's low byte.
    Version v{.major = 1, .minor = 2, .patch = 3, .build = 0xE005, .hash = 0xAB00'0001};
    std::uint64_t packed = v.pack();
    // 0xE005 masked with 0x1FFF leaves 5, and 0xAB00'0001 masked to 24 bits leaves 1.
    EXPECT_EQ(packed, 0x0102'0300'0500'0001u);
    Version back = Version::unpack(packed);
    EXPECT_EQ(back.patch, 3);
    EXPECT_EQ(back.build, 5);
    EXPECT_EQ(back.hash, 1u);
}

struct OrderCase {
    Version left;
    Version right;
    std::strong_ordering expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    PrintTo(c.left, os);
    *os << " vs ";
    PrintTo(c.right, os);
}

class VersionOrdering : public testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrdering, ComparesPartByPartIgnoringHash) {
    const auto& c = GetParam();
    EXPECT_EQ(c.left.partial_cmp(c.right), c.expected);
    EXPECT_EQ(c.left <=> c.right, c.expected);
    EXPECT_EQ(c.left == c.right, c.expected == 0);
    // Version defines no < or > of its own; the language derives them from <=>.
    EXPECT_EQ(c.left < c.right, c.expected < 0);
    EXPECT_EQ(c.left > c.right, c.expected > 0);
    // the reverse direction is the mirror
    EXPECT_EQ(c.right.partial_cmp(c.left), 0 <=> c.expected);
}

// Rows pair a deciding part with larger lower parts on the other side: 1.3.0 beats 1.2.255, and
// patch 4 beats patch 3 despite its build 5 and full hash.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrdering,
    testing::Values(OrderCase{{1, 2, 3, 5, 0x111111}, {1, 2, 3, 5, 0x222222}, std::strong_ordering::equal},
                    OrderCase{{1, 2, 3, 6, 0}, {1, 2, 3, 5, 0}, std::strong_ordering::greater},
                    OrderCase{{1, 3, 0, 0, 0}, {1, 2, 255, 0, 0}, std::strong_ordering::greater},
                    OrderCase{
                        {2, 0, 0, 0, 0}, {1, 255, 255, 0x1FFF, 0xFFFFFF}, std::strong_ordering::greater},
                    OrderCase{{1, 2, 3, 5, 0xFFFFFF}, {1, 2, 4, 0, 0}, std::strong_ordering::less},
                    OrderCase{{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, std::strong_ordering::equal}));

// The generated text is what start-up, the user agent and the UI show: three
// decimal parts, nothing around them.
TEST(AppVersion, IsMajorMinorPatch) {
    const std::string_view v = commons::version::APP_VERSION;
    int dots = 0;
    // True when the last character was not a dot, so ".1.2" and "1..2" fail at a dot and "1.2."
    // fails after the loop.
    bool digit_before = false;
    for (char c : v) {
        if (c == '.') {
            EXPECT_TRUE(digit_before) << v;
            ++dots;
            digit_before = false;
        } else {
            EXPECT_TRUE(c >= '0' && c <= '9') << v;
            digit_before = true;
        }
    }
    EXPECT_EQ(dots, 2) << v;
    EXPECT_TRUE(digit_before) << v;
}

}  // namespace
