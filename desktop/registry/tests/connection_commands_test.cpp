// The connection commands as the page calls them: the two queries and the
// disconnect on the main thread in the text form, argument checks first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commons/logic_config/modes/service/operation_mode_service.hpp"
#include "commons/logic_config/schedules/service/schedule_service.hpp"
#include "commons/modules/timezones/service/timezone_service.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"
#include "testkit/hub_session/hub_session.hpp"

namespace {

namespace model = commons::modules::model;
using testkit::app::FakeApp;
using testkit::hub_session::HubSession;

// Gives each test a hub session that is not yet signed in and an app that manages this session
// beside the schedule, mode and timezone services.
class ConnectionCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed start ends SetUp here and skips the test body, but TearDown still runs, with
        // `hub` and `app` both null. Resetting null pointers is harmless.
        auto started = HubSession::start("QH9", "anna");
        ASSERT_TRUE(started) << started.error().message();
        hub = std::move(*started);
        app = std::make_unique<FakeApp>();
        // The app gets the hub's own session, so a later `hub->sign_in()` changes what the
        // commands answer.
        app->managed.manage(hub->session());
        app->managed.manage(std::make_shared<commons::logic_config::schedules::ScheduleService>());
        app->managed.manage(std::make_shared<commons::logic_config::modes::OperationModeService>());
        app->managed.manage(std::make_shared<commons::modules::timezones::TimezoneService>());
        // The module registry is global and outlives the app, so modules left by another test
        // would alter the names answered here. It is emptied both before and after each test.
        qnly::modules::service::MODULES_SERVICE->write_registry([](auto& registry) { registry.clear(); });
    }
    void TearDown() override {
        qnly::modules::service::MODULES_SERVICE->write_registry([](auto& registry) { registry.clear(); });
        // The app goes before the hub because it holds the session taken from it.
        app.reset();
        hub.reset();
    }

    std::string call(std::string_view name, std::string_view args = "{}") {
        return testkit::commands::call(*app, name, args);
    }

    std::unique_ptr<HubSession> hub;
    std::unique_ptr<FakeApp> app;
};

// Follows one session from signed out, through signed in with no module, an unlabelled one and a
// labelled one, to disconnected.
TEST_F(ConnectionCommands, TheQueriesTellWhichHubAndUserTheSessionHolds) {
    const std::string not_connected = R"(error "not connected to QHUB")";
    EXPECT_EQ(call("current_qhub_id"), not_connected);
    EXPECT_EQ(call("current_connection_info"), not_connected);

    hub->sign_in();
    EXPECT_EQ(call("current_qhub_id"), R"({"address":"","alias":"","user":"anna","id":"QH9"})");
    // The delimiter x is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early. With no module registered, the id stands in
    // for the label.
    EXPECT_EQ(call("current_connection_info"), R"x("QH9 (127.0.0.1)")x");
    qnly::modules::service::MODULES_SERVICE->write_registry([](auto& registry) {
        model::Module unlabelled;
        unlabelled.id = "QH9";
        unlabelled.ntype = model::ModuleType::QHub;
        registry.add_module(unlabelled);
    });
    // A registered module without a label changes nothing: the name is still the id.
    EXPECT_EQ(call("current_connection_info"), R"x("QH9 (127.0.0.1)")x");
    qnly::modules::service::MODULES_SERVICE->write_registry([](auto& registry) {
        model::Module labelled;
        labelled.id = "QH9";
        labelled.label = "Cellar";
        labelled.ntype = model::ModuleType::QHub;
        // This module has the same id as the one added before, and the label of the later one is
        // what the query then shows.
        registry.add_module(labelled);
    });
    EXPECT_EQ(call("current_connection_info"), R"x("Cellar (127.0.0.1)")x");

    EXPECT_EQ(call("qhub_disconnect"), "null");
    EXPECT_EQ(call("current_qhub_id"), not_connected);
    EXPECT_EQ(call("current_connection_info"), not_connected);
    // The disconnect also empties the module registry, although QH9 was added to it above.
    EXPECT_EQ(call("modules_find_all"), "[]");
    // The queries and the disconnect are answered without a single request to the hub.
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(ConnectionCommands, ArgumentsAreCheckedBeforeAnyService) {
    // Each case breaks one thing: a port of 65536, one above the 16-bit maximum of 65535; a
    // negative port; no password; no `qhub`; and a `qhub` holding just an address.
    const struct {
        std::string_view command;
        std::string_view args;
    } cases[] = {
        {"qhub_signin", R"({"host":"127.0.0.1","port":65536,"username":"a","password":"p"})"},
        {"qhub_signin", R"({"host":"127.0.0.1","port":-1,"username":"a","password":"p"})"},
        {"qhub_signin", R"({"host":"127.0.0.1","port":1,"username":"a"})"},
        {"qhub_connect", R"({})"},
        {"qhub_connect", R"({"qhub":{"address":"127.0.0.1"}})"},
    };
    // The opening quote in the prefix requires the text form of the error; an object would start
    // with a brace.
    for (const auto& c : cases) EXPECT_TRUE(call(c.command, c.args).starts_with("error \"")) << c.args;
    // An empty request list shows that the refusals came before the hub was contacted.
    EXPECT_TRUE(hub->requests().empty());
}

}  // namespace
