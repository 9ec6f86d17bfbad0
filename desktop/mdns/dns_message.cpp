/*
 * Encodes a PTR question for a service name and decodes received datagrams into records. Decoding
 * runs through one bounds-checked cursor over the whole message: the header gives the section
 * counts, each record is read by its fixed fields, and its data is then decoded by type. Names
 * need the whole message, since they can point back to earlier bytes. Sections have to be read in
 * order, because a record's start is known only once the one before it has been passed. The first
 * failure ends the parse with an error.
 */
#include "desktop/mdns/dns_message.hpp"

#include <cstddef>
#include <string>

#include "commons/text/utf8.hpp"

namespace qnly::mdns::listener {

namespace {

using commons::error::fail;
using commons::error::Result;
using record::Record;
namespace kind = record::kind;

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeNs = 2;
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kTypeSoa = 6;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeMx = 15;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kCacheFlush = 0x8000;
constexpr std::uint16_t kResponse = 0x8000;  // the QR bit of the flags
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameWire = 255;  // labels, their length bytes and the root byte

constexpr std::string_view kCut = "message cut short";

// High byte first, as DNS requires: 12 is written as 00 0C.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A cursor over borrowed bytes, which must outlive it. The checks subtract pos_ from the size, so
// pos_ must never pass the end of the message. Copying the reader copies only the view and the
// position, which makes a cheap probe.
class MessageReader {
  public:
    explicit MessageReader(std::span<const std::uint8_t> msg) : msg_(msg) {}

    std::size_t pos() const { return pos_; }

    Result<std::uint16_t> u16() {
        if (msg_.size() - pos_ < 2) return fail(std::string(kCut));
        const auto v = static_cast<std::uint16_t>((msg_[pos_] << 8) | msg_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    Result<std::uint32_t> u32() {
        const auto hi = QNLY_TRY(u16());
        const auto lo = QNLY_TRY(u16());
        return (std::uint32_t{hi} << 16) | lo;
    }
    // Returns a view into the message, not a copy. Comparing n with what remains, instead of
    // adding it to pos_, leaves no sum that could overflow.
    Result<std::span<const std::uint8_t>> bytes(std::size_t n) {
        if (msg_.size() - pos_ < n) return fail(std::string(kCut));
        auto out = msg_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

    // name -> {label} (0 | pointer); a pointer must aim before the start of
    // the labels it ends, so every jump goes further back and loops cannot be.
    Result<std::string> name() {
        std::string text;
        // Starts at 1 for the closing root byte. "_quenoly._tcp.local" comes to 1 + 9 + 5 + 6 =
        // 21.
        std::size_t wire = 1;
        std::size_t at = pos_;
        std::size_t run_start = pos_;
        bool jumped = false;
        for (;;) {
            if (at >= msg_.size()) return fail(std::string(kCut));
            const std::uint8_t len = msg_[at];
            if ((len & 0xC0) == 0xC0) {
                if (at + 1 >= msg_.size()) return fail(std::string(kCut));
                // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the
                // first byte after the header.
                const std::size_t target = (std::size_t{len & 0x3Fu} << 8) | msg_[at + 1];
                // run_start gets strictly smaller with each jump, so the loop has to end.
                if (target >= run_start) return fail("name pointer does not point backwards");
                // Only the first pointer sets where reading resumes, two bytes past it; later
                // jumps happen elsewhere in the message.
                if (!jumped) pos_ = at + 2;
                jumped = true;
                at = run_start = target;
                continue;
            }
            // With both top bits set handled above and a single one refused here, a length is at
            // most 63.
            if ((len & 0xC0) != 0) return fail("unknown label type");
            // The root name alone yields an empty text.
            if (len == 0) {
                if (!jumped) pos_ = at + 1;
                return text;
            }
            // Labels reached through pointers count too, so a short message cannot expand into a
            // very long name.
            wire += 1 + len;
            if (wire > kMaxNameWire) return fail("name longer than 255 bytes");
            if (msg_.size() - at - 1 < len) return fail(std::string(kCut));
            if (!text.empty()) text += '.';
            // A dot or backslash inside a label is escaped, so that the dotted
            // text of two different names is never the same.
            for (std::size_t k = 0; k < len; ++k) {
                const char c = static_cast<char>(msg_[at + 1 + k]);
                if (c == '.' || c == '\\') text += '\\';
                text += c;
            }
            at += 1 + len;
        }
    }

    // Does no check of its own; the caller must pass a position inside the message.
    void seek(std::size_t pos) { pos_ = pos; }

  private:
    std::span<const std::uint8_t> msg_;
    std::size_t pos_ = 0;
};

// Expects in to stand at the data with length bytes present, which read_record checks first. On
// success it leaves the reader exactly at the end of the data.
Result<record::RecordKind> read_data(MessageReader& in, std::uint16_t type, std::size_t length) {
    const std::size_t start = in.pos();
    const std::size_t end = start + length;
    // Names in the data may point anywhere earlier in the message but must
    // themselves end inside the data.
    auto name_inside = [&]() -> Result<std::string> {
        auto name = QNLY_TRY(in.name());
        // pos() stands after the part of the name stored here, so following a pointer out of the
        // data does not count as an overrun.
        if (in.pos() > end) return fail("record data overruns its length");
        return name;
    };
    auto fixed = [&](std::size_t size, std::string_view what) -> Result<std::span<const std::uint8_t>> {
        if (length != size) return fail(std::string(what) + " record data has the wrong length");
        return in.bytes(size);
    };
    record::RecordKind out;
    switch (type) {
        case kTypeA: {
            const auto raw = QNLY_TRY(fixed(4, "A"));
            kind::A a;
            std::copy(raw.begin(), raw.end(), a.address.octets.begin());
            out = a;
            break;
        }
        case kTypeAaaa: {
            const auto raw = QNLY_TRY(fixed(16, "AAAA"));
            kind::AAAA a;
            std::copy(raw.begin(), raw.end(), a.address.octets.begin());
            out = a;
            break;
        }
        case kTypeCname: out = kind::CNAME{QNLY_TRY(name_inside())}; break;
        case kTypeNs: out = kind::NS{QNLY_TRY(name_inside())}; break;
        case kTypePtr: out = kind::PTR{QNLY_TRY(name_inside())}; break;
        case kTypeMx: {
            // Checked first so that the preference is not taken from bytes beyond the data.
            if (length < 2) return fail("MX record data has the wrong length");
            kind::MX mx;
            mx.preference = QNLY_TRY(in.u16());
            mx.exchange = QNLY_TRY(name_inside());
            out = std::move(mx);
            break;
        }
        case kTypeSrv: {
            // Priority, weight and port take two bytes each, ahead of the target name.
            if (length < 6) return fail("SRV record data has the wrong length");
            kind::SRV srv;
            srv.priority = QNLY_TRY(in.u16());
            srv.weight = QNLY_TRY(in.u16());
            srv.port = QNLY_TRY(in.u16());
            srv.target = QNLY_TRY(name_inside());
            out = std::move(srv);
            break;
        }
        case kTypeTxt: {
            const auto raw = QNLY_TRY(in.bytes(length));
            kind::TXT txt;
            // Each string follows its length byte: 03 "a=1" 00 gives "a=1" and an empty string.
            // Every round moves at least one byte, and empty data gives no strings.
            for (std::size_t i = 0; i < raw.size();) {
                const std::size_t n = raw[i];
                if (raw.size() - i - 1 < n) return fail("TXT string overruns the record data");
                txt.strings.push_back(commons::text::lossy_utf8(
                    std::string_view(reinterpret_cast<const char*>(raw.data() + i + 1), n)));
                i += 1 + n;
            }
            out = std::move(txt);
            break;
        }
        case kTypeSoa: {
            (void)QNLY_TRY(in.bytes(length));
            // The data is skipped and a fixed text stands in for it.
            out = kind::Unimplemented{{record::kSoaText.begin(), record::kSoaText.end()}};
            break;
        }
        default: {
            const auto raw = QNLY_TRY(in.bytes(length));
            out = kind::Unimplemented{{raw.begin(), raw.end()}};
            break;
        }
    }
    // A name may end before the stated length; the next record still starts at end.
    in.seek(end);
    return out;
}

Result<Record> read_record(MessageReader& in) {
    Record rec;
    rec.name = QNLY_TRY(in.name());
    const auto type = QNLY_TRY(in.u16());
    // Clears the top bit, which multicast DNS uses as a cache-flush mark: 0x8001 becomes class 1.
    rec.cls = static_cast<std::uint16_t>(QNLY_TRY(in.u16()) & ~kCacheFlush);
    rec.ttl = QNLY_TRY(in.u32());
    const auto length = QNLY_TRY(in.u16());
    {
        // Check the whole data is there before decoding any of it.
        MessageReader probe = in;
        (void)QNLY_TRY(probe.bytes(length));
    }
    rec.kind = QNLY_TRY(read_data(in, type, length));
    return rec;
}

}  // namespace

Result<std::vector<std::uint8_t>> build_service_query(std::string_view name) {
    std::vector<std::uint8_t> out;
    put_u16(out, 0);  // id
    put_u16(out, 0);  // flags: standard query, no recursion
    put_u16(out, 1);  // questions
    put_u16(out, 0);  // answers
    put_u16(out, 0);  // authority
    put_u16(out, 0);  // additional
    std::size_t from = 0;
    // The <= gives an empty name or a trailing dot one more round with an empty label, which is
    // then refused. After a normal last label, from is size + 1 and the loop stops.
    while (from <= name.size()) {
        // With no dot left, find returns npos, and min turns that into the end of the name.
        const std::size_t dot = std::min(name.find('.', from), name.size());
        const std::string_view label = name.substr(from, dot - from);
        // A length above 63 would set the top bits that mark pointers and other label types.
        if (label.empty() || label.size() > 63) return fail("invalid name: " + std::string(name));
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        from = dot + 1;
    }
    out.push_back(0);
    put_u16(out, kTypePtr);
    put_u16(out, kClassIn);  // unicast-response bit clear: answers come by multicast
    // Covers header, name and question: the query for kServiceType takes 12 + 21 + 4 = 37 bytes.
    if (out.size() > kMaxQuery) return fail("query too large");
    return out;
}

Result<std::optional<std::vector<Record>>> parse_datagram(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) return fail(std::string(kCut));
    MessageReader in(bytes);
    (void)QNLY_TRY(in.u16());  // id
    const auto flags = QNLY_TRY(in.u16());
    const auto questions = QNLY_TRY(in.u16());
    const auto answers = QNLY_TRY(in.u16());
    const auto authority = QNLY_TRY(in.u16());
    const auto additional = QNLY_TRY(in.u16());
    // A query's answers are what another host has cached (known answers), not
    // an announcement: only responses are read.
    if ((flags & kResponse) == 0) return std::optional<std::vector<Record>>{};

    // Questions are not kept, but their names vary in length and must be read to find the first
    // answer.
    for (std::uint16_t i = 0; i < questions; ++i) {
        (void)QNLY_TRY(in.name());
        (void)QNLY_TRY(in.u32());  // type and class
    }
    // Standard responders put the whole record set in the answer section,
    // others put SRV, TXT and A among the additional records: both count.
    std::vector<Record> out;
    // Every record takes at least 11 bytes: the counts cannot make us reserve more than the message holds.
    out.reserve(std::min<std::size_t>(std::size_t{answers} + additional, bytes.size() / 11));
    // Set by answer records only; a matching owner name among the additional records does not
    // count.
    bool ours = false;
    for (std::uint16_t i = 0; i < answers; ++i) {
        out.push_back(QNLY_TRY(read_record(in)));
        if (out.back().name == kServiceType) ours = true;
    }
    // Decoded and dropped just to reach the additional section, so a malformed authority record
    // still fails the datagram.
    for (std::uint16_t i = 0; i < authority; ++i) (void)QNLY_TRY(read_record(in));
    for (std::uint16_t i = 0; i < additional; ++i) out.push_back(QNLY_TRY(read_record(in)));
    // Tested after all sections are read, so a malformed message gives an error even when no
    // answer matches.
    if (!ours) return std::optional<std::vector<Record>>{};
    return std::optional<std::vector<Record>>(std::move(out));
}

}  // namespace qnly::mdns::listener
