// What the incident task is told over its control channel, and the incident
// records it answers with. Senders clone one `EventsSender`; the task ends
// once the last sender is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commons/concurrency/channel.hpp"
#include "commons/concurrency/oneshot.hpp"
#include "commons/events/event.hpp"
#include "commons/json/record.hpp"

namespace qnly::events::descriptor {

struct IncidentData {
    std::string title;
    std::string description;
    std::int64_t value = 0;
    static const commons::json::Record<IncidentData>& json_record();
    friend bool operator==(const IncidentData&, const IncidentData&) = default;
};

// An event as the UI shows it: the module by label, the description from the
// events dictionary, the time as a local RFC 3339 date.
struct Incident {
    std::string date;
    std::string severity;
    std::string module;
    std::string description;
    std::uint32_t counter = 0;
    std::optional<std::vector<IncidentData>> data;  // none: "data" left out
    static const commons::json::Record<Incident>& json_record();
    friend bool operator==(const Incident&, const Incident&) = default;
};

using IncidentList = std::vector<Incident>;

struct EventsControl {
    // Empties the incident list: a new hub connection starts.
    struct Clear {};
    // The hub's stored events: the first batch of a connection becomes the
    // head of the list, later ones change nothing. The reply gets the whole
    // list either way.
    struct Batch {
        std::vector<commons::events::Event> events;
        commons::concurrency::OneshotSender<IncidentList> reply;
    };
    // One live event: converted, appended and emitted as "incident".
    struct Single {
        commons::events::Event event;
    };

    std::variant<Clear, Batch, Single> message;

    static EventsControl clear() { return {Clear{}}; }
    static EventsControl batch(std::vector<commons::events::Event> events,
                               commons::concurrency::OneshotSender<IncidentList> reply) {
        return {Batch{std::move(events), std::move(reply)}};
    }
    static EventsControl single(commons::events::Event event) { return {Single{std::move(event)}}; }
};

using EventsSender = commons::concurrency::Sender<EventsControl>;
using EventsReceiver = commons::concurrency::Receiver<EventsControl>;

// The unbounded control channel of the incident task.
inline std::pair<EventsSender, EventsReceiver> events_channel() {
    return commons::concurrency::unbounded_channel<EventsControl>();
}

}  // namespace qnly::events::descriptor
