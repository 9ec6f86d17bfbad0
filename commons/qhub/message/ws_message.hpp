// One message the hub pushes over its WebSocket, read from one text frame.
// Reading is pure: no state, no partial message, never a crash or unbounded
// recursion on hostile text; what to do with a failed frame is the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

#include "commons/events/event.hpp"
#include "commons/qhub/mbed/module.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::qhub {

struct WsMessage {
    // Tags in index order; the unknown-tag error lists them in this order.
    static constexpr std::array<std::string_view, 5> tags{"h", "e", "r", "c", "a"};

    std::variant<mbed::module::MbedModule,              // "h"
                 commons::events::Event,                // "e"
                 mbed::module::MbedRegistryUpdate,      // "r"
                 mbed::module::MbedConfigUpdate,        // "c"
                 mbed::module::MbedRegisterNameUpdate>  // "a"
        content;

    std::string_view tag() const { return tags[content.index()]; }

    // {"t": tag, "v": record} in either order with other keys skipped, or
    // [tag, record]; JSON white space around it and nothing else. Errors are
    // the record kit's texts with line and column.
    static commons::error::Result<WsMessage> from_text(std::string_view frame);
};

}  // namespace commons::qhub
