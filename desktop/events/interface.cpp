/*
 * Answers the request for all incidents in three steps: fetch the hub's events over REST, pass
 * them to the incident task with a one-shot reply, and wait for the list it sends back. That list
 * is the task's own, so it can also hold live incidents that were not among the fetched events.
 */
#include "desktop/events/interface.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "commons/concurrency/oneshot.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/rest/modules.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::events::interface {

using commons::error::Error;

UiResult<descriptor::IncidentList> events_get_all(const qnly::session::Session& session,
                                                  const descriptor::EventsRepository& repository,
                                                  std::string_view /*lang*/) {
    QLOG_DEBUG(kLogTarget, "events:get_all");
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    auto events = commons::qhub::rest::send(std::move(*call), commons::qhub::rest::get_events);
    if (!events) return std::unexpected(std::move(events).error());

    auto [reply, answer] = commons::concurrency::oneshot<descriptor::IncidentList>();
    if (!repository.sender().send(descriptor::EventsControl::batch(std::move(*events), std::move(reply)))) {
        QLOG_ERROR(kLogTarget, "Events error: {}", kChannelClosed);
        return std::unexpected(Error::other(std::string(kRetrieveFailed)));
    }
    // Blocks the calling thread until the task replies; it fails when the reply sender is dropped
    // unused, as when the task stops first.
    auto incidents = answer.recv();
    if (!incidents) return std::unexpected(Error::other(std::string(kChannelClosed)));
    return std::move(*incidents);
}

}  // namespace qnly::events::interface
