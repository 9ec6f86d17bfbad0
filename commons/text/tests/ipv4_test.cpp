/*
 * Turns each parse into one string, either the octets joined again or the error text, so a single
 * table can hold good and bad addresses. A good address must come back exactly as written, which
 * works because leading zeros are refused. A second test checks the numeric form.
 */
#include "commons/text/ipv4.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using commons::text::ipv4_number;
using commons::text::parse_ipv4;

// The parts joined by dots, or the failure's text.
std::string outcome(std::string_view text) {
    const auto ip = parse_ipv4(text);
    if (!ip) return std::string(ip.error().text());
    std::string out;
    // to_string takes the uint8_t as an int, so 10 prints as "10"; the dot goes in once `out`
    // holds a part.
    for (const auto part : *ip) out += (out.empty() ? "" : ".") + std::to_string(part);
    return out;
}

TEST(ParseIpv4, TakesDottedQuadsOnly) {
    constexpr const char* kBad = "invalid IPv4 address syntax";
    // The length 8 in the last row keeps the trailing NUL in the text, which must be refused like
    // a blank.
    struct Case {
        std::string text;
        std::string expected;
    } const cases[] = {
        {"192.168.1.10", "192.168.1.10"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"10.0.0.1", "10.0.0.1"},
        {"256.1.1.1", kBad},
        {"1.1.1.256", kBad},
        {"192.168.1.010", kBad},  // leading zero
        {"00.1.1.1", kBad},
        {"0255.1.1.1", kBad},
        {"127.1", kBad},  // short forms are not taken
        {"1.2.3", kBad},
        {"1.2.3.4.5", kBad},
        {"1.2.3.4.", kBad},
        {".1.2.3", kBad},
        {"1..2.3", kBad},
        {"", kBad},
        {"...", kBad},
        {" 1.2.3.4", kBad},
        {"1.2.3.4 ", kBad},
        {"1.2.3.+4", kBad},
        {"1.2.3.-4", kBad},
        {"0x7f.0.0.1", kBad},
        {"cloud", kBad},
        {"::1", kBad},
        {std::string("1.2.3.4\0", 8), kBad},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(ParseIpv4, NumberIsBigEndian) {
    EXPECT_EQ(ipv4_number(*parse_ipv4("10.0.0.1")), (10u << 24) + 1);
    EXPECT_EQ(ipv4_number(*parse_ipv4("255.255.255.255")), 0xFFFFFFFFu);
    // Four different octets, so a swapped pair would show.
    EXPECT_EQ(ipv4_number(*parse_ipv4("1.2.3.4")), 0x01020304u);
}

}  // namespace
