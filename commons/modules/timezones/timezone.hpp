// The hub's time-zone record; the service that caches them comes later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::modules::timezones {

struct Timezone {
    std::uint32_t id = 0;
    std::string name;
    static const commons::json::Record<Timezone>& json_record();
    friend bool operator==(const Timezone&, const Timezone&) = default;
};

// A whole answer body; one bad record fails the list.
commons::error::Result<std::vector<Timezone>> read_timezones(std::string_view body);

}  // namespace commons::modules::timezones
