// The hub list cache rule, shown on the mode list against the fake hub on
// 127.0.0.1: what is fetched, what is kept, and what a change does to it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "testkit/fake_hub/fake_hub.hpp"
#include "testkit/support/answers.hpp"

namespace {

using namespace std::chrono_literals;
using commons::logic_config::modes::OperationModeService;
using testkit::fake_server::Reply;
using testkit::support::kDecodeErrorAnswer;

// No "title" or "detail" is given here on purpose: kProblemError expects both as null, and expects
// "instance" to stay a number.
const std::string kProblem = R"({"type":"about:blank","status":409,"instance":9})";
const std::string kProblemError =
    R"(error {"kind":"problem","message":{"type":"about:blank","title":null,"status":409,"detail":null,"instance":9}})";
const std::string kHome = R"([{"i":1,"n":"Home"}])";
const std::string kHomeAway = R"([{"i":1,"n":"Home"},{"i":2,"n":"Away"}])";

// Folds an outcome into one string, so a list, a plain success and a failure can all be compared
// with a single EXPECT_EQ. An error is told apart from a list by its "error " prefix.
template <class T>
std::string shown(const commons::error::UiResult<T>& outcome) {
    if (!outcome) return "error " + outcome.error().to_json_text();
    // A void outcome has no value to dereference. With a plain if, the other branch would still be
    // instantiated for void and fail to compile.
    if constexpr (std::is_void_v<T>)
        return "ok";
    else
        return commons::json::write_text(*outcome);
}

// An answer that stays on its way long enough for the test to act meanwhile. In pieces of 4, the
// 20 characters of kHome make five pieces with 80 ms pauses between them.
Reply slow(std::string body) {
    Reply reply = Reply::json(200, std::move(body));
    reply.trickle_piece = 4;
    reply.trickle_pause = 80ms;
    return reply;
}

// Every test gets a new fixture, so it starts with its own hub, a request count of zero and no
// list held. The tests tell a cached read from a fetched one by the request count, since both
// return the same text.
class ModeCache : public ::testing::Test {
  public:
    void SetUp() override {
        auto started = testkit::fake_hub::FakeHub::start();
        ASSERT_TRUE(started) << started.error().message();
        hub.emplace(std::move(*started));
    }

    std::string read() { return shown(modes.get_modes(hub->client, hub->base, hub->tokens())); }
    // Counts requests of every method, so a change and the refresh after it add two; gets() leaves
    // the change out.
    std::size_t sent() const { return hub->server->requests().size(); }
    std::size_t gets() const {
        std::size_t n = 0;
        for (const auto& r : hub->server->requests()) n += r.method == "GET" ? 1 : 0;
        return n;
    }
    // Bounded: the request has reached the hub.
    bool wait_for_requests(std::size_t n) const {
        // The deadline turns a request that never comes into a failed assertion instead of a test
        // that hangs.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (sent() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    void enqueue_list(Reply reply) { hub->server->enqueue("GET", "/v1/modes", std::move(reply)); }

    // Empty until SetUp has started the hub. Declared before modes, so it is destroyed after it.
    std::optional<testkit::fake_hub::FakeHub> hub;
    OperationModeService modes;
};

// The "[]" round shows that an empty list counts as held: the second read makes no request. Each
// round sends one request, and the read after the last clear is the third.
TEST_F(ModeCache, AFetchedListIsServedFromMemoryUntilCleared) {
    for (const std::string& body : {kHome, std::string("[]")}) {
        SCOPED_TRACE(body);
        modes.clear_cache();
        const std::size_t before = sent();
        enqueue_list(Reply::json(200, body));
        EXPECT_EQ(read(), body);
        EXPECT_EQ(read(), body);
        EXPECT_EQ(sent(), before + 1);
    }
    modes.clear_cache();
    enqueue_list(Reply::json(200, kHomeAway));
    EXPECT_EQ(read(), kHomeAway);
    EXPECT_EQ(sent(), 3u);
    EXPECT_EQ(hub->server->requests().back().target, "/v1/modes");
}

// Each case reads twice: first the bad answer, then a good one. That the second read reaches the
// hub shows that the failure left nothing in the cache. A problem body is reported as such even
// under 201, while a body that is neither a problem nor a valid list gives the decode error. One
// bad record fails the whole list, even after a good one.
TEST_F(ModeCache, AReadAcceptsOnly200AndAFailureCachesNothing) {
    struct Case {
        const char* name;
        Reply reply;
        std::string result;
    };
    const Case cases[] = {
        {"201 with a problem", Reply::json(201, kProblem), kProblemError},
        {"204", Reply::text(204, ""), kDecodeErrorAnswer},
        {"500 with a problem", Reply::json(500, kProblem), kProblemError},
        {"id out of range", Reply::json(200, R"([{"i":256,"n":"x"}])"), kDecodeErrorAnswer},
        {"a record without a name", Reply::json(200, R"([{"i":1,"n":"a"},{"i":2}])"), kDecodeErrorAnswer},
        {"not an array", Reply::json(200, R"({"i":1,"n":"a"})"), kDecodeErrorAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = sent();
        enqueue_list(c.reply);
        EXPECT_EQ(read(), c.result);
        enqueue_list(Reply::json(200, kHome));
        EXPECT_EQ(read(), kHome);
        EXPECT_EQ(sent(), before + 2);
        // Drops the list that the good answer left. Otherwise the next case would be served kHome
        // from memory and its own reply would never be asked for.
        modes.clear_cache();
    }
}

// Each case answers with a success status that is not the one its method accepts, so a 2xx alone
// is not enough: 201 passes for PUT in the tests below but fails for PATCH here.
TEST_F(ModeCache, AChangeAnsweredWithAnotherStatusFailsAndKeepsTheList) {
    using Change = std::function<commons::error::UiResult<void>(ModeCache&)>;
    struct Case {
        const char* method;
        Reply reply;
        Change change;
    };
    const Case cases[] = {
        {"PUT", Reply::json(200, kProblem),
         [](ModeCache& t) { return t.modes.add_mode(t.hub->client, t.hub->base, t.hub->tokens(), "Away"); }},
        {"PATCH", Reply::json(201, kProblem),
         [](ModeCache& t) {
             return t.modes.update_mode(t.hub->client, t.hub->base, t.hub->tokens(), 1, "Out");
         }},
        {"DELETE", Reply::json(200, kProblem),
         [](ModeCache& t) { return t.modes.delete_mode(t.hub->client, t.hub->base, t.hub->tokens(), 1); }},
    };
    enqueue_list(Reply::json(200, kHome));
    ASSERT_EQ(read(), kHome);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const std::size_t before = sent();
        hub->server->enqueue(c.method, "/v1/modes", c.reply);
        EXPECT_EQ(shown(c.change(*this)), kProblemError);
        EXPECT_EQ(sent(), before + 1);  // no refresh
        EXPECT_EQ(read(), kHome);
        // The count has not moved, so the read before it came from the list fetched at the start,
        // not from a new request.
        EXPECT_EQ(sent(), before + 1);
    }
}

// Two GETs in all: the first read and the refresh inside add_mode. The last read adds none,
// because the refresh has already stored the new list.
TEST_F(ModeCache, AnAcceptedChangeRefreshesTheList) {
    enqueue_list(Reply::json(200, kHome));
    ASSERT_EQ(read(), kHome);
    hub->server->enqueue("PUT", "/v1/modes", Reply::text(201, ""));
    enqueue_list(Reply::json(200, kHomeAway));
    EXPECT_EQ(shown(modes.add_mode(hub->client, hub->base, hub->tokens(), "Away")), "ok");
    EXPECT_EQ(read(), kHomeAway);
    EXPECT_EQ(gets(), 2u);
}

TEST_F(ModeCache, ARefreshFailingAfterAnAcceptedAddIsLoggedAndTheAddSucceeds) {
    enqueue_list(Reply::json(200, kHome));
    ASSERT_EQ(read(), kHome);
    commons::logger::Capture log(commons::logger::Level::Error);
    hub->server->enqueue("PUT", "/v1/modes", Reply::text(201, ""));
    // The body is not a problem record, so the refresh fails with the decode error that the log
    // line ends in.
    enqueue_list(Reply::text(500, "down"));
    EXPECT_EQ(shown(modes.add_mode(hub->client, hub->base, hub->tokens(), "Away")), "ok");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].target, "commons::logic_config::modes");
    EXPECT_EQ(log.entries()[0].message,
              "Failed to refresh modes cache after change: error decoding response body");
    // The cache holds none: the next read fetches the list with the new mode.
    enqueue_list(Reply::json(200, kHomeAway));
    EXPECT_EQ(read(), kHomeAway);
    // The first read, the failed refresh and the read after it. Had the old list been kept, the
    // count would have stopped at two and the read would have shown kHome.
    EXPECT_EQ(gets(), 3u);
}

TEST_F(ModeCache, TwoReadsOfAnEmptyCacheBothFetch) {
    enqueue_list(slow(kHome));
    enqueue_list(Reply::json(200, kHomeAway));
    auto first = std::async(std::launch::async, [this] { return read(); });
    // Makes sure the first read has taken the slow answer before the second read asks; otherwise
    // the two could swap replies.
    ASSERT_TRUE(wait_for_requests(1));
    EXPECT_EQ(read(), kHomeAway);
    EXPECT_EQ(first.get(), kHome);
    EXPECT_EQ(sent(), 2u);
    // The list stored last stays.
    EXPECT_EQ(read(), kHome);
    EXPECT_EQ(sent(), 2u);
}

TEST_F(ModeCache, AFetchThatBeganBeforeAClearOrAChangeNeverStoresItsList) {
    // Cleared (a disconnect) while the read is on its way: nothing is cached.
    enqueue_list(slow(kHome));
    auto cleared = std::async(std::launch::async, [this] { return read(); });
    // The clear must come after the fetch has begun. If it came first, the read would be an
    // ordinary one and would rightly store its list.
    ASSERT_TRUE(wait_for_requests(1));
    modes.clear_cache();
    // The caller still gets the list it asked for; only storing it is refused. The next read
    // therefore has to fetch, which makes the second request.
    EXPECT_EQ(cleared.get(), kHome);
    enqueue_list(Reply::json(200, "[]"));
    EXPECT_EQ(read(), "[]");
    EXPECT_EQ(sent(), 2u);

    // An add refreshes while an older read is on its way: the refresh's list stays.
    modes.clear_cache();
    enqueue_list(slow(kHome));
    hub->server->enqueue("PUT", "/v1/modes", Reply::text(201, ""));
    enqueue_list(Reply::json(200, kHomeAway));
    auto stale = std::async(std::launch::async, [this] { return read(); });
    // Two requests came before, so the third is the older read, which now holds the slow answer.
    // The add then sends the PUT and takes the quick list for its refresh, five requests in all.
    ASSERT_TRUE(wait_for_requests(3));
    EXPECT_EQ(shown(modes.add_mode(hub->client, hub->base, hub->tokens(), "Away")), "ok");
    EXPECT_EQ(stale.get(), kHome);
    // Read after the older fetch has ended: had that one stored its list, this would show kHome.
    EXPECT_EQ(read(), kHomeAway);
    EXPECT_EQ(sent(), 5u);
}

}  // namespace
