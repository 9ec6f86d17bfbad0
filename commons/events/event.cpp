// Field tables and value readers of the event records.
#include "commons/events/event.hpp"

#include "commons/text/parse_int.hpp"

namespace commons::events {

namespace json = commons::json;

// Takes a signed 32-bit number so that a negative one also ends here, with the same message as 3
// or above.
commons::error::Result<EventSeverity> severity_from(std::int32_t number) {
    switch (number) {
        case 0: return EventSeverity::Error;
        case 1: return EventSeverity::Warn;
        case 2: return EventSeverity::Info;
        default: return commons::error::fail("error");
    }
}

std::string_view severity_text(EventSeverity severity) {
    switch (severity) {
        case EventSeverity::Error: return "error";
        case EventSeverity::Warn: return "warn";
        case EventSeverity::Info: return "info";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. The switch has
    // no default, so a compiler can warn when a new severity lacks a case.
    return "error";
}

commons::error::Result<EventDataValue> EventDataValue::from_text(std::string_view text) {
    auto parsed = commons::text::parse_int<std::int64_t>(text);
    if (!parsed) return commons::error::fail(std::string(parsed.error().text()));
    return EventDataValue{*parsed};
}

// Built on the first call and shared from then on; the local static makes that first call
// thread-safe. The field order is part of the format: a key may also come as an array, and [2,3,7]
// is read as s 2 (info), g 3, c 7.
const json::Record<EventKey>& EventKey::json_record() {
    static const json::Record<EventKey> record("EventKey", {
                                                               json::field("s", &EventKey::s),
                                                               json::field("g", &EventKey::g),
                                                               json::field("c", &EventKey::c),
                                                           });
    return record;
}

const json::Record<EventData>& EventData::json_record() {
    static const json::Record<EventData> record("EventData", {
                                                                 json::field("n", &EventData::n),
                                                                 json::field("v", &EventData::v),
                                                             });
    return record;
}

// The array form follows this order too: t, k, c, m, d. Being optional, d may be left out of the
// object.
const json::Record<Event>& Event::json_record() {
    static const json::Record<Event> record("Event", {
                                                         json::field("t", &Event::t),
                                                         json::field("k", &Event::k),
                                                         json::field("c", &Event::c),
                                                         json::field("m", &Event::m),
                                                         json::field("d", &Event::d),
                                                     });
    return record;
}

commons::error::Result<std::vector<Event>> read_events(std::string_view text) {
    return json::read_text<std::vector<Event>>(text);
}

}  // namespace commons::events

namespace commons::json {

namespace ev = commons::events;

Result<ev::EventSeverity> Reader<ev::EventSeverity>::read(const Value& v, const Context& c) {
    auto number = Reader<std::int32_t>::read(v, c);
    if (!number) return std::unexpected(std::move(number).error());
    auto severity = ev::severity_from(*number);
    if (!severity) return std::unexpected(custom(v, c, severity.error().message()));
    return *severity;
}

void Debug<ev::EventSeverity>::append(std::string& out, const ev::EventSeverity& s) {
    out += ev::severity_text(s);
}

// Works in the same two steps as the severity: a JSON 5 stops at the string reader, the text "5.0"
// at from_text.
Result<ev::EventDataValue> Reader<ev::EventDataValue>::read(const Value& v, const Context& c) {
    auto text = Reader<std::string>::read(v, c);
    if (!text) return std::unexpected(std::move(text).error());
    auto value = ev::EventDataValue::from_text(*text);
    if (!value) return std::unexpected(custom(v, c, value.error().message()));
    return *value;
}

}  // namespace commons::json
