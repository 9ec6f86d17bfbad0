// The firmware commands through the real bridge executable, with an
// installation that names a fake firmware server on loopback. Every wait is
// bounded; the bridge is killed at the end of its test.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/bridge/loopback_bridge.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/firmware_server/firmware_server.hpp"
#include "testkit/support/answers.hpp"
#include "testkit/support/env_scope.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::bridge::EventStream;
using testkit::firmware_server::FakeFirmwareServer;
using testkit::firmware_server::FirmwareGroup;
using testkit::support::TempDir;

// The installation file as an administrator would write it, all material inline.
std::string installation_file(const FakeFirmwareServer& server) {
    // The optional `firmware_server` is dereferenced on the next line, so this must be called with
    // a server that already runs and knows its address. SetUp does so straight after start().
    const auto inst = server.installation();
    // A braced list of name and value pairs becomes a JSON object here. The authority goes in as
    // base64 and the client key and certificate as PEM text, so the file points to no other file
    // on disk.
    return json{{"firmware_server", *inst.firmware_server},
                {"hub_host_name", inst.hub_host_name},
                {"ca_root", {{"base64", inst.ca_root.value}}},
                {"client_key", {{"pem", inst.client_key.value}}},
                {"client_certificate", {{"pem", inst.client_certificate.value}}}}
        .dump(2);
}

// Adds one command call to the generic bridge process. The reply stays raw text, so the tests
// below compare key order and number spelling as well as values.
class FirmwareBridgeProcess : public testkit::bridge::Process {
  public:
    explicit FirmwareBridgeProcess(const fs::path& home) : Process(QNLY_BRIDGE_EXE, home) {}
    // The answer as the backend wrote it.
    std::string call(std::string_view cmd, std::string_view args = "{}") const {
        // Both parts are pasted in without escaping, so `args` must already be JSON text. With the
        // default, call("get_firmware_list") sends {"cmd":"get_firmware_list","args":{}}.
        auto reply = ipc_text(fmt::format(R"({{"cmd":"{}","args":{}}})", cmd, args));
        // This text is not JSON, so it matches no expected answer and the caller's comparison
        // fails with a readable reason.
        if (!reply) return "no reply";
        // A command that fails is also answered with 200 and carries its error in the body. EXPECT
        // is used because ASSERT cannot return from a function that yields a value.
        EXPECT_EQ(reply->status, 200) << reply->body;
        return reply->body;
    }
};

// 1.2.3 build 5 hash 0xab; the catalogue sends it with the unused bits 37-39 set.
constexpr std::uint64_t kVersion = (1ull << 56) | (2ull << 48) | (3ull << 40) | (5ull << 24) | 0xab;

// One catalogue entry as the firmware server sends it. 7 shifted by 37 sets bits 37 to 39, which
// info() leaves out, so comparing the two shows that the bridge clears them.
std::string entry(std::string_view filename, std::string_view rel_date, int component = 1) {
    return fmt::format(R"({{"filename":"{}","rel_date":"{}","component":{},"version":{}}})", filename,
                       rel_date, component, kVersion | (7ull << 37));
}

// The same entry as the bridge must list it: the version split into "1.2.3" and the hex hash "ab",
// and `ver_num` equal to kVersion without the extra bits. The order of the keys counts, since
// answers are compared as text.
std::string info(std::string_view filename, std::string_view rel_date, int component = 1) {
    return fmt::format(R"({{"filename":"{}","version":"1.2.3","version_hash":"ab","rel_date":"{}",)"
                       R"("component":{},"ver_num":{}}})",
                       filename, rel_date, component, kVersion);
}

// Gives each test its own home directory and firmware server. SetUp writes the installation file
// into the home before a test can call start(), so the bridge finds it when it launches.
class FirmwareBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = FakeFirmwareServer::start();
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use a
        // null `server`.
        ASSERT_TRUE(started) << started.error().message();
        server = std::move(*started);
        testkit::devinstall::write_file(home.path() / ".config/quenolyapp/installation.json",
                                        installation_file(*server));
    }

    // Starts a bridge on the fixture's home with TZ set for the child. The default is UTC, which
    // is why the catalogue test can expect dates ending in Z.
    std::unique_ptr<FirmwareBridgeProcess> start(const char* zone = "UTC") {
        // The child inherits the zone.
        const testkit::support::EnvScope tz("TZ", zone);
        // The process must be created while `tz` is in scope, because a child takes its
        // environment at launch and a later change would not reach it.
        auto bridge = std::make_unique<FirmwareBridgeProcess>(home.path());
        // This can only record a failure, as the function returns a value. Callers therefore check
        // ready() again with ASSERT before they send commands.
        EXPECT_TRUE(bridge->ready()) << bridge->ready_line() << bridge->stderr_text();
        return bridge;
    }

    // Declared before `server`, so it is destroyed after it. A bridge is a local of the test body
    // and is gone before either.
    TempDir home{"qnly-fw-bridge"};
    std::unique_ptr<FakeFirmwareServer> server;
};

// Runs one bridge through a sequence of refreshes and reads the list after every step, so a failed
// refresh must show both its error and the list that the last good one left.
TEST_F(FirmwareBridge, CatalogueRefreshesAndTheirFailures) {
    // The offsets and fractions differ from the output on purpose: 10:00 at +02:00 is 08:00Z, and
    // the fraction .5 comes back as .500.
    const std::string prod = "[" + entry("hub-1.bin", "2024-03-01T10:00:00+02:00") + "," +
                             entry("relay.bin", "2024-03-01T08:00:00.5Z", 2) + "]";
    const std::string prod_list = "[" + info("hub-1.bin", "2024-03-01T08:00:00Z") + "," +
                                  info("relay.bin", "2024-03-01T08:00:00.500Z", 2) + "]";
    const std::string beta_list = "[" + info("beta.bin", "2024-03-02T00:00:00Z", 20) + "]";
    server->set_catalogue(FirmwareGroup::Prod, prod);
    server->set_catalogue(FirmwareGroup::Beta, "[" + entry("beta.bin", "2024-03-02T00:00:00Z", 20) + "]");
    auto bridge = start();
    ASSERT_TRUE(bridge->ready());

    // A step changes the server if needed, refreshes one group and states the reply and the list
    // afterwards. A null group means no refresh, only a look at the list.
    struct Step {
        std::function<void()> prepare;  // how the firmware server answers from now on
        const char* group;
        std::string reply;
        std::string list;
    };
    const auto same = [] {};
    // The order of the rows matters, as each list depends on the steps before it. Going from prod
    // to beta and back shows that a refresh replaces the list and does not add to it.
    const Step steps[] = {
        {same, nullptr, "", "[]"},
        {same, "prod", R"({"ok":null})", prod_list},
        {same, "beta", R"({"ok":null})", beta_list},
        {same, "prod", R"({"ok":null})", prod_list},
        // One bad entry fails the whole catalogue; the list stays.
        {[&] {
             // beta.bin is still valid here and comes first; component 7 in odd.bin is what fails.
             // Had the good entry been kept, the list would differ from `prod_list`.
             server->set_catalogue(FirmwareGroup::Beta,
                                   "[" + entry("beta.bin", "2024-03-02T00:00:00Z", 20) + "," +
                                       entry("odd.bin", "2024-03-02T00:00:00Z", 7) + "]");
         },
         "beta", R"({"error":"error decoding response body"})", prod_list},
        {[&] { server->set_catalogue_status(FirmwareGroup::Beta, 404); }, "beta",
         R"({"error":"request failed: 404 Not Found"})", prod_list},
        // No catalogue for the channel: an empty list.
        {same, "dev", R"({"ok":null})", "[]"},
        {same, "Prod",
         R"({"error":"invalid args `group` for command `refresh_firmware`: unknown variant `Prod`, )"
         R"(expected one of `prod`, `beta`, `dev`"})",
         "[]"},
    };
    for (const auto& s : steps) {
        // The server must change before the request below, since the refresh is what fetches the
        // catalogue.
        s.prepare();
        const std::string step = s.group ? s.group : "before any refresh";
        if (s.group) {
            EXPECT_EQ(bridge->call("refresh_firmware", fmt::format(R"({{"group":"{}"}})", s.group)), s.reply)
                << step;
        }
        EXPECT_EQ(bridge->call("get_firmware_list"), R"({"ok":)" + s.list + "}") << step;
    }
}

// Checks that dates are shown with the offset in force on the date itself. Warsaw is at +01:00 in
// March 1 and +02:00 in July, so one fixed offset for both entries would fail.
TEST_F(FirmwareBridge, ReleaseDatesInTheLocalZoneOfTheProcess) {
    // 10:00 at +02:00 is 08:00Z, hence 09:00+01:00 in Warsaw. 08:00:00.000001Z in July becomes
    // 10:00:00.000001+02:00, with the microsecond kept.
    server->set_catalogue(FirmwareGroup::Prod, "[" + entry("winter.bin", "2024-03-01T10:00:00+02:00") + "," +
                                                   entry("summer.bin", "2024-07-01T08:00:00.000001Z") + "]");
    const std::pair<const char*, std::string> zones[] = {
        {"UTC", "[" + info("winter.bin", "2024-03-01T08:00:00Z") + "," +
                    info("summer.bin", "2024-07-01T08:00:00.000001Z") + "]"},
        {"Europe/Warsaw", "[" + info("winter.bin", "2024-03-01T09:00:00+01:00") + "," +
                              info("summer.bin", "2024-07-01T10:00:00.000001+02:00") + "]"},
    };
    for (const auto& [zone, list] : zones) {
        // Each zone needs a new process, because start() sets the zone only for the child it
        // launches.
        auto bridge = start(zone);
        ASSERT_TRUE(bridge->ready()) << zone;
        EXPECT_EQ(bridge->call("refresh_firmware", R"({"group":"prod"})"), R"({"ok":null})") << zone;
        EXPECT_EQ(bridge->call("get_firmware_list"), R"({"ok":)" + list + "}") << zone;
    }
}

TEST_F(FirmwareBridge, UpdateActionsAndRefusedNumbers) {
    auto bridge = start();
    ASSERT_TRUE(bridge->ready());
    // Version 1.2.3 with the lower 40 bits zero, so that a row can add a build number (from bit
    // 24), a hash (below bit 24) or the unused bits by itself.
    constexpr std::uint64_t v123 = (1ull << 56) | (2ull << 48) | (3ull << 40);
    const std::string args_error = "invalid args `current` for command `get_update_action`: ";
    // Parts are compared from the top down. 1.2.3 build 9 to 1.2.4 build 0 is an upgrade although
    // the build falls, and 2.0.0 to 1.9.9 is a downgrade. With equal versions the build decides,
    // so 4 to 2 is a downgrade. Hash bits and bits 37 to 39 do not count. The largest u64 is still
    // accepted, while -1 and 1.5 are refused.
    const std::pair<std::string, std::string> cases[] = {
        {fmt::format(R"({{"current":{},"update":{}}})", v123, v123), R"({"ok":"NoChange"})"},
        {fmt::format(R"({{"current":{},"update":{}}})", v123 | 0xabcdef, v123 | 0x12),
         R"({"ok":"NoChange"})"},
        {fmt::format(R"({{"current":{},"update":{}}})", v123 | (7ull << 37), v123), R"({"ok":"NoChange"})"},
        {fmt::format(R"({{"current":{},"update":{}}})", v123 | (9ull << 24),
                     (1ull << 56) | (2ull << 48) | (4ull << 40)),
         R"({"ok":"Upgrade"})"},
        {fmt::format(R"({{"current":{},"update":{}}})", 2ull << 56,
                     (1ull << 56) | (9ull << 48) | (9ull << 40)),
         R"({"ok":"Downgrade"})"},
        {fmt::format(R"({{"current":{},"update":{}}})", v123 | (4ull << 24), v123 | (2ull << 24)),
         R"({"ok":"Downgrade"})"},
        {R"({"current":18446744073709551615,"update":0})", R"({"ok":"Downgrade"})"},
        {R"({"current":-1,"update":0})",
         R"({"error":")" + args_error + R"(invalid value: integer `-1`, expected u64"})"},
        {R"({"current":1.5,"update":0})",
         R"({"error":")" + args_error + R"(invalid type: floating point `1.5`, expected u64"})"},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(bridge->call("get_update_action", args), want) << args;
}

TEST_F(FirmwareBridge, UpdateWithoutAHubSignedInEmitsNothing) {
    // The image exists, so the refusal below cannot come from a missing file.
    server->add_image(FirmwareGroup::Prod, "hub.bin", {1, 2, 3});
    auto bridge = start();
    ASSERT_TRUE(bridge->ready());
    // The stream is opened before the update, otherwise an event sent during it could be missed.
    EventStream events(bridge->port(), testkit::bridge::request("GET", "/events", bridge->auth(), ""));
    // The blank line ends the response head, which shows that the stream has been answered before
    // the update starts.
    ASSERT_TRUE(events.wait_for("\r\n\r\n")) << events.received();

    EXPECT_EQ(bridge->call("update_firmware", R"({"filename":"hub.bin","group":"prod"})"),
              testkit::support::kNoSessionEnvelope);
    // An event sent after the reply arrives alone: the update emitted none before it.
    EXPECT_EQ(bridge->call("bridge_emit", R"({"event":"probe","payload":1})"), R"({"ok":null})");
    // Waiting for the probe gives the next check its meaning. Without it, an empty result could
    // just mean that a progress event had not arrived yet.
    ASSERT_TRUE(events.wait_for("event: probe\n")) << events.received();
    EXPECT_TRUE(testkit::bridge::event_data(events.received(), "progress").empty()) << events.received();
    // The firmware server saw no request at all, neither from starting the bridge nor from the
    // refused update.
    EXPECT_TRUE(server->server().requests().empty());
}

}  // namespace
