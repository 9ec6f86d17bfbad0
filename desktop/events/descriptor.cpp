/*
 * Turns hub events into incidents for the UI and keeps a bounded list of them for one connection.
 * init loads the dictionaries and starts a task that handles Clear, Batch and Single messages one
 * after another. Live events are emitted at once, but wait in early_ for their place in the list
 * until the first batch brings the stored ones. The repository and the task share one Shared
 * block, through which the destructor cuts off emitting and asks the task to stop.
 */
#include "desktop/events/descriptor.hpp"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "commons/logger/log.hpp"
#include "commons/text/utf8.hpp"
#include "desktop/context/os_locale.hpp"
#include "desktop/modules/service/module_service.hpp"

namespace qnly::events::descriptor {

namespace fs = std::filesystem;
using commons::descriptors::events::EventsDictionary;
using commons::events::Event;

// How long the repository waits for its task when it goes, and how often the
// task looks whether the repository is gone while senders remain.
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr auto kStopPoll = std::chrono::milliseconds(100);

// Lock order: Shared::mutex, then whatever the app handle's emit takes.
struct EventsRepository::Shared {
    std::mutex mutex;                         // guards app
    qnly::context::AppHandle* app = nullptr;  // null once the repository is gone
    // Atomic because the task reads it without taking the mutex.
    std::atomic<bool> stopping{false};
};

namespace {

// Gives the whole file, or nullopt when it cannot be opened, a read fails or the bytes are not
// valid UTF-8. The caller skips such a file without a log line.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !commons::text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

class IncidentTask {
  public:
    IncidentTask(std::shared_ptr<EventsRepository::Shared> shared, Dictionaries dictionaries,
                 std::string language)
        : shared_(std::move(shared)),
          dictionaries_(std::move(dictionaries)),
          language_(std::move(language)) {}

    // Waits in slices of kStopPoll, so that a sender still held elsewhere cannot keep the task
    // alive: when no message comes, the loop goes round and reads stopping again.
    void run(EventsReceiver& control) {
        while (!shared_->stopping.load()) {
            auto message = control.recv_for(kStopPoll);
            if (!message) {
                if (message.error() == commons::concurrency::RecvError::Timeout) continue;
                return;  // every sender is gone
            }
            // The stop may have come during the wait; the message just received is then dropped
            // unhandled, with any reply sender in it.
            if (shared_->stopping.load()) return;
            // The overload of handle is picked by the message's type, so a new alternative in
            // EventsControl does not compile until it has one.
            std::visit([this](auto& m) { handle(m); }, message->message);
        }
    }

  private:
    void handle(EventsControl::Clear&) {
        incidents_.clear();
        // Left in place, live events of the previous connection would be appended behind the new
        // hub's list at its first batch.
        early_.clear();
        hub_listed_ = false;
        bound_reported_ = false;
    }

    // The first batch of a connection puts the hub's stored events ahead of
    // the live ones that came before it; a live event the hub already lists
    // is shown once. Later batches answer the list as it stands.
    void handle(EventsControl::Batch& batch) {
        // With stored events A and B and early live events B and C, the list becomes A, B, C.
        if (!hub_listed_) {
            hub_listed_ = true;
            std::set<EventIdentity> stored;
            for (const Event& event : batch.events) {
                stored.insert(identity(event));
                append(convert_event(event, dictionaries_, language_));
            }
            // Only early events are checked against the stored ones; equal events within the batch
            // itself get an entry each.
            for (LiveIncident& live : early_)
                if (!stored.contains(identity(live.source))) append(std::move(live.incident));
            early_.clear();
        }
        // The reply takes a copy, as later live events are still appended to the list kept here.
        IncidentList copy(incidents_.begin(), incidents_.end());
        if (!batch.reply.send(std::move(copy)))
            QLOG_ERROR(kLogTarget, "failed to push events to the frontend");
    }

    void handle(EventsControl::Single& single) {
        // Converted once, so that the list and the emitted event show the same label and date.
        Incident incident = convert_event(single.event, dictionaries_, language_);
        if (hub_listed_) {
            append(incident);
        } else {
            // Kept beside its event until the hub's list comes: the incident
            // has no key, and its module label may change meanwhile.
            push_bounded(early_, LiveIncident{single.event, incident});
        }
        emit(std::move(incident));
    }

    // What tells one stored event from another: an incident's data is not
    // part of it.
    using EventIdentity = std::tuple<std::uint64_t, commons::events::EventSeverity, std::uint32_t,
                                     std::uint32_t, std::uint32_t, std::string>;
    // Two events of the same second, key and module stay apart when their counters differ, say 2
    // and 3.
    static EventIdentity identity(const Event& event) {
        return {event.t, event.k.s, event.k.g, event.k.c, event.c, event.m.as_str()};
    }

    struct LiveIncident {
        Event source;
        Incident incident;
    };

    void append(Incident incident) { push_bounded(incidents_, std::move(incident)); }

    // Keeps a list at kMaxIncidents entries at most: the 10001st push drops entry 1 and leaves 2
    // to 10001. Both lists share bound_reported_, so once early_ has overflowed, an overflow of
    // incidents_ stays silent until the next Clear.
    template <class T>
    void push_bounded(std::deque<T>& list, T item) {
        if (list.size() >= kMaxIncidents) {
            if (!bound_reported_) {
                QLOG_WARN(kLogTarget, "incident list holds {} incidents: dropping the oldest", kMaxIncidents);
                bound_reported_ = true;
            }
            list.pop_front();
        }
        list.push_back(std::move(item));
    }

    void emit(Incident incident) {
        // Held through the emit itself: the destructor needs this mutex to null app, so it waits
        // for an emit under way, and a later one finds null.
        std::lock_guard lock(shared_->mutex);
        if (shared_->app == nullptr) return;
        // Let out of here, the exception would leave run and end the task over a single incident.
        try {
            shared_->app->emit(kIncidentEvent, commons::json::write(incident));
        } catch (const std::exception& e) {
            QLOG_ERROR(kLogTarget, "failed to push an event to the frontend: {}", e.what());
        }
    }

    std::shared_ptr<EventsRepository::Shared> shared_;
    // Set when the task is built, like language_: a descriptor file or locale changed later has no
    // effect on a running task.
    const Dictionaries dictionaries_;
    const std::string language_;
    std::deque<Incident> incidents_;
    std::deque<LiveIncident> early_;  // live before the hub's list of this connection
    bool hub_listed_ = false;         // the connection's first batch is in
    bool bound_reported_ = false;     // one warning per connection
};

// Returns a pointer into the given dictionary, valid only as long as that is neither changed nor
// destroyed, or null when the group or the code is not there.
const commons::descriptors::events::EventDescriptor* find_entry(const EventsDictionary& dictionary,
                                                                const commons::events::EventKey& key) {
    for (const auto& group : dictionary.groups) {
        if (group.group != key.g) continue;
        // Only the first group of that number is searched.
        for (const auto& entry : group.events)
            if (entry.code == key.c) return &entry;
        return nullptr;
    }
    return nullptr;
}

// Falls back by dictionary and not by entry: when the Polish one exists but lacks a code, the
// English one is not asked.
const EventsDictionary* find_dictionary(const Dictionaries& dictionaries, std::string_view language) {
    if (auto it = dictionaries.find(std::string(language)); it != dictionaries.end()) return &it->second;
    if (auto it = dictionaries.find("en"); it != dictionaries.end()) return &it->second;
    return nullptr;
}

}  // namespace

commons::error::Result<void> refresh_descriptions(const commons::config::SharedConfig& config,
                                                  Dictionaries& dictionaries) {
    fs::path dir;
    {
        // Held only to copy the path out, so that the file reading below does not keep writers of
        // the config waiting.
        std::shared_lock lock(config.lock);
        dir = config.config.get_events_dir();
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return commons::error::fail(ec.message());
    // increment reports a failed step through ec, where ++ would throw. Dictionaries stored up to
    // then are kept and the result is still a success.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;  // an unreadable entry ends the listing, not the loading
        std::error_code type_ec;
        // An entry whose type cannot be determined counts as not regular and is passed over.
        if (!it->is_regular_file(type_ec)) continue;
        auto text = read_text(it->path());
        if (!text) continue;
        auto dictionary = EventsDictionary::try_from(*text);
        if (!dictionary) {
            QLOG_ERROR(kLogTarget, "failed to load events descriptor: {}", dictionary.error().message());
            continue;
        }
        QLOG_DEBUG(kLogTarget, "events descriptor loaded: {}",
                   commons::descriptors::events::debug_text(*dictionary));
        // A separate copy, so that the key does not depend on the dictionary that the next
        // statement moves from.
        std::string lang = dictionary->lang;
        dictionaries.insert_or_assign(std::move(lang), std::move(*dictionary));
    }
    return {};
}

std::string language_of(std::optional<std::string_view> locale) {
    const std::string_view text = locale ? *locale : std::string_view("en-US");
    // Without a dash find returns npos and substr takes the whole text: "de" stays "de", while
    // "zh-Hant-TW" gives "zh".
    return std::string(text.substr(0, text.find('-')));
}

std::string local_date(std::uint64_t seconds) {
    // Checked before the cast, which could turn such a value into a negative time and so into a
    // date before 1970.
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<time_t>::max()))
        return std::string(kEpochDate);
    const time_t at = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&at, &local) == nullptr) return std::string(kEpochDate);
    // tm_year counts from 1900. Widening before the addition keeps a year near the top of int from
    // overflowing.
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < 0 || year > 9999) return std::string(kEpochDate);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::string out(text);
    const long offset_minutes = local.tm_gmtoff / 60;
    if (offset_minutes == 0) return out + "Z";
    // The sign is printed once and the parts are split from the magnitude: an offset of -12600
    // seconds is -210 minutes, so 210 / 60 and 210 % 60 give -03:30. Dividing -210 itself would
    // put a minus on both parts.
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return out + text;
}

Incident convert_event(const Event& event, const Dictionaries& dictionaries, std::string_view language) {
    Incident incident;
    auto label = qnly::modules::service::MODULES_SERVICE->read_registry(
        [&](const qnly::modules::state::ModuleRepository& registry) {
            return registry.get_module_label(event.m);
        });
    // A module without a label, or one the registry does not know, is shown by its id.
    incident.module = label ? std::move(*label) : event.m.as_str();

    const EventsDictionary* dictionary = find_dictionary(dictionaries, language);
    const auto* entry = dictionary ? find_entry(*dictionary, event.k) : nullptr;

    incident.date = local_date(event.t);
    incident.severity = std::string(commons::events::severity_text(event.k.s));
    incident.counter = event.c;
    incident.description = entry ? entry->desc : std::string(kUnknown);
    // Data needs both lists, as the event has only ids and values and the entry has the titles.
    // emplace comes before the loop, so an empty event list still gives an empty array.
    if (event.d && entry && entry->data) {
        auto& data = incident.data.emplace();
        for (const auto& item : *event.d) {
            // Items keep the event's order, an id the entry does not list is dropped, and the
            // first of several equal ids wins. Event ids 1 and 9 against known ids 1 and 2 leave
            // one item.
            for (const auto& known : *entry->data) {
                if (known.id != item.n) continue;
                data.push_back(IncidentData{known.title, known.desc, item.v.value});
                break;
            }
        }
    }
    return incident;
}

EventsRepository::EventsRepository(qnly::context::AppHandle& app, EventsSender control,
                                   std::shared_ptr<commons::config::SharedConfig> config)
    : shared_(std::make_shared<Shared>()), control_(std::move(control)), config_(std::move(config)) {
    // Kept as a plain pointer, so the app handle must outlive the repository.
    shared_->app = &app;
}

EventsRepository::~EventsRepository() {
    {
        // Comes before the stop and the wait, so that even a task that outlasts kStopWait emits
        // nothing more.
        std::lock_guard lock(shared_->mutex);
        shared_->app = nullptr;
    }
    shared_->stopping.store(true);
    // Released before the join: if this was the last sender, the waiting task sees the channel
    // close and need not run out its poll.
    control_.reset();
    // task_ is empty when init was not called or failed. A task that is still running holds its
    // own reference to Shared.
    if (task_ && !task_->join_for(kStopWait))
        QLOG_WARN(kLogTarget, "incident task still running after {} s", kStopWait.count());
}

commons::error::Result<void> EventsRepository::init(EventsRepository& repository, EventsReceiver control,
                                                    commons::concurrency::ThreadPool& runtime) {
    Dictionaries dictionaries;
    if (auto loaded = refresh_descriptions(*repository.config_, dictionaries); !loaded) return loaded;
    // Gets shared_ and not the repository, which may be destroyed while the task still runs.
    auto task = std::make_shared<IncidentTask>(repository.shared_, std::move(dictionaries),
                                               language_of(qnly::context::os_locale()));
    repository.task_.emplace(
        runtime.spawn_blocking([task = std::move(task), control = std::move(control)]() mutable {
            tzset();  // the zone of TZ or the machine, read once for every date
            // A local, so the channel closes before the task counts as ended.
            EventsReceiver receiver = std::move(control);
            task->run(receiver);
        }));
    return {};
}

EventsSender EventsRepository::sender() const { return *control_; }

}  // namespace qnly::events::descriptor
