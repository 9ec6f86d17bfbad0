// Without libFuzzer: the fuzz entry over bounded random mutations of crafted
// answers, under the sanitizers of the test build.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "desktop/mdns/dns_message.hpp"
#include "testkit/mdns/datagram.hpp"

// Declared by hand with the signature libFuzzer expects. The definition must be linked into this
// test and have C linkage too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace testkit::mdns;

std::vector<Bytes> seeds() {
    Hub two;
    two.txt = {"did=QH-2", "x=\xff", std::string(200, 'p')};
    Builder compressed;
    // The 12-byte header puts the first name at offset 12. Its labels take 9 and 5 bytes, so local
    // starts at 26: pointer 12 repeats the whole service name, and x with pointer 26 reads as
    // x.local.
    compressed.header(0, 1, 0, 1)
        .name("_quenoly._tcp.local")
        .rest(kPtr, Builder().label("h").pointer(12).bytes());
    compressed.pointer(12).rest(kSrv, Builder().u16(0).u16(0).u16(1).label("x").pointer(26).bytes());
    return {announcement(Hub{}), announcement(two), compressed.bytes()};
}

TEST(ParseFuzz, MutatedAnswersNeverCrashTheParser) {
    // The fixed seed gives the same mutations on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    const auto corpus = seeds();
    std::size_t parsed = 0, refused = 0;
    for (int round = 0; round < 40000; ++round) {
        Bytes input = corpus[round % corpus.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // Avoids a remainder by zero once erasures have emptied the input; position 0 is still
            // valid for the insertion below.
            const std::size_t at = input.empty() ? 0 : random() % input.size();
            switch (random() % 5) {
                case 0:
                    if (!input.empty()) input[at] = static_cast<std::uint8_t>(random());
                    break;
                case 1:
                    if (!input.empty()) input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                    break;
                case 2:
                    input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                                 static_cast<std::uint8_t>(random()));
                    break;
                case 3:
                    if (!input.empty()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                case 4:
                    // Plants the first byte of a compression pointer. With the byte after it, the
                    // offset can reach 3 * 256 + 255 = 1023, often past the end or onto itself.
                    if (!input.empty()) input[at] = static_cast<std::uint8_t>(0xC0 | (random() % 4));
                    break;
            }
        }
        ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
        (qnly::mdns::listener::parse_datagram(input).has_value() ? parsed : refused)++;
    }
    // The mutations reach both sides of the parser, not only its first checks.
    EXPECT_GT(parsed, 1000u);
    EXPECT_GT(refused, 1000u);
}

}  // namespace
