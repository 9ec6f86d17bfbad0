// A command on the workers' lane waits on nothing outside the process: with a
// signed-in session at hand, the logic the page sends is stored without a
// request to the hub. (The other workers' commands take no session at all.)
#include <gtest/gtest.h>

#include <string>

#include "desktop/registry/command.hpp"
#include "desktop/registry/registry.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/logic_service/service_fixture.hpp"

namespace {

using namespace service_fixture;
using testkit::commands::Runs;
using testkit::hub_session::HubSession;

class LocalLane : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        auto started = HubSession::start();
        ASSERT_TRUE(started) << started.error().message();
        hub = std::move(*started);
        make_service(store);
        app = std::make_unique<testkit::app::FakeApp>();
        app->managed.manage(hub->session());
        app->managed.manage(service);
    }
    void TearDown() override {
        app.reset();
        hub.reset();
        ServiceTest::TearDown();
    }

    std::unique_ptr<HubSession> hub;
    std::unique_ptr<testkit::app::FakeApp> app;
};

TEST_F(LocalLane, TheLogicThePageSendsIsStoredWithoutARequestToTheHub) {
    const qnly::registry::Entry* row = qnly::registry::find("logic_set_full_config");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->lane, qnly::context::Lane::Local);

    hub->session()->set_qhub_id(std::string(kHub));
    const auto before = hub->requests().size();
    EXPECT_EQ(
        testkit::commands::call(*app, "logic_set_full_config",
                                R"({"config":"{\"groups\":[],\"blocks\":[],\"links\":[]}"})", Runs::AsTask),
        "null");
    EXPECT_EQ(hub->requests().size(), before);
}

}  // namespace
