/*
 * Drives ConnectGate from several threads, with a hand-moved clock and over real HTTPS requests to
 * a local server, to pin how connects, reconnects and disconnects share one gate. In the joining
 * tests a body signals that it has begun and then blocks, so a second call can be made while the
 * first is still inside. Run counts and the answers of both calls then show whose body ran. The
 * back-off tests need no threads or sleeps, because the gate reads time through the function given
 * to its constructor.
 */
#include "desktop/session/connect_gate.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commons/tls/https_client.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

using namespace std::chrono_literals;
using commons::error::Error;
using qnly::session::ConnectGate;

// Opens when the test says so; tells when the body has started.
struct Latch {
    // A promise takes one value, so a Latch serves a single run: a second set_value throws
    // std::future_error.
    std::promise<void> started;
    std::promise<void> release;
    // Must stay declared after release, which it is built from: members are initialised in
    // declaration order.
    std::shared_future<void> released = release.get_future().share();
    void wait_released() { released.wait(); }
};

// Time that moves only by advance, so waits of up to 30 s are checked without sleeping. It has no
// lock; the back-off tests call the gate from one thread.
class FakeClock {
  public:
    ConnectGate::Clock::time_point now() const { return now_; }
    void advance(std::chrono::milliseconds by) { now_ += by; }

  private:
    ConnectGate::Clock::time_point now_{};
};

// The two bodies would answer differently, an error and false, so the answers tell whose body ran.
TEST(ConnectGate, AReconnectJoinsTheRunningOneAndGetsItsAnswer) {
    ConnectGate gate;
    Latch latch;
    std::atomic<int> runs{0};
    auto first = std::async(std::launch::async, [&] {
        return gate.run_reconnect([&]() -> ConnectGate::ReconnectAnswer {
            ++runs;
            latch.started.set_value();
            latch.wait_released();
            return std::unexpected(Error::other("refused"));
        });
    });
    // Without this wait the second call could enter the gate first, and its body would be the one
    // that runs.
    latch.started.get_future().wait();
    std::promise<void> calling;
    auto second = std::async(std::launch::async, [&] {
        calling.set_value();
        return gate.run_reconnect([&]() -> ConnectGate::ReconnectAnswer {
            ++runs;
            return false;
        });
    });
    // Its thread has started (which a busy machine may delay); then the call is waiting.
    calling.get_future().wait();
    // calling is set just before run_reconnect is entered; the pause covers the way from there to
    // the wait inside the gate.
    std::this_thread::sleep_for(200ms);
    latch.release.set_value();
    EXPECT_EQ(first.get(), ConnectGate::ReconnectAnswer(std::unexpected(Error::other("refused"))));
    EXPECT_EQ(second.get(), ConnectGate::ReconnectAnswer(std::unexpected(Error::other("refused"))));
    EXPECT_EQ(runs, 1);
}

TEST(ConnectGate, AReconnectDuringAConnectAnswersByThatConnect) {
    // The reconnect's own body would answer true, which neither row expects: a connect that
    // succeeds gives it false, one that fails gives it the same error.
    const struct {
        ConnectGate::ConnectResult connect;
        ConnectGate::ReconnectAnswer expected;
    } cases[] = {
        {{}, false},
        {std::unexpected(Error::other("no route")), std::unexpected(Error::other("no route"))},
    };
    for (const auto& c : cases) {
        ConnectGate gate;
        Latch latch;
        auto connect = std::async(std::launch::async, [&] {
            return gate.run_connect([&] {
                latch.started.set_value();
                latch.wait_released();
                return c.connect;
            });
        });
        latch.started.get_future().wait();
        std::atomic<bool> ran{false};
        std::promise<void> calling;
        auto reconnect = std::async(std::launch::async, [&] {
            calling.set_value();
            return gate.run_reconnect([&]() -> ConnectGate::ReconnectAnswer {
                ran = true;
                return true;
            });
        });
        calling.get_future().wait();
        std::this_thread::sleep_for(200ms);  // the second call is waiting by then
        latch.release.set_value();
        EXPECT_EQ(connect.get(), c.connect);
        EXPECT_EQ(reconnect.get(), c.expected);
        EXPECT_FALSE(ran);
    }
}

TEST(ConnectGate, ConnectsRunOneAtATime) {
    ConnectGate gate;
    std::atomic<int> inside{0};
    // Highest number of bodies seen inside at once; 1 means that no two overlapped.
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            (void)gate.run_connect([&]() -> ConnectGate::ConnectResult {
                const int now = ++inside;
                int seen = most;
                // A failed exchange reloads seen, so the loop ends once this thread has stored its
                // count or most is already as high. With most at 1 and now at 2 it stores 2; with
                // most at 3 it stores nothing.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                // Keeps the body open long enough for a thread let in too early to be counted.
                std::this_thread::sleep_for(20ms);
                --inside;
                return {};
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(most, 1);
}

// After each failure the next attempt waits 1 s, doubling up to 30 s; until
// then the last error comes back at once.
TEST(ConnectGate, FailedReconnectsBackOffDoublingToThirtySeconds) {
    FakeClock clock;
    // The gate's time function refers to clock, which is declared first so that it outlives the
    // gate.
    ConnectGate gate({}, [&] { return clock.now(); });
    int runs = 0;
    const auto failing = [&]() -> ConnectGate::ReconnectAnswer {
        ++runs;
        // The run number as error text tells a remembered answer from a new one: after run 3 an
        // early call must answer 3.
        return std::unexpected(Error::other(std::to_string(runs)));
    };
    ASSERT_FALSE(gate.run_reconnect(failing));
    // Doubling 16 s would give 32 s, which the cap cuts to 30 s; the second 30 s shows that the
    // wait stays there.
    for (const auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
        const int before = runs;
        // One millisecond short of the wait, 3999 ms for 4 s, the body must not run. The early
        // call must not restart the wait either, since 1 ms more is then enough.
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(wait) - 1ms);
        EXPECT_EQ(gate.run_reconnect(failing),
                  ConnectGate::ReconnectAnswer(std::unexpected(Error::other(std::to_string(before)))));
        EXPECT_EQ(runs, before) << wait.count();
        clock.advance(1ms);
        (void)gate.run_reconnect(failing);
        EXPECT_EQ(runs, before + 1) << wait.count();
    }
}

TEST(ConnectGate, AConnectADisconnectOrASuccessEndsTheBackOff) {
    // The connect in the first row fails itself, so a back-off ends even by a connect that brings
    // no success.
    const struct {
        const char* what;
        std::function<void(ConnectGate&)> reset;
    } cases[] = {
        {"connect",
         [](ConnectGate& g) {
             (void)g.run_connect(
                 [] { return ConnectGate::ConnectResult(std::unexpected(Error::other("x"))); });
         }},
        {"disconnect", [](ConnectGate& g) { g.note_disconnect(); }},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        ConnectGate gate({}, [&] { return clock.now(); });
        int runs = 0;
        const auto failing = [&]() -> ConnectGate::ReconnectAnswer {
            ++runs;
            return std::unexpected(Error::other("down"));
        };
        (void)gate.run_reconnect(failing);
        // The clock stands still in this loop, so without the reset the second call would get the
        // kept error and runs would stay at 1.
        c.reset(gate);
        (void)gate.run_reconnect(failing);
        EXPECT_EQ(runs, 2) << c.what;
    }
    FakeClock clock;
    ConnectGate gate({}, [&] { return clock.now(); });
    int runs = 0;
    (void)gate.run_reconnect(
        [&]() -> ConnectGate::ReconnectAnswer { return ++runs, std::unexpected(Error::other("down")); });
    clock.advance(1s);
    EXPECT_EQ(gate.run_reconnect([&]() -> ConnectGate::ReconnectAnswer { return ++runs, false; }),
              ConnectGate::ReconnectAnswer(false));
    // A success leaves no back-off: the next failure waits 1 s again, not 2 s.
    (void)gate.run_reconnect(
        [&]() -> ConnectGate::ReconnectAnswer { return ++runs, std::unexpected(Error::other("down")); });
    // With the doubling carried over the success, this call would still be inside a 2 s wait and
    // runs would stop at 3.
    clock.advance(1s);
    (void)gate.run_reconnect([&]() -> ConnectGate::ReconnectAnswer { return ++runs, true; });
    EXPECT_EQ(runs, 4);
}

TEST(ConnectGate, TellsAConnectToAnotherHubThanTheLastOne) {
    ConnectGate gate;
    // The steps share one gate and depend on their order: switch_hub compares with the last hub
    // and remembers the new one, so going back to hub-1 after hub-2 counts as a change.
    struct Step {
        const char* hub;
        bool other;
    } const steps[] = {
        {"hub-1", false},  // the first connect has nothing to forget
        {"hub-1", false}, {"hub-2", true}, {"hub-2", false}, {"hub-1", true},
    };
    for (const auto& step : steps) EXPECT_EQ(gate.switch_hub(step.hub), step.other) << step.hub;
    // A disconnect does not forget the hub: the next connect elsewhere still clears.
    gate.note_disconnect();
    EXPECT_TRUE(gate.switch_hub("hub-3"));
}

}  // namespace

namespace {

// A loopback port that nothing listens on: bound, then closed.
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays zero, which makes bind pick a free port; getsockname then tells which one.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A sign-in held by a hub that never answers is not waited for: a later
// connect (to a closed port, which alone fails at once) or a disconnect stops
// it, and the later connect answers with its own error.
TEST(ConnectGate, TheLatestConnectOrADisconnectStopsAStalledOne) {
    const auto& pki = testkit::pki::shared();
    auto server = testkit::fake_server::FakeServer::start(
        {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der});
    ASSERT_TRUE(server);
    (*server)->set_default(testkit::fake_server::Reply::stall());
    commons::tls::ClientOptions options;
    options.hub_host_name = pki.hub_host_name;
    options.timeouts = {10min, 10min, 10min};  // nothing here ends by a bound
    auto client =
        commons::tls::HttpsClient::create(*commons::tls::read_ca_root(pki.ca.root().cert_der),
                                          *commons::tls::read_identity(pki.client.identity_pem()), options);
    ASSERT_TRUE(client);
    // The body is called after sign_in has returned, so it keeps its own copy of url. A failed
    // send becomes an Error::other with the same message, which the checks below search.
    auto sign_in = [&](std::string url) {
        return [&client, url]() -> ConnectGate::ConnectResult {
            auto sent = (*client)->send({commons::tls::Method::Post, url, {}, std::nullopt, std::nullopt});
            if (!sent) return std::unexpected(Error::other(sent.error().message()));
            return {};
        };
    };
    for (bool by_disconnect : {false, true}) {
        SCOPED_TRACE(by_disconnect ? "disconnect" : "later connect");
        ConnectGate gate;
        // Both rounds use one server, so an arrival is told by growth over this count, not by a
        // count above zero.
        const std::size_t before = (*server)->requests().size();
        auto stalled = std::async(std::launch::async,
                                  [&] { return gate.run_connect(sign_in((*server)->url("/v1/auth"))); });
        const auto arrived = ConnectGate::Clock::now() + 30s;
        while ((*server)->requests().size() == before && ConnectGate::Clock::now() < arrived)
            std::this_thread::sleep_for(10ms);
        // Once the request has arrived, the first connect is known to be running in the gate, so
        // what follows meets a stalled connect and not one yet to start.
        ASSERT_GT((*server)->requests().size(), before);
        if (by_disconnect) {
            gate.note_disconnect();
        } else {
            const std::string closed = fmt::format("https://127.0.0.1:{}/v1/auth", closed_port());
            auto second = std::async(std::launch::async, [&] { return gate.run_connect(sign_in(closed)); });
            ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
            auto answer = second.get();
            ASSERT_FALSE(answer);
            EXPECT_NE(answer.error().as_other()->find("Connection refused"), std::string::npos)
                << *answer.error().as_other();
        }
        ASSERT_EQ(stalled.wait_for(60s), std::future_status::ready);
        auto first = stalled.get();
        ASSERT_FALSE(first);
        // The text shows that the request was stopped, not that it failed by itself.
        EXPECT_NE(first.error().as_other()->find("was stopped"), std::string::npos)
            << *first.error().as_other();
    }
    (*server)->stop();
}

}  // namespace
