/*
 * Decodes in one pass: ASCII is copied, a longer sequence is checked byte by byte against the
 * range its lead allows, and whatever fails becomes U+FFFD. Decoding resumes at the first byte
 * that did not fit, so no valid text after an error is lost.
 */
#include "desktop/mdns/lossy_utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace qnly::mdns {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // A first estimate only: a replacement takes three bytes, so invalid input can grow to three
    // times its size.
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Continuation count and the allowed range of the second byte, which
        // rules out overlong forms, surrogates and values above U+10FFFF.
        std::size_t more = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (in(lead, 0xC2, 0xDF)) {
            more = 1;
        } else if (lead == 0xE0) {
            more = 2, lo = 0xA0;
        } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
            more = 2;
        } else if (lead == 0xED) {
            more = 2, hi = 0x9F;
        } else if (lead == 0xF0) {
            more = 3, lo = 0x90;
        } else if (in(lead, 0xF1, 0xF3)) {
            more = 3;
        } else if (lead == 0xF4) {
            more = 3, hi = 0x8F;
        } else {
            // A stray continuation byte or a lead that can never be valid, such as C0 or FF, is
            // replaced alone.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 0; k < more; ++k, ++j) {
            // Only the second byte has a narrowed range. E0 80 fails here, as E0 needs at least A0
            // next.
            const std::uint8_t first_lo = k == 0 ? lo : 0x80;
            const std::uint8_t first_hi = k == 0 ? hi : 0xBF;
            if (j >= n || !in(static_cast<std::uint8_t>(bytes[j]), first_lo, first_hi)) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += kReplacement;  // the valid prefix and the lead go together
        }
        // On failure j is at the offending byte, which is examined again as a lead: E2 82 41 gives
        // one U+FFFD and then "A".
        i = j;
    }
    return out;
}

}  // namespace qnly::mdns
