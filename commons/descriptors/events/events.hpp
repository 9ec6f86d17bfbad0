// Events dictionaries: per language, the description of every hub event by
// group and code. The system only reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::descriptors::events {

struct EventDataDescriptor {
    std::uint32_t id = 0;
    std::string title;
    std::string desc;

    static const commons::json::Record<EventDataDescriptor>& json_record();
    friend bool operator==(const EventDataDescriptor&, const EventDataDescriptor&) = default;
};

struct EventDescriptor {
    std::uint32_t code = 0;
    std::string desc;
    std::optional<std::vector<EventDataDescriptor>> data;  // none when the file gives no "data"

    static const commons::json::Record<EventDescriptor>& json_record();
    friend bool operator==(const EventDescriptor&, const EventDescriptor&) = default;
};

struct EventGroupDescriptor {
    std::uint32_t group = 0;
    std::vector<EventDescriptor> events;

    static const commons::json::Record<EventGroupDescriptor>& json_record();
    friend bool operator==(const EventGroupDescriptor&, const EventGroupDescriptor&) = default;
};

struct EventsDictionary {
    std::string lang;
    std::vector<EventGroupDescriptor> groups;

    // The events-dictionary check: parse, schema, read.
    static commons::error::Result<EventsDictionary> try_from(std::string_view text);

    static const commons::json::Record<EventsDictionary>& json_record();
    friend bool operator==(const EventsDictionary&, const EventsDictionary&) = default;
};

// The events dictionary's schema, parsed once per process.
const commons::json::Value& JSON_SCHEMA();

std::string debug_text(const EventDataDescriptor& d);
std::string debug_text(const EventDescriptor& d);
std::string debug_text(const EventGroupDescriptor& d);
std::string debug_text(const EventsDictionary& d);

}  // namespace commons::descriptors::events
