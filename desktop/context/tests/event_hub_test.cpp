#include "desktop/context/event_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qnly::context {
namespace {
using nlohmann::json;

TEST(EventHub, DeliversListenedEventsInEmissionOrder) {
    int wakes = 0;
    EventHub hub([&] { ++wakes; });
    hub.listen("device");
    hub.listen("mdns");
    hub.emit("device", json{{"i", "1"}});
    hub.emit("progress", 50);  // nobody listens: dropped
    hub.emit("mdns", json::array({"hub"}));
    hub.emit("device", json{{"i", "2"}});
    EXPECT_EQ(wakes, 1);  // one wake per non-empty queue
    auto got = hub.drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].event, "device");
    EXPECT_EQ(got[0].payload, (json{{"i", "1"}}));
    EXPECT_EQ(got[1].event, "mdns");
    EXPECT_EQ(got[2].payload, (json{{"i", "2"}}));
    EXPECT_TRUE(hub.drain().empty());
    hub.emit("device", 1);
    EXPECT_EQ(wakes, 2);
}

TEST(EventHub, UnlistenAndReloadDropListeners) {
    EventHub hub([] {});
    auto a = hub.listen("device");
    auto b = hub.listen("device");
    EXPECT_NE(a, b);
    EXPECT_TRUE(hub.unlisten("device", a));
    EXPECT_FALSE(hub.unlisten("device", a));
    EXPECT_FALSE(hub.unlisten("mdns", b));
    hub.emit("device", 1);
    EXPECT_EQ(hub.drain().size(), 1u);  // b still listens
    EXPECT_TRUE(hub.unlisten("device", b));
    hub.emit("device", 2);
    EXPECT_TRUE(hub.drain().empty());

    hub.listen("device");
    hub.emit("device", 3);
    hub.reset();  // page reloaded: queue and listeners gone
    hub.emit("device", 4);
    EXPECT_TRUE(hub.drain().empty());
}

TEST(EventHub, EmittersOnManyThreadsKeepTheirOwnOrder) {
    EventHub hub([] {});
    hub.listen("n");
    constexpr int kThreads = 4, kEach = 500;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) hub.emit("n", json{{"t", t}, {"i", i}});
            });
    }
    auto got = hub.drain();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& p : got) {
        int t = p.payload["t"], i = p.payload["i"];
        ASSERT_EQ(i, next[t]++);
    }
}

TEST(EventHub, BatchCarriesPayloadsAsValues) {
    // Text that would break out of a script stays a plain value.
    std::vector<EventHub::Pending> events{{"incident", json{{"m", "</script><b>\"'\\`${x}"}}},
                                          {"progress", json(nullptr)}};
    auto text = EventHub::batch_text(events);
    auto back = json::parse(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]["event"], "incident");
    EXPECT_EQ(back[0]["payload"]["m"], "</script><b>\"'\\`${x}");
    EXPECT_TRUE(back[1]["payload"].is_null());
}

}  // namespace
}  // namespace qnly::context
