/*
 * Checks the exact JSON text of an incident and the closing of the control channel once no sender
 * is left. The first test varies only data on a common base; the second sends and receives on a
 * single thread, so the outcome of each receive is settled before it is called.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop/events/control/events_control.hpp"

namespace {

using qnly::events::descriptor::Incident;
using qnly::events::descriptor::IncidentData;

struct Case {
    const char* name;
    Incident incident;
    std::string json;
};

TEST(Incident, WritesItsKeysInOrderAndDataOnlyWhenPresent) {
    const Incident base{"2023-11-14T22:13:20Z", "warn", "Hall", "Door open", 4294967295u, std::nullopt};
    Incident empty = base;
    // Gives an engaged optional holding an empty vector, which must print as [] and not vanish
    // like nullopt.
    empty.data.emplace();
    Incident with = base;
    with.data = {{IncidentData{"Temp", "Measured", -12}}};
    const Case cases[] = {
        {"no data", base,
         R"({"date":"2023-11-14T22:13:20Z","severity":"warn","module":"Hall","description":"Door open",)"
         R"("counter":4294967295})"},
        {"empty data", empty,
         R"({"date":"2023-11-14T22:13:20Z","severity":"warn","module":"Hall","description":"Door open",)"
         R"("counter":4294967295,"data":[]})"},
        {"one item", with,
         R"({"date":"2023-11-14T22:13:20Z","severity":"warn","module":"Hall","description":"Door open",)"
         R"("counter":4294967295,"data":[{"title":"Temp","description":"Measured","value":-12}]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(commons::json::write_text(c.incident), c.json) << c.name;
}

TEST(EventsControl, ChannelClosesForTheTaskWhenTheLastSenderGoes) {
    auto [sender, receiver] = qnly::events::descriptor::events_channel();
    {
        auto copy = sender;
        ASSERT_TRUE(copy.send(qnly::events::descriptor::EventsControl::clear()));
    }
    { auto gone = std::move(sender); }
    // The message of the destroyed copy still arrives: closing shows only after what was queued
    // has been received.
    auto first = receiver.recv();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<qnly::events::descriptor::EventsControl::Clear>(first->message));
    EXPECT_FALSE(receiver.recv());
}

}  // namespace
