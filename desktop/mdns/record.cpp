/*
 * Renders a record as one line of text for logs. debug_text writes the common fields and lets a
 * visitor write the part that depends on the record's kind.
 */
#include "desktop/mdns/record.hpp"

#include <fmt/format.h>

#include "commons/json/record.hpp"

namespace qnly::mdns::record {

namespace {

using commons::json::debug_quoted;

// One overload for each alternative of RecordKind: a kind added to the variant without one here
// stops the build at std::visit. Doubled braces in the formats print as single ones.
struct KindText {
    std::string operator()(const kind::A& a) const { return fmt::format("A({})", a.address.to_string()); }
    std::string operator()(const kind::AAAA& a) const {
        return fmt::format("AAAA({})", a.address.to_string());
    }
    std::string operator()(const kind::CNAME& c) const {
        return fmt::format("CNAME({})", debug_quoted(c.name));
    }
    std::string operator()(const kind::MX& m) const {
        return fmt::format("MX {{ preference: {}, exchange: {} }}", m.preference, debug_quoted(m.exchange));
    }
    std::string operator()(const kind::NS& n) const { return fmt::format("NS({})", debug_quoted(n.name)); }
    std::string operator()(const kind::SRV& s) const {
        return fmt::format("SRV {{ priority: {}, weight: {}, port: {}, target: {} }}", s.priority, s.weight,
                           s.port, debug_quoted(s.target));
    }
    // The separator goes before each string but the first, giving TXT(["a", "b"]), or TXT([]) when
    // there are none.
    std::string operator()(const kind::TXT& t) const {
        std::string out = "TXT([";
        for (std::size_t i = 0; i < t.strings.size(); ++i)
            out += (i ? ", " : "") + debug_quoted(t.strings[i]);
        return out + "])";
    }
    std::string operator()(const kind::PTR& p) const { return fmt::format("PTR({})", debug_quoted(p.name)); }
    // Bytes print as decimal numbers, so 1 and 255 give Unimplemented([1, 255]).
    std::string operator()(const kind::Unimplemented& u) const {
        std::string out = "Unimplemented([";
        for (std::size_t i = 0; i < u.data.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", u.data[i]);
        return out + "])";
    }
};

}  // namespace

// The name is quoted like the other texts, while class and ttl print as plain numbers.
std::string debug_text(const Record& record) {
    return fmt::format("Record {{ name: {}, class: {}, ttl: {}, kind: {} }}", debug_quoted(record.name),
                       record.cls, record.ttl, std::visit(KindText{}, record.kind));
}

}  // namespace qnly::mdns::record
