// The hub's event records, as the event list answer and the WebSocket's "e"
// messages carry them. Read only: the application never writes an event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/modules/model/module_id.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::events {

enum class EventSeverity : std::uint8_t { Error = 0, Warn = 1, Info = 2 };

// 0, 1, 2; any other number fails with the message "error".
commons::error::Result<EventSeverity> severity_from(std::int32_t number);
// "error", "warn", "info"
std::string_view severity_text(EventSeverity severity);

// A signed 64-bit number that the hub sends as decimal text ("-12").
struct EventDataValue {
    std::int64_t value = 0;
    // The standard decimal parse; its failure text is the integer parser's.
    static commons::error::Result<EventDataValue> from_text(std::string_view text);
    friend bool operator==(const EventDataValue&, const EventDataValue&) = default;
};

struct EventKey {
    EventSeverity s = EventSeverity::Error;
    std::uint32_t g = 0;  // group in the events dictionary
    std::uint32_t c = 0;  // code within the group
    static const commons::json::Record<EventKey>& json_record();
    friend bool operator==(const EventKey&, const EventKey&) = default;
};

struct EventData {
    std::uint32_t n = 0;  // which data item of the dictionary's event
    EventDataValue v;
    static const commons::json::Record<EventData>& json_record();
    friend bool operator==(const EventData&, const EventData&) = default;
};

struct Event {
    std::uint64_t t = 0;  // Unix seconds
    EventKey k;
    std::uint32_t c = 0;  // the hub's counter
    commons::modules::model::ModuleId m;
    std::optional<std::vector<EventData>> d;  // absent or null: no data
    static const commons::json::Record<Event>& json_record();
    friend bool operator==(const Event&, const Event&) = default;
};

// A whole answer body: one JSON array of events; one bad event fails it all.
commons::error::Result<std::vector<Event>> read_events(std::string_view text);

}  // namespace commons::events

namespace commons::json {

// A JSON integer that fits i32, then the severity conversion.
template <>
struct Reader<commons::events::EventSeverity> {
    static Result<commons::events::EventSeverity> read(const Value& v, const Context& c);
};
template <>
struct Debug<commons::events::EventSeverity> {
    static void append(std::string& out, const commons::events::EventSeverity& s);
};

// Only a JSON string holding the decimal text; a JSON number is refused.
template <>
struct Reader<commons::events::EventDataValue> {
    static Result<commons::events::EventDataValue> read(const Value& v, const Context& c);
};
template <>
struct Debug<commons::events::EventDataValue> {
    static void append(std::string& out, const commons::events::EventDataValue& v) {
        out += std::to_string(v.value);
    }
};

}  // namespace commons::json
