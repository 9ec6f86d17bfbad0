// The schedule cache against the fake hub on 127.0.0.1, and the lookups by id
// that runs make from it.
#include <gtest/gtest.h>

#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic_config/schedules/service/schedule_service.hpp"
#include "testkit/fake_hub/fake_hub.hpp"

namespace {

using commons::logic_config::schedules::Schedule;
using commons::logic_config::schedules::ScheduleService;
using testkit::fake_server::Reply;

// Id 3 appears twice here, so a lookup for 3 shows which one wins: the tests expect the first,
// "Heat". "Lamp" leaves out "m" and "e", which come back as empty lists.
const std::string kTwoWithOneId =
    R"([{"i":3,"t":0,"n":"Heat","v":-5,"m":[1,2],"e":[{"i":7,"m":1,"st":3600,"et":7200,"a":false,"t":1,"v":21}]},)"
    R"({"i":3,"t":1,"n":"Later","v":0,"m":[],"e":[]},{"i":4,"t":1,"n":"Lamp","v":1}])";

// Turns the three outcomes of a lookup into one comparable string: "error ..." for a failure,
// "none" for no such schedule, else the schedule as JSON. The inner star opens the result, the
// outer one the value it may hold.
std::string found(const ScheduleService& schedules, std::uint8_t id) {
    auto got = schedules.get_schedule(id);
    if (!got) return "error " + got.error().message();
    return *got ? commons::json::write_text(**got) : "none";
}

class ScheduleCache : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = testkit::fake_hub::FakeHub::start();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use hub
        // without checking that it is set.
        ASSERT_TRUE(started) << started.error().message();
        hub.emplace(std::move(*started));
    }
    bool read() { return schedules.get_schedules(hub->client, hub->base, hub->tokens()).has_value(); }

    std::optional<testkit::fake_hub::FakeHub> hub;
    ScheduleService schedules;
};

TEST_F(ScheduleCache, ALookupAnswersFromTheCacheAloneAndNeverFetches) {
    EXPECT_EQ(found(schedules, 3), "none");
    EXPECT_TRUE(hub->server->requests().empty());

    hub->server->enqueue("GET", "/v1/schedules", Reply::json(200, kTwoWithOneId));
    ASSERT_TRUE(read());
    struct Case {
        std::uint8_t id;
        const char* schedule;
    };
    const Case cases[] = {
        {3,
         R"({"i":3,"t":0,"n":"Heat","v":-5,"m":[1,2],"e":[{"i":7,"m":1,"st":3600,"et":7200,"a":false,"t":1,"v":21}]})"},
        {4, R"({"i":4,"t":1,"n":"Lamp","v":1,"m":[],"e":[]})"},
        {5, "none"},
    };
    // The plus turns the 8-bit id into an int; without it a failure message would print a
    // character instead of a number.
    for (const auto& c : cases) EXPECT_EQ(found(schedules, c.id), c.schedule) << +c.id;

    schedules.clear_cache();
    EXPECT_EQ(found(schedules, 4), "none");
    // The single request is the one made by read(); the lookups before it, after it and after
    // clear_cache() added none.
    EXPECT_EQ(hub->server->requests().size(), 1u);
}

TEST_F(ScheduleCache, AListWithOneBadScheduleIsNotCached) {
    // The only schedule lacks "v", and that refuses the whole reply. The cache starts empty here,
    // so "none" below means nothing was stored.
    hub->server->enqueue("GET", "/v1/schedules", Reply::json(200, R"([{"i":1,"t":0,"n":"No default"}])"));
    auto got = schedules.get_schedules(hub->client, hub->base, hub->tokens());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_json_text(), R"({"kind":"other","message":"error decoding response body"})");
    EXPECT_EQ(found(schedules, 1), "none");
}

TEST_F(ScheduleCache, AnUpdateTheHubTookSucceedsWhenOnlyTheRefreshFails) {
    hub->server->enqueue("GET", "/v1/schedules", Reply::json(200, kTwoWithOneId));
    ASSERT_TRUE(read());
    // Capturing starts after the first read, so the one entry counted below comes from the update.
    commons::logger::Capture log(commons::logger::Level::Error);
    hub->server->enqueue("PATCH", "/v1/schedules", Reply::text(204, ""));
    // The refresh gets an empty body, which is no JSON; the logged error therefore speaks of
    // decoding, not of the status 503.
    hub->server->enqueue("GET", "/v1/schedules", Reply::text(503, ""));
    // The first read cached id 4, so the "none" at the end shows that a failed refresh drops the
    // old entry instead of leaving it stale.
    const Schedule lamp{4, 1, "Lamp", 0, {}, {}};
    EXPECT_TRUE(schedules.update_schedule(hub->client, hub->base, hub->tokens(), lamp));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].target, "commons::logic_config::schedules");
    EXPECT_EQ(log.entries()[0].message,
              "Failed to refresh schedules cache after change: error decoding response body");
    // Runs find no schedule until the next successful fetch.
    EXPECT_EQ(found(schedules, 4), "none");
}

}  // namespace
