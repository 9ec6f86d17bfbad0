/*
 * Drives the incident task of an EventsRepository through its message channel and checks the list
 * it keeps for one hub connection. Tests send batch, single and clear messages; a batch carries a
 * one-shot reply, so its answer shows the list and also proves that the earlier messages were
 * handled. FakeApp records what the task emits to the UI. The fixture supplies a temporary home
 * with two language files, a config and a pool, and each test starts its own task.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "desktop/events/descriptor.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/support/env_scope.hpp"

namespace {

namespace fs = std::filesystem;
namespace d = qnly::events::descriptor;
using commons::events::Event;
using namespace std::chrono_literals;

// Group 1, code 1 is the kind that event_at() gives its events, so their description is found
// here.
constexpr const char* kIncidentEn =
    R"({"lang":"en","groups":[{"group":1,"events":[{"code":1,"desc":"Module restarted"}]}]})";
// Same kind as in the English text, so the description alone tells which file the task loaded.
constexpr const char* kIncidentPl =
    R"({"lang":"pl","groups":[{"group":1,"events":[{"code":1,"desc":"Moduł zrestartowany"}]}]})";

// The kind is fixed, so events from here differ only in time, counter and module.
Event event_at(std::uint64_t t, std::uint32_t counter, std::string module = "A1") {
    Event e;
    e.t = t;
    e.k = {commons::events::EventSeverity::Info, 1, 1};
    e.c = counter;
    e.m = commons::modules::model::ModuleId(std::move(module));
    return e;
}

// Reduces a list to its counters, so one comparison checks members, order and duplicates together.
std::vector<std::uint32_t> counters(const d::IncidentList& list) {
    std::vector<std::uint32_t> out;
    for (const auto& incident : list) out.push_back(incident.counter);
    return out;
}

class IncidentTask : public ::testing::Test {
  protected:
    // The lookup answers HOME alone, which puts the config under the temporary directory whatever
    // the real environment holds. The language files must exist before start(), because init()
    // fails without their directory.
    void SetUp() override {
        auto env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home_.path().string();
            return std::nullopt;
        };
        auto config = commons::config::Config::new_project_dir_from_repo(std::nullopt, env);
        ASSERT_TRUE(config.has_value());
        config_ = std::make_shared<commons::config::SharedConfig>(std::move(*config));
        fs::create_directories(config_->config.get_events_dir());
        testkit::devinstall::write_file(config_->config.get_events_dir() / "en.json", kIncidentEn);
        testkit::devinstall::write_file(config_->config.get_events_dir() / "pl.json", kIncidentPl);
    }

    // A repository whose task runs on the pool, as the setup hook builds it.
    std::unique_ptr<d::EventsRepository> start() {
        // The control half goes to the repository and the receiving half to the task. A failed
        // init() is only an EXPECT, since ASSERT cannot be used in a function that returns a
        // value; the repository comes back all the same.
        auto [control, receiver] = d::events_channel();
        auto repository = std::make_unique<d::EventsRepository>(app_, std::move(control), config_);
        auto started = d::EventsRepository::init(*repository, std::move(receiver), pool_);
        EXPECT_TRUE(started) << started.error().message();
        return repository;
    }

    // The whole list after everything sent before; the task's answer also
    // orders this after the earlier messages.
    static std::optional<d::IncidentList> batch(const d::EventsRepository& repository,
                                                std::vector<Event> events = {}) {
        // Empty means that the channel refused the message or that no answer came within ten
        // seconds; the limit turns a stuck task into a failed test.
        auto [reply, answer] = commons::concurrency::oneshot<d::IncidentList>();
        if (!repository.sender().send(d::EventsControl::batch(std::move(events), std::move(reply))))
            return std::nullopt;
        auto got = answer.recv_for(10s);
        if (!got) return std::nullopt;
        return std::move(*got);
    }

    // ASSERT leaves only this helper, so after a refused send the calling test still goes on.
    static void single(const d::EventsRepository& repository, Event event) {
        ASSERT_TRUE(repository.sender().send(d::EventsControl::single(std::move(event))));
    }

    // The task reads the OS language when it starts.
    testkit::support::EnvScope lc_all_{"LC_ALL", std::nullopt};
    // In POSIX both LC_ALL and LC_MESSAGES outrank LANG, so they are unset to let LANG decide.
    testkit::support::EnvScope lc_messages_{"LC_MESSAGES", std::nullopt};
    testkit::support::EnvScope lang_{"LANG", "en_US.UTF-8"};
    testkit::support::TempDir home_{"qnly-incidents"};
    std::shared_ptr<commons::config::SharedConfig> config_;
    testkit::app::FakeApp app_;
    // Declared last and so destroyed first, before the app and config that a task uses. With one
    // worker, tests that start a task in each loop pass rely on the previous one ending with its
    // repository.
    commons::concurrency::ThreadPool pool_{1};
};

// Only the first batch of a connection fills the list: 1 and 2 come from it, 3 is added live, and
// 9 from the second batch is ignored until a clear.
TEST_F(IncidentTask, FirstBatchFillsTheListLiveEventsAppendAndClearStartsAgain) {
    auto repository = start();
    auto first = batch(*repository, {event_at(1700000000, 1), event_at(1700000001, 2)});
    ASSERT_TRUE(first);
    EXPECT_EQ(counters(*first), (std::vector<std::uint32_t>{1, 2}));

    single(*repository, event_at(1700000002, 3));
    // The hub's list changed; the connection's list did not.
    auto second = batch(*repository, {event_at(1700000005, 9)});
    ASSERT_TRUE(second);
    EXPECT_EQ(counters(*second), (std::vector<std::uint32_t>{1, 2, 3}));
    const auto emitted = app_.emitted();
    // Events that arrive in a batch are not emitted; the one emission is live event 3.
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "incident");
    // The pushed payload and the list entry must be the same JSON, so the UI can treat both alike.
    EXPECT_EQ(emitted[0].payload, commons::json::write_text(second->back()));
    EXPECT_EQ(second->back().description, "Module restarted");

    ASSERT_TRUE(repository->sender().send(d::EventsControl::clear()));
    auto after_clear = batch(*repository, {event_at(1700000005, 9)});
    ASSERT_TRUE(after_clear);
    EXPECT_EQ(counters(*after_clear), (std::vector<std::uint32_t>{9}));
}

// Nine stored events in the hub's own order, which is not the counters'.
std::vector<Event> hub_nine() {
    std::vector<Event> nine;
    // Each time is 1700000000 plus the counter, so sorting by time or by counter would both give
    // 11 to 19 and fail the comparison with the hub's order.
    for (std::uint32_t c : {15u, 11u, 19u, 12u, 18u, 13u, 17u, 14u, 16u})
        nine.push_back(event_at(1700000000 + c, c));
    return nine;
}
// Must list the same counters in the same order as hub_nine().
const std::vector<std::uint32_t> kHubOrder{15, 11, 19, 12, 18, 13, 17, 14, 16};

// A live event can arrive before the list is filled. It must neither count as the first batch nor
// get lost: the answer is the hub's nine in their order, then 40.
TEST_F(IncidentTask, LiveEventBeforeTheFirstBatchFollowsTheHubsWholeList) {
    auto repository = start();
    single(*repository, event_at(1700000100, 40));
    auto first = batch(*repository, hub_nine());
    ASSERT_TRUE(first);
    std::vector<std::uint32_t> want = kHubOrder;
    want.push_back(40);
    EXPECT_EQ(counters(*first), want);
    EXPECT_EQ(first->back().description, "Module restarted");

    // Later batches of the connection answer that list and the live incidents since.
    single(*repository, event_at(1700000101, 41));
    auto changed = hub_nine();
    changed.push_back(event_at(1700000200, 50));
    auto second = batch(*repository, changed);
    ASSERT_TRUE(second);
    want.push_back(41);
    EXPECT_EQ(counters(*second), want);
    // Events 40 and 41; the first was emitted although no batch had come yet.
    EXPECT_EQ(app_.emitted().size(), 2u);

    // A new connection starts from the hub's list again.
    ASSERT_TRUE(repository->sender().send(d::EventsControl::clear()));
    auto again = batch(*repository, changed);
    ASSERT_TRUE(again);
    // Rebuilt from the hub's order, since 40 and 41 belonged to the old connection and are gone,
    // while 50 is now taken.
    want = kHubOrder;
    want.push_back(50);
    EXPECT_EQ(counters(*again), want);
}

// An early live event may also be in the hub's first batch. Time, severity, group, code, counter
// and module together decide whether it is the same event; its data does not count.
TEST_F(IncidentTask, LiveEventThatTheHubListsIsShownOnce) {
    struct Case {
        const char* what;
        std::function<void(Event&)> change;
        bool shown_again;
    };
    // Each case alters one field of a copy of the stored event, so a wrong answer points at the
    // field that was compared wrongly.
    const Case cases[] = {
        {"the same event", [](Event&) {}, false},
        {"the same event with other data",
         [](Event& e) {
             e.d = std::vector<commons::events::EventData>{{1, {-4}}};
         },
         false},
        {"another time", [](Event& e) { e.t += 1; }, true},
        {"another severity", [](Event& e) { e.k.s = commons::events::EventSeverity::Warn; }, true},
        {"another group", [](Event& e) { e.k.g = 2; }, true},
        {"another code", [](Event& e) { e.k.c = 2; }, true},
        {"another counter", [](Event& e) { e.c = 99; }, true},
        {"another module", [](Event& e) { e.m = commons::modules::model::ModuleId("B2"); }, true},
    };
    for (const Case& c : cases) {
        auto repository = start();
        // A clear ahead of the first batch must not stop the live events sent after it from being
        // merged.
        ASSERT_TRUE(repository->sender().send(d::EventsControl::clear()));
        Event live = hub_nine()[2];  // counter 19
        c.change(live);
        single(*repository, live);
        // An unrelated event behind the possible duplicate shows that dropping one keeps the rest.
        single(*repository, event_at(1700000100, 40));
        auto list = batch(*repository, hub_nine());
        ASSERT_TRUE(list) << c.what;
        std::vector<std::uint32_t> want = kHubOrder;
        // With another time, for example, the counter stays 19, so 19 is expected twice: once in
        // the hub's place and once just before 40.
        if (c.shown_again) want.push_back(live.c);
        want.push_back(40);
        EXPECT_EQ(counters(*list), want) << c.what;
    }
}

// Polish has a file and is used; German has none and "C" names no language, so both fall back to
// English.
TEST_F(IncidentTask, LanguageIsTheOsLocalesChosenWhenTheTaskStarts) {
    struct Case {
        const char* lang;
        const char* description;
    };
    const Case cases[] = {
        {"pl_PL.UTF-8", "Moduł zrestartowany"},
        {"de_DE.UTF-8", "Module restarted"},
        {"C", "Module restarted"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<d::EventsRepository> repository;
        {
            // Set only while start() runs; the end of the block puts the old value back.
            const testkit::support::EnvScope lang("LANG", c.lang);
            repository = start();
        }
        // A task that read the language again for the batch would answer in Polish and fail the
        // German and "C" cases.
        const testkit::support::EnvScope later("LANG", "pl_PL.UTF-8");  // later changes do not count
        auto list = batch(*repository, {event_at(1700000000, 1)});
        ASSERT_TRUE(list) << c.lang;
        EXPECT_EQ(list->at(0).description, c.description) << c.lang;
    }
}

TEST_F(IncidentTask, TimeWithoutACalendarDateKeepsTheTaskRunning) {
    auto repository = start();
    // The largest 64-bit count of seconds lies far beyond any calendar date that can be written.
    single(*repository, event_at(std::numeric_limits<std::uint64_t>::max(), 1));
    single(*repository, event_at(1700000000, 2));
    // An empty first batch still answers the live events that waited for it, here 1 and 2.
    auto list = batch(*repository);
    ASSERT_TRUE(list);
    ASSERT_EQ(counters(*list), (std::vector<std::uint32_t>{1, 2}));
    // The start of the epoch stands in for the date, and the incident itself is kept.
    EXPECT_EQ(list->at(0).date, "1970-01-01T00:00:00Z");
    EXPECT_EQ(app_.emitted().size(), 2u);
}

TEST_F(IncidentTask, ReplyToAGoneCommandIsLoggedAndTheTaskGoesOn) {
    commons::logger::Capture capture;
    auto repository = start();
    {
        // The receiving end is destroyed before the batch is sent, so the task has nobody to
        // answer.
        auto [reply, answer] = commons::concurrency::oneshot<d::IncidentList>();
        { auto gone = std::move(answer); }
        ASSERT_TRUE(
            repository->sender().send(d::EventsControl::batch({event_at(1700000000, 1)}, std::move(reply))));
    }
    // This batch brings no events, so counter 1 can only come from the one whose reply failed: the
    // list is filled even when the answer cannot be delivered.
    auto list = batch(*repository);
    ASSERT_TRUE(list);
    EXPECT_EQ(counters(*list), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(capture.contains("failed to push events to the frontend"));
}

// When the list is full, the oldest entry makes room for the new one. The warning comes once per
// connection however many entries are dropped, and a clear arms it again.
TEST_F(IncidentTask, ListKeepsTheNewestIncidentsWithOneWarningPerConnection) {
    commons::logger::Capture capture(commons::logger::Level::Warn);
    const auto warnings = [&] {
        int n = 0;
        for (const auto& m : capture.messages("qnly::events::descriptor"))
            n += m.starts_with("incident list holds");
        return n;
    };
    std::vector<Event> many;
    // Runs to kMaxIncidents inclusive, one event more than the list holds.
    for (std::uint32_t i = 0; i <= d::kMaxIncidents; ++i) many.push_back(event_at(1700000000, i));
    auto repository = start();

    auto full = batch(*repository, many);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), d::kMaxIncidents);
    EXPECT_EQ(full->front().counter, 1u);  // counter 0 went first
    single(*repository, event_at(1700000000, 77777));
    auto still = batch(*repository);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->size(), d::kMaxIncidents);
    // Counter 0 went with the batch and 1 went for the live event, so the list now starts at 2.
    EXPECT_EQ(still->front().counter, 2u);
    EXPECT_EQ(still->back().counter, 77777u);
    EXPECT_EQ(warnings(), 1);

    ASSERT_TRUE(repository->sender().send(d::EventsControl::clear()));
    // The same oversized batch on a new connection drops an entry again, which gives the second
    // warning.
    ASSERT_TRUE(batch(*repository, many));
    EXPECT_EQ(warnings(), 2);
}

// The bound applies to the merged list: the batch alone fits exactly, and the waiting live event
// makes it one too many, so stored counter 0 is dropped and the live event stays.
TEST_F(IncidentTask, FirstBatchWithEarlyLiveIncidentsKeepsTheBound) {
    std::vector<Event> stored;
    for (std::uint32_t i = 0; i < d::kMaxIncidents; ++i) stored.push_back(event_at(1700000000, i));
    auto repository = start();
    single(*repository, event_at(1800000000, 77777));
    auto list = batch(*repository, stored);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), d::kMaxIncidents);
    EXPECT_EQ(list->front().counter, 1u);
    EXPECT_EQ(list->back().counter, 77777u);
}

TEST_F(IncidentTask, GoesWithTheRepositoryAndNeverEmitsAfterwards) {
    auto repository = start();
    // A sender that outlives the repository must not keep the task alive.
    d::EventsSender kept = repository->sender();  // as a hub session would hold one
    // An answer proves that the task is running before the repository is destroyed.
    ASSERT_TRUE(batch(*repository));
    // Ends within milliseconds when quiet; a task that never ends hangs here until the entry's time-out.
    repository.reset();
    // The task is gone, so the channel refuses what comes later.
    EXPECT_FALSE(kept.send(d::EventsControl::single(event_at(1700000000, 1))));
    // Gives a late emission time to show up before the check.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(app_.emitted().empty());
}

// init() reports the system's text for the missing directory. Its receiver is gone by then, so the
// repository's sender refuses messages instead of queueing them for a task that never runs.
TEST_F(IncidentTask, UnreadableEventsDirectoryStartsNoTask) {
    fs::remove_all(config_->config.get_events_dir());
    auto [control, receiver] = d::events_channel();
    d::EventsRepository repository(app_, std::move(control), config_);
    auto started = d::EventsRepository::init(repository, std::move(receiver), pool_);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "No such file or directory");
    EXPECT_FALSE(repository.sender().send(d::EventsControl::clear()));
}

}  // namespace
