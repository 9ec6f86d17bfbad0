// The incident service: the events dictionaries and the incident list of the
// current hub connection, both owned by one task that takes its orders over
// the control channel. Nothing else touches them, so they need no lock; the
// task never emits once the repository is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/descriptors/events/events.hpp"
#include "commons/events/event.hpp"
#include "commons/library/shared_config.hpp"
#include "commons/result/internal_error.hpp"
#include "desktop/context/app_handle.hpp"
#include "desktop/events/control/events_control.hpp"

namespace qnly::events::descriptor {

inline constexpr std::string_view kLogTarget = "qnly::events::descriptor";
inline constexpr std::string_view kIncidentEvent = "incident";
inline constexpr std::string_view kUnknown = "unknown";
// What a time that names no calendar date is shown as.
inline constexpr std::string_view kEpochDate = "1970-01-01T00:00:00Z";
// A chatty hub must not grow the list for as long as the connection lasts.
inline constexpr std::size_t kMaxIncidents = 10'000;

// Language code -> its dictionary.
using Dictionaries = std::map<std::string, commons::descriptors::events::EventsDictionary>;

// Reads every regular file of the events directory in listing order into
// `dictionaries`, each under its own "lang" (a later file of one language
// replaces an earlier one). Fails only when the directory cannot be listed;
// a file that does not parse is logged and skipped.
commons::error::Result<void> refresh_descriptions(const commons::config::SharedConfig& config,
                                                  Dictionaries& dictionaries);

// "pl-PL" -> "pl"; no locale: the language of "en-US".
std::string language_of(std::optional<std::string_view> locale);

// Seconds since the epoch as a local RFC 3339 date with the offset in force
// then ("Z" at offset 0); kEpochDate when it names no four-digit-year date.
std::string local_date(std::uint64_t seconds);

// The label comes from the module registry (its read lock only for the
// lookup); the description from the language's dictionary, or "en" when
// there is none for the language. Never fails.
Incident convert_event(const commons::events::Event& event, const Dictionaries& dictionaries,
                       std::string_view language);

class EventsRepository {
  public:
    EventsRepository(qnly::context::AppHandle& app, EventsSender control,
                     std::shared_ptr<commons::config::SharedConfig> config);
    // Drops the repository's sender and stops the task, waiting a bounded
    // while for it; no "incident" is emitted after it returns.
    ~EventsRepository();
    EventsRepository(const EventsRepository&) = delete;
    EventsRepository& operator=(const EventsRepository&) = delete;

    // Loads the dictionaries and starts the incident task on a blocking
    // thread of `runtime`. On failure starts nothing and drops `control`.
    static commons::error::Result<void> init(EventsRepository& repository, EventsReceiver control,
                                             commons::concurrency::ThreadPool& runtime);

    // A new sender of control messages; a closed one once the repository stops.
    EventsSender sender() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;  // with the task
    std::optional<EventsSender> control_;
    std::shared_ptr<commons::config::SharedConfig> config_;
    std::optional<commons::concurrency::JoinHandle<void>> task_;
};

}  // namespace qnly::events::descriptor
