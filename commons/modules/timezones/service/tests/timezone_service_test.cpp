// The time-zone cache against the fake hub on 127.0.0.1.
#include <gtest/gtest.h>

#include "commons/json/record.hpp"
#include "commons/modules/timezones/service/timezone_service.hpp"
#include "testkit/fake_hub/fake_hub.hpp"
#include "testkit/support/answers.hpp"

namespace {

using commons::modules::timezones::TimezoneService;
using testkit::fake_server::Reply;

// Runs eight reads in a fixed order against one service, so each step depends on what the earlier
// ones left in the cache.
TEST(TimezoneCache, TheListIsFetchedOnceUntilClearedAndFailuresCacheNothing) {
    auto hub = testkit::fake_hub::FakeHub::start();
    ASSERT_TRUE(hub) << hub.error().message();
    TimezoneService zones;
    // Flattens a list or an error to text, so both kinds of step compare with one string.
    const auto read = [&] {
        auto got = zones.get_timezones(hub->client, hub->base, hub->tokens());
        return got ? commons::json::write_text(*got) : "error " + got.error().to_json_text();
    };
    struct Step {
        std::optional<Reply> reply;  // none: answered from the cache
        bool clear_first;
        std::string result;
    };
    // The first four answers fail on status or content and leave nothing cached, so the next step
    // must send again without a clear. An empty list does count as held: the step after "[]" has
    // no reply queued.
    const Step steps[] = {
        {Reply::text(204, ""), false, testkit::support::kDecodeErrorAnswer},
        {Reply::json(201, R"([{"i":1,"n":"UTC"}])"), false, testkit::support::kDecodeErrorAnswer},
        {Reply::json(200, R"([{"i":-1,"n":"UTC"}])"), false, testkit::support::kDecodeErrorAnswer},
        {Reply::json(200, R"([{"i":1}])"), false, testkit::support::kDecodeErrorAnswer},
        {Reply::json(200, "[]"), false, "[]"},
        {std::nullopt, false, "[]"},
        {Reply::json(200, R"([{"i":4294967295,"n":"Europe/Warsaw","x":1}])"), true,
         R"([{"i":4294967295,"n":"Europe/Warsaw"}])"},
        {std::nullopt, false, R"([{"i":4294967295,"n":"Europe/Warsaw"}])"},
    };
    // Expected request total so far; it ends at 6 for the eight reads, since two are answered from
    // memory.
    std::size_t sent = 0;
    for (const auto& step : steps) {
        if (step.clear_first) zones.clear_cache();
        if (step.reply) {
            hub->server->enqueue("GET", "/v1/timezones", *step.reply);
            ++sent;
        }
        EXPECT_EQ(read(), step.result);
        // The count tells a cached answer from a fetched one, which the equal text alone could
        // not.
        EXPECT_EQ(hub->server->requests().size(), sent) << step.result;
    }
}

}  // namespace
