/*
 * Splits the text at its dots and reads one octet per turn, giving up at the first bad part.
 */
#include "commons/text/ipv4.hpp"

#include "commons/text/parse_int.hpp"

namespace commons::text {

std::string_view Ipv4ParseError::text() const { return "invalid IPv4 address syntax"; }

std::expected<Ipv4Octets, Ipv4ParseError> parse_ipv4(std::string_view text) {
    Ipv4Octets out{};
    std::size_t part = 0;
    for (std::string_view rest = text;; ++part) {
        const auto dot = rest.find('.');
        const std::string_view digits = rest.substr(0, dot);
        // Tested before the write below: in "1.2.3.4." the fifth, empty part finds part == 4 and
        // stops short of out[4].
        if (part == out.size() || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0'))
            return std::unexpected(Ipv4ParseError{});
        const auto octet = parse_digits<std::uint8_t>(digits);
        if (!octet) return std::unexpected(Ipv4ParseError{});
        out[part] = *octet;
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    // `part` is the index of the last part read: "1.2.3" breaks at 2, and 2 + 1 is not 4.
    if (part + 1 != out.size()) return std::unexpected(Ipv4ParseError{});
    return out;
}

}  // namespace commons::text
