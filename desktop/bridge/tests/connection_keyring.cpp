// The hub connection commands through the real bridge executable against the
// fake hub, run under testkit/keyring/run-with-keyring so that the tokens a
// sign-in saves go to a throw-away keyring. Every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/bridge_hub/bridge_hub.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hub_auth/hub_auth.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testkit::bridge::log_file;
using testkit::bridge::log_shows;
using testkit::bridge::read_text;
using testkit::bridge_hub::Bridge;
using testkit::bridge_hub::Hub;
using testkit::bridge_hub::kHubId;
using testkit::bridge_hub::kPassword;
using testkit::devinstall::TempDir;
using testkit::fake_server::Reply;

const std::string kOkNull = R"({"ok":null})";
const std::string kHubModuleFrame =
    R"({"t":"h","v":{"i":"QH1","n":"Kitchen","up":5,"ls":1700000000,"t":1,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})";

std::string other_error(std::string_view text) {
    return json{{"error", {{"kind", "other"}, {"message", text}}}}.dump();
}

class Connection : public testing::Test {
  protected:
    void SetUp() override {
        auto started = Hub::start();
        ASSERT_TRUE(started) << started.error().message();
        hub_ = std::move(*started);
        testkit::bridge_hub::write_installation(home_.path());
        bridge_ = std::make_unique<Bridge>(QNLY_BRIDGE_EXE, home_.path());
        ASSERT_TRUE(bridge_->ready()) << bridge_->stderr_text();
    }
    std::string log() const {
        auto path = log_file(home_.path());
        return path ? read_text(*path) : std::string();
    }
    std::string signin() const { return bridge_->call("qhub_signin", hub_->signin_args()); }

    TempDir home_{"qnly-conn"};
    std::unique_ptr<Hub> hub_;
    std::unique_ptr<Bridge> bridge_;
};

TEST_F(Connection, SigninPostsTheCredentialsAloneThenConnectsAndWarmsTheLists) {
    ASSERT_EQ(bridge_->call("current_connection_info"), R"({"error":"not connected to QHUB"})");
    ASSERT_EQ(signin(), kOkNull);

    const auto requests = hub_->requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path(), "POST /v1/auth");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_EQ(requests[0].body, fmt::format(R"({{"username":"anna","passwd":"{}"}})", kPassword));
    EXPECT_THAT(hub_->request_lines(), ElementsAre("POST /v1/auth", "GET /v1/ws", "GET /v1/schedules",
                                                   "GET /v1/modes", "GET /v1/timezones"));
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + hub_->auth().access_token()) << i;

    EXPECT_EQ(bridge_->call("current_qhub_id"),
              R"({"ok":{"address":"","alias":"","user":"anna","id":"QH1"}})");
    EXPECT_EQ(bridge_->call("current_connection_info"), R"x({"ok":"QH1 (127.0.0.1)"})x");

    ASSERT_TRUE(hub_->server().wait_for_websocket_sessions(1, 5s));
    hub_->server().websocket_sessions()[0]->send_text(kHubModuleFrame);
    std::string info;
    for (int i = 0; i < 100 && info != R"x({"ok":"Kitchen (127.0.0.1)"})x"; ++i) {
        std::this_thread::sleep_for(50ms);
        info = bridge_->call("current_connection_info");
    }
    EXPECT_EQ(info, R"x({"ok":"Kitchen (127.0.0.1)"})x");

    EXPECT_TRUE(log_shows(home_.path(), "Successfully connected to qhub"));
    EXPECT_THAT(log(), Not(HasSubstr(kPassword)));
    EXPECT_THAT(log(), Not(HasSubstr(hub_->auth().refresh_token())));
}

TEST_F(Connection, AnAddressThatIsNotDottedIpv4IsRefusedBeforeAnythingIsSent) {
    for (const char* address : {"cloud", "hub.quenoly.test", "::1", "192.168.1.010", " 10.0.0.1"}) {
        const json qhub{{"address", address}, {"alias", "a"}, {"user", "anna"}, {"id", "QH1"}};
        EXPECT_EQ(bridge_->call("qhub_connect", json{{"qhub", qhub}}.dump()), other_error("invalid IPv4 address"))
            << address;
        const json signin{{"host", address}, {"port", hub_->port()}, {"username", "anna"}, {"password", "x"}};
        EXPECT_EQ(bridge_->call("qhub_signin", signin.dump()), other_error("invalid IPv4 address")) << address;
    }
    EXPECT_THAT(hub_->requests(), testing::IsEmpty());
    EXPECT_EQ(bridge_->call("current_qhub_id"), R"({"error":"not connected to QHUB"})");
}

}  // namespace
