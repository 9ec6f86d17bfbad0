/*
 * Exercises the queue between threads that emit events and the reader that drains them. An event
 * is queued only if its name has a listener, and the wake callback fires when the queue stops
 * being empty, so one drain() has to take everything that has gathered. The last test covers the
 * step after that, where a list of pending events becomes one JSON text.
 */
#include "desktop/context/event_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "commons/json/value.hpp"

namespace qnly::context {
namespace {

TEST(EventHub, DeliversListenedEventsInEmissionOrder) {
    int wakes = 0;
    EventHub hub([&] { ++wakes; });
    hub.listen("device");
    hub.listen("mdns");
    hub.emit("device", R"({"i":"1"})");
    hub.emit("progress", "50");  // nobody listens: dropped
    hub.emit("mdns", R"(["hub"])");
    hub.emit("device", R"({"i":"2"})");
    // Of four emits one is dropped and three are queued, but only the first found the queue empty.
    EXPECT_EQ(wakes, 1);  // one wake per non-empty queue
    auto got = hub.drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].event, "device");
    EXPECT_EQ(got[0].payload, R"({"i":"1"})");
    EXPECT_EQ(got[1].event, "mdns");
    EXPECT_EQ(got[2].payload, R"({"i":"2"})");
    EXPECT_TRUE(hub.drain().empty());
    hub.emit("device", "1");
    // The drain emptied the queue, so this emit wakes the reader again.
    EXPECT_EQ(wakes, 2);
}

TEST(EventHub, UnlistenAndReloadDropListeners) {
    EventHub hub([] {});
    auto a = hub.listen("device");
    auto b = hub.listen("device");
    // Two listeners on one name get separate ids, so each can be removed without the other.
    EXPECT_NE(a, b);
    EXPECT_TRUE(hub.unlisten("device", a));
    EXPECT_FALSE(hub.unlisten("device", a));
    // An id counts only together with its own event name: b was given for "device", so this
    // removes nothing.
    EXPECT_FALSE(hub.unlisten("mdns", b));
    hub.emit("device", "1");
    EXPECT_EQ(hub.drain().size(), 1u);  // b still listens
    EXPECT_TRUE(hub.unlisten("device", b));
    hub.emit("device", "2");
    EXPECT_TRUE(hub.drain().empty());

    hub.listen("device");
    hub.emit("device", "3");
    hub.reset();  // page reloaded: queue and listeners gone
    hub.emit("device", "4");
    // Neither event may show up: "3" was queued but discarded by reset(), and "4" came after its
    // listener was gone.
    EXPECT_TRUE(hub.drain().empty());
}

TEST(EventHub, EmittersOnManyThreadsKeepTheirOwnOrder) {
    EventHub hub([] {});
    hub.listen("n");
    constexpr int kThreads = 4, kEach = 500;
    {
        // The jthreads join when this block ends, so all 2000 emits are finished before the drain
        // below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    hub.emit("n", "[" + std::to_string(t) + "," + std::to_string(i) + "]");
            });
    }
    auto got = hub.drain();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
    // next[t] is the number expected next from thread t. Threads may interleave freely, but each
    // one's numbers must run 0, 1, 2 and so on, which together with the total rules out lost and
    // doubled events.
    std::vector<int> next(kThreads, 0);
    for (const auto& p : got) {
        auto v = commons::json::parse(p.payload);
        ASSERT_TRUE(v);
        const auto t = v->items()[0].as_u64(), i = v->items()[1].as_u64();
        ASSERT_EQ(i, static_cast<std::uint64_t>(next[t]++));
    }
}

TEST(EventHub, BatchCarriesPayloadsAsWrittenAndValues) {
    // The payload's own key order goes out unchanged; text that would break
    // out of a script stays a plain value of a JSON document.
    std::vector<EventHub::Pending> events{{"incident", R"({"z":1,"m":"</script><b>\"'\\`${x}"})"},
                                          {"pro\"gress", ""}};
    // The event name is escaped here, while the payload is inserted as already written JSON. An
    // empty payload becomes null, since a key without a value would not parse.
    auto text = EventHub::batch_text(events);
    EXPECT_EQ(text, R"([{"event":"incident","payload":{"z":1,"m":"</script><b>\"'\\`${x}"}},)"
                    R"({"event":"pro\"gress","payload":null}])");
    EXPECT_TRUE(commons::json::parse(text));
}

}  // namespace
}  // namespace qnly::context
