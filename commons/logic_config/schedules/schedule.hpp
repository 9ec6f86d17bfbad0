// The hub's schedule records: written back whole on an update, so every key
// is always written ("m" and "e" as arrays even when empty) except an entry's
// "i", which new entries do not have yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic_config::schedules {

struct ScheduleEntry {
    std::optional<std::uint32_t> id;  // absent or null: none; written only when present
    std::uint8_t mode = 0;
    std::uint32_t start = 0;  // second of the local day, included
    std::uint32_t end = 0;    // excluded
    bool activation_required = false;
    std::uint32_t entry_type = 0;
    std::int32_t value = 0;
    static const commons::json::Record<ScheduleEntry>& json_record();
    friend bool operator==(const ScheduleEntry&, const ScheduleEntry&) = default;
};

struct Schedule {
    std::uint8_t id = 0;
    std::uint8_t type = 0;  // 0 climate, 1 on/off
    std::string name;
    std::int32_t default_value = 0;
    std::vector<std::uint8_t> modes;  // in priority order
    std::vector<ScheduleEntry> entries;
    static const commons::json::Record<Schedule>& json_record();
    friend bool operator==(const Schedule&, const Schedule&) = default;
};

// A whole answer body; one bad schedule or entry fails the list.
commons::error::Result<std::vector<Schedule>> read_schedules(std::string_view body);

}  // namespace commons::logic_config::schedules
