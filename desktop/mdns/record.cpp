#include "desktop/mdns/record.hpp"

#include <fmt/format.h>

namespace qnly::mdns::record {

namespace {

// A quoted text with quotes, backslashes and control bytes escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", b);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct KindText {
    std::string operator()(const kind::A& a) const { return fmt::format("A({})", a.address.to_string()); }
    std::string operator()(const kind::AAAA& a) const {
        return fmt::format("AAAA({})", a.address.to_string());
    }
    std::string operator()(const kind::CNAME& c) const { return fmt::format("CNAME({})", quoted(c.name)); }
    std::string operator()(const kind::MX& m) const {
        return fmt::format("MX {{ preference: {}, exchange: {} }}", m.preference, quoted(m.exchange));
    }
    std::string operator()(const kind::NS& n) const { return fmt::format("NS({})", quoted(n.name)); }
    std::string operator()(const kind::SRV& s) const {
        return fmt::format("SRV {{ priority: {}, weight: {}, port: {}, target: {} }}", s.priority, s.weight,
                           s.port, quoted(s.target));
    }
    std::string operator()(const kind::TXT& t) const {
        std::string out = "TXT([";
        for (std::size_t i = 0; i < t.strings.size(); ++i) out += (i ? ", " : "") + quoted(t.strings[i]);
        return out + "])";
    }
    std::string operator()(const kind::PTR& p) const { return fmt::format("PTR({})", quoted(p.name)); }
    std::string operator()(const kind::Unimplemented& u) const {
        std::string out = "Unimplemented([";
        for (std::size_t i = 0; i < u.data.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", u.data[i]);
        return out + "])";
    }
};

}  // namespace

std::string debug_text(const Record& record) {
    return fmt::format("Record {{ name: {}, class: {}, ttl: {}, kind: {} }}", quoted(record.name), record.cls,
                       record.ttl, std::visit(KindText{}, record.kind));
}

}  // namespace qnly::mdns::record
