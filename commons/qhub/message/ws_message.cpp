// The frame reader walks the outer value itself so that keys other than "t"
// and "v" are passed over without being built; the content is built once, as
// a tree with the frame's positions, and read by its record's table as soon
// as the tag is known (at once when the tag comes first).
#include "commons/qhub/message/ws_message.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commons/json/record.hpp"
#include "commons/json/value.hpp"

namespace commons::qhub {

namespace {

namespace json = commons::json;
using commons::error::InternalError;
using commons::error::Result;

// Shared by the refusals of bare scalars and of short arrays, so both name the expected form in
// the same words.
constexpr std::string_view kExpected = "adjacently tagged enum WsMessage";
const json::Context kText(json::Origin::Text);

// The record type alone selects the variant's alternative, so the alternatives must stay distinct
// types. A failed read passes on the record's own error.
template <class T>
Result<WsMessage> as_message(const json::Value& content) {
    auto record = json::Reader<T>::read(content, kText);
    if (!record) return std::unexpected(std::move(record).error());
    return WsMessage{std::move(*record)};
}

// The case numbers must follow the order of WsMessage::tags and of the variant: "c" is index 3 in
// both and reads an MbedConfigUpdate here. The default serves index 4, so a further tag needs its
// own case or it would be read as a name update.
Result<WsMessage> read_content(std::size_t tag, const json::Value& content) {
    namespace m = mbed::module;
    switch (tag) {
        case 0: return as_message<m::MbedModule>(content);
        case 1: return as_message<commons::events::Event>(content);
        case 2: return as_message<m::MbedRegistryUpdate>(content);
        case 3: return as_message<m::MbedConfigUpdate>(content);
        default: return as_message<m::MbedRegisterNameUpdate>(content);
    }
}

// Holds one cursor that only moves forward, so an instance reads a single frame. Each step tests
// for the end of the text before it peeks at a character.
class FrameReader {
  public:
    explicit FrameReader(std::string_view text) : cur_(text) {}

    // Chooses the form by the first character after white space. The record is already complete
    // when the trailing text is checked, but anything other than white space there still turns the
    // result into an error.
    Result<WsMessage> frame() {
        cur_.skip_ws();
        if (cur_.at_end()) return fail_end("EOF while parsing a value");
        Result<WsMessage> message = cur_.peek() == '{' ? object() : cur_.peek() == '[' ? array() : scalar();
        if (!message) return message;
        cur_.skip_ws();
        if (!cur_.at_end()) return fail_here("trailing characters");
        return message;
    }

  private:
    // Reports the next unread character: in {"t":"h" "v":{}} that is the quote at column 10.
    // fail_end is for text that stops too early and reports where it ends.
    std::unexpected<InternalError> fail_here(std::string_view what) const {
        return std::unexpected(cur_.error_here(what));
    }
    std::unexpected<InternalError> fail_end(std::string_view what) const {
        return std::unexpected(cur_.error_at_end(what));
    }
    static std::unexpected<InternalError> fail(InternalError e) { return std::unexpected(std::move(e)); }

    // Any other JSON value: read whole (it may be malformed), then refused.
    Result<WsMessage> scalar() {
        // Parsing first means that malformed text gets its syntax error, and only a well-formed
        // value is refused for its type. The argument is the nesting depth, 0 here and 1 for
        // values inside the frame's object or array.
        auto v = cur_.value(0);
        if (!v) return fail(std::move(v).error());
        return fail(json::invalid_type(*v, kText, kExpected));
    }

    // "t" as a string or as {"tag": null}.
    Result<std::size_t> tag_of(const json::Value& v) const {
        return json::detail::read_variant_index(v, kText, WsMessage::tags);
    }

    // object -> '{' [ member { ',' member } ] '}'   member -> string ':' value
    Result<WsMessage> object() {
        cur_.take();
        // Three states matter: no tag yet, content held while waiting for the tag, and a finished
        // message. Whichever of "t" and "v" comes second triggers the reading, so with both seen
        // the message is set.
        std::optional<std::size_t> tag;
        std::optional<json::Value> held;  // content that came before the tag
        std::optional<WsMessage> message;
        bool content_seen = false;
        cur_.skip_ws();
        if (cur_.at_end()) return fail_end("EOF while parsing an object");
        if (cur_.peek() == '}') {
            cur_.take();
        } else {
            while (true) {
                if (cur_.at_end()) return fail_end("EOF while parsing an object");
                if (cur_.peek() != '"') return fail_here("key must be a string");
                auto key = cur_.string();
                if (!key) return fail(std::move(key).error());
                // Kept because the cursor moves on to the colon and beyond before a repeated key
                // is reported.
                const json::Position key_end = cur_.last();
                cur_.skip_ws();
                if (cur_.at_end()) return fail_end("EOF while parsing an object");
                if (cur_.peek() != ':') return fail_here("expected `:`");
                cur_.take();
                cur_.skip_ws();
                if (*key == "t") {
                    // Tested before the value is parsed, so a repeated key is reported even when
                    // its second value is malformed.
                    if (tag) return fail(kText.error("duplicate field `t`", key_end));
                    auto v = cur_.value(1);
                    if (!v) return fail(std::move(v).error());
                    auto index = tag_of(*v);
                    if (!index) return fail(std::move(index).error());
                    tag = *index;
                    // The content was waiting for this tag. Its tree keeps the frame's positions,
                    // so errors still point into the content, and it is released as soon as the
                    // record is read.
                    if (held) {
                        auto read = read_content(*tag, *held);
                        if (!read) return read;
                        message = std::move(*read);
                        held.reset();
                    }
                } else if (*key == "v") {
                    if (content_seen) return fail(kText.error("duplicate field `v`", key_end));
                    // A separate flag is needed because held stays empty when the tag came first
                    // and is cleared once the tag arrives; a second "v" must be refused in both
                    // cases.
                    content_seen = true;
                    auto v = cur_.value(1);
                    if (!v) return fail(std::move(v).error());
                    if (tag) {
                        auto read = read_content(*tag, *v);
                        if (!read) return read;
                        message = std::move(*read);
                    } else {
                        held = std::move(*v);
                    }
                } else if (auto skipped = cur_.skip(1); !skipped) {
                    // Skipped values are still checked for syntax and depth: {"x":[1,}] fails at
                    // column 9 although "x" is not used.
                    return fail(std::move(skipped).error());
                }
                cur_.skip_ws();
                if (cur_.at_end()) return fail_end("EOF while parsing an object");
                if (cur_.peek() == '}') {
                    cur_.take();
                    break;
                }
                if (cur_.peek() != ',') return fail_here("expected `,` or `}`");
                cur_.take();
                cur_.skip_ws();
                // A closing brace right after a comma gets its own error. If the text ends here
                // instead, the test at the top of the loop reports it.
                if (!cur_.at_end() && cur_.peek() == '}') return fail_here("trailing comma");
            }
        }
        // The tag is checked first, so {} reports the missing "t" and not "v".
        if (!tag) return fail(kText.error("missing field `t`", cur_.last()));
        if (!content_seen) return fail(kText.error("missing field `v`", cur_.last()));
        // Set by now: a tag and content were both seen, and a failed read would have returned
        // earlier.
        return std::move(*message);
    }

    // Called just after the closing bracket was taken, so the position is that bracket: column 2
    // for [] and column 5 for ["e"].
    std::unexpected<InternalError> too_short(std::size_t length) const {
        return fail(
            kText.error(fmt::format("invalid length {}, expected {}", length, kExpected), cur_.last()));
    }

    // array -> '[' tag ',' record ']'
    Result<WsMessage> array() {
        cur_.take();
        cur_.skip_ws();
        if (cur_.at_end()) return fail_end("EOF while parsing a list");
        if (cur_.peek() == ']') {
            cur_.take();
            return too_short(0);
        }
        auto first = cur_.value(1);
        if (!first) return fail(std::move(first).error());
        // Only the plain string names a tag here, never the one-key map.
        if (first->kind() != json::Kind::String)
            return fail(json::invalid_type(*first, kText, "variant identifier"));
        // The tag is settled before the content is parsed, so ["H",{}] fails at column 4 whatever
        // follows it.
        auto tag = tag_of(*first);
        if (!tag) return fail(std::move(tag).error());
        cur_.skip_ws();
        if (cur_.at_end()) return fail_end("EOF while parsing a list");
        if (cur_.peek() == ']') {
            cur_.take();
            return too_short(1);
        }
        if (cur_.peek() != ',') return fail_here("expected `,` or `]`");
        cur_.take();
        cur_.skip_ws();
        if (cur_.at_end()) return fail_end("EOF while parsing a value");
        if (cur_.peek() == ']') return fail_here("trailing comma");
        auto content = cur_.value(1);
        if (!content) return fail(std::move(content).error());
        // The record is read before the closing bracket is looked for, so a bad record is reported
        // ahead of a missing bracket or an extra element.
        auto message = read_content(*tag, *content);
        if (!message) return message;
        cur_.skip_ws();
        if (cur_.at_end()) return fail_end("EOF while parsing a list");
        if (cur_.peek() == ']') {
            cur_.take();
            return message;
        }
        // No third element is accepted, so what follows only decides the error: a bracket after
        // the comma is a trailing comma, other text is trailing characters. Both point at the
        // character after the comma.
        if (cur_.peek() != ',') return fail_here("expected `,` or `]`");
        cur_.take();
        cur_.skip_ws();
        if (cur_.at_end()) return fail_end("EOF while parsing a value");
        if (cur_.peek() == ']') return fail_here("trailing comma");
        return fail_here("trailing characters");
    }

    json::Cursor cur_;
};

}  // namespace

// Each call builds its own reader, so calls share no cursor and a failed frame does not affect the
// next.
Result<WsMessage> WsMessage::from_text(std::string_view frame) { return FrameReader(frame).frame(); }

}  // namespace commons::qhub
