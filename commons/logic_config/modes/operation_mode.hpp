// The hub's operation mode record; the service that caches them comes later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logic_config::modes {

struct OperationMode {
    std::uint8_t id = 0;
    std::string name;
    static const commons::json::Record<OperationMode>& json_record();
    friend bool operator==(const OperationMode&, const OperationMode&) = default;
};

// A whole answer body; one bad record fails the list.
commons::error::Result<std::vector<OperationMode>> read_operation_modes(std::string_view body);

}  // namespace commons::logic_config::modes
