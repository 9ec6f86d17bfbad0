// The connect commands' hold on a sign-out: a connect refused before it fills
// the session leaves the sign-out standing, and so does a disconnect asked for
// while a connect waits its turn. Nothing here reaches the connect core; the
// connects that do are tried through the bridge (desktop/bridge/tests).
#include "desktop/modules/interface/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "commons/installation/installation.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/events/control/events_control.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/logic_service/service_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace iface = qnly::modules::interface;
using commons::error::UiResult;
using qnly::settings::HubServerInfo;
using testing::HasSubstr;
using testkit::hub_session::HubSession;

// The answer as the page gets it.
std::string answer(const UiResult<void>& result) { return result ? "null" : result.error().to_json_text(); }

// Starts each test from the same state: an environment saved for anna on QH1 and a sign-out that
// stands. The tests then check that a connect which fails, or loses to a disconnect, leaves that
// state as it was.
class ConnectCommands : public service_fixture::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        auto started = HubSession::start("QH1", "anna");
        // A fatal failure here skips the test body, but TearDown still runs; its resets accept
        // members that were never filled.
        ASSERT_TRUE(started) << started.error().message();
        hub = std::move(*started);
        auto [control, receiver] = qnly::events::descriptor::events_channel();
        incidents.emplace(std::move(receiver));
        events =
            std::make_unique<qnly::events::descriptor::EventsRepository>(app, std::move(control), config);
        set.emplace(iface::ConnectionSet{*hub->session(), *events, *service, schedules, modes, timezones});
        // Signed in, then out: the environment stays saved, the sign-out stands.
        hub->sign_in();
        disconnect();
        // Without a standing sign-out at the start, the later checks that it still stands would
        // prove nothing.
        ASSERT_TRUE(hub->session()->is_disconnect_intentional());
        // Comes after the sign-in and sign-out, because the tests expect `requests()` to be empty
        // although both have already happened.
        hub->mark();
    }
    void TearDown() override {
        // Taken down in the reverse order of building: `set` was made from the events repository
        // and the hub's session, so it goes before both.
        set.reset();
        events.reset();
        hub.reset();
        // This service is shared by the whole process, so modules left in it would show up in the
        // next test.
        qnly::modules::service::MODULES_SERVICE->write_registry([](auto& r) { r.clear(); });
    }

    void disconnect() { iface::qhub_disconnect(*hub->session(), schedules, modes, timezones); }
    // Called only by the test that queues connects. The refusal test depends on its absence to get
    // "no cloud relay configured".
    void install_relay() {
        auto installation = std::make_shared<commons::installation::Installation>();
        installation->cloud_relay = "localhost:1";
        app.managed.manage(std::move(installation));
    }

    UiResult<void> connect(HubServerInfo qhub) { return iface::qhub_connect(*set, qhub, app); }
    UiResult<void> cloud(std::optional<HubServerInfo> qhub, std::optional<std::string> token) {
        return iface::qhub_cloud_connect(*set, qhub, token, app);
    }

    // Runs `call` while another connect holds the gate, and asks for a
    // disconnect once `call` waits behind it.
    UiResult<void> with_a_disconnect_while_queued(const std::function<UiResult<void>()>& call) {
        // The order is forced by three promises. The holder takes the gate and sets `holding`;
        // `call` then starts and, by queueing, asks the holder to stop, which sets `stopped`; only
        // then comes the disconnect, and `release` lets the holder go. So the disconnect falls
        // after `call` has queued and before its turn.
        auto& gate = hub->session()->connect_gate();
        std::promise<void> holding;
        std::promise<void> stopped;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::thread holder([&] {
            (void)gate.run_connect([&]() -> UiResult<void> {
                // A connect that queues stops this one first.
                std::stop_callback on_stop(commons::tls::current_abort_token(), [&] { stopped.set_value(); });
                // Set from inside the gate and after the stop callback is registered, so `call`
                // cannot get the gate first.
                holding.set_value();
                // The holder notices the stop but does not return on it; otherwise `call` could
                // get its turn before the disconnect.
                released.wait();
                return {};
            });
        });
        holding.get_future().wait();
        // The async policy is needed: a deferred call would not start until `get()`, and so would
        // never queue while the gate is held.
        auto queued = std::async(std::launch::async, call);
        // The limit turns a hang into a failed check. The result is only stored here, because the
        // holder must be released and joined whatever happened; destroying a thread that is still
        // joinable ends the process.
        const bool queued_in_time = stopped.get_future().wait_for(60s) == std::future_status::ready;
        disconnect();
        release.set_value();
        holder.join();
        EXPECT_TRUE(queued_in_time) << "the connect never queued behind the one holding the gate";
        // Waits for `call`, which can finish only now that the gate is free.
        return queued.get();
    }

    // Declared ahead of `events` and `set`, which are built from these members, so they also
    // outlive them on destruction.
    testkit::app::FakeApp app;
    commons::logic_config::schedules::ScheduleService schedules;
    commons::logic_config::modes::OperationModeService modes;
    commons::modules::timezones::TimezoneService timezones;
    std::unique_ptr<HubSession> hub;
    std::optional<qnly::events::descriptor::EventsReceiver> incidents;
    // This and `set` are filled in SetUp, not at construction, since `set` needs a hub session
    // that has started.
    std::unique_ptr<qnly::events::descriptor::EventsRepository> events;
    std::optional<iface::ConnectionSet> set;
};

// Both name the environment that SetUp saved, with the same user and hub id; only the address
// decides between a local and a cloud connect.
const HubServerInfo kSaved{.address = "127.0.0.1", .alias = "home", .user = "anna", .id = "QH1"};
const HubServerInfo kSavedInCloud{.address = "cloud", .alias = "home", .user = "anna", .id = "QH1"};

TEST_F(ConnectCommands, AConnectRefusedBeforeTheHubLeavesTheSignOutStanding) {
    // Each case stops at a different check, and none gets as far as filling the session. The
    // answers are matched by a part, which is enough to tell which check refused.
    const struct {
        const char* name;
        std::function<UiResult<void>()> call;
        std::string answer_part;
    } cases[] = {
        {"a cloud environment connected locally", [this] { return connect(kSavedInCloud); },
         R"("message":"invalid IPv4 address")"},
        {"a user with no saved tokens",
         [this] {
             // The hub is the saved one but the user is not, so this shows that tokens saved for
             // anna do not serve bob.
             return connect({"127.0.0.1", "home", "bob", "QH1"});
         },
         R"("status":401)"},
        {"a user with no saved tokens, through the cloud",
         [this] {
             return cloud(HubServerInfo{"cloud", "home", "bob", "QH1"}, std::nullopt);
         },
         R"("status":401)"},
        {"a pasted token that does not read", [this] { return cloud(std::nullopt, "no-dot-here"); },
         R"("message":"invalid token")"},
        {"neither environment nor token", [this] { return cloud(std::nullopt, std::nullopt); },
         R"("message":"either token or qhub_id required")"},
        {"the saved environment with no cloud relay installed",
         [this] { return cloud(kSavedInCloud, std::nullopt); }, R"("message":"no cloud relay configured")"},
    };
    // The cases share one hub session, so each must leave the sign-out standing for the next; the
    // case name in the message tells which one failed first.
    for (const auto& c : cases) {
        EXPECT_THAT(answer(c.call()), HasSubstr(c.answer_part)) << c.name;
        EXPECT_TRUE(hub->session()->is_disconnect_intentional()) << c.name;
        // What was refused reconnects nothing either.
        EXPECT_EQ(iface::qhub_reconnect(*set, app), UiResult<bool>(true)) << c.name;
    }
    // Checked once for all the cases: neither the refused connects nor the reconnects after them
    // sent the hub anything.
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(ConnectCommands, ADisconnectAskedForWhileAConnectWaitsItsTurnWins) {
    // Without a relay the cloud case would be refused for that reason and would not give the
    // answer expected below.
    install_relay();
    const struct {
        const char* name;
        std::function<UiResult<void>()> call;
    } cases[] = {
        {"the saved environment", [this] { return connect(kSaved); }},
        {"the saved environment through the cloud", [this] { return cloud(kSavedInCloud, std::nullopt); }},
    };
    for (const auto& c : cases) {
        const auto got = with_a_disconnect_while_queued(c.call);
        // The whole answer is compared, so a connect that failed for some other reason does not
        // pass.
        EXPECT_EQ(answer(got), R"({"kind":"other","message":"disconnected during connect"})") << c.name;
        EXPECT_TRUE(hub->session()->is_disconnect_intentional()) << c.name;
        // A connect that had gone on in spite of the disconnect could leave a stop sender in this
        // process-wide service.
        EXPECT_FALSE(qnly::modules::service::MODULES_SERVICE->has_stop_sender()) << c.name;
    }
    // Covers both cases: the waiting connects gave up before sending the hub any request.
    EXPECT_TRUE(hub->requests().empty());
}

}  // namespace
