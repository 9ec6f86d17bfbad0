/*
 * Drives the firmware commands by name, as the page would, against a fake firmware server, and
 * compares the answers as text. The fixture puts a new repository and an installation made by that
 * server into the application's managed state before each test. A refresh fetches one group's
 * catalogue into the repository, and the list command then reads it back, so the first test
 * depends on the order of its calls. The update action needs no server: it compares two packed
 * version numbers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "desktop/firmware/repository.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/commands/commands.hpp"
#include "testkit/firmware_server/firmware_server.hpp"
#include "testkit/support/env_scope.hpp"

namespace {

using commons::cloud::firmware::FirmwareGroup;
using qnly::context::Value;
using testkit::app::answer_text;
using testkit::app::FakeApp;
using testkit::commands::invoke;
using testkit::commands::Runs;

struct Answer {
    bool ok;
    std::string text;
};

Answer call(FakeApp& app, std::string_view name, Value payload, bool async) {
    const auto answer = invoke(app, name, std::move(payload), async ? Runs::AsTask : Runs::Inline);
    return {answer.has_value(), answer_text(answer)};
}

Value group(const char* g) { return Value::object({{"group", Value::from_string(g), {}}}); }

class FirmwareCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = testkit::firmware_server::FakeFirmwareServer::start();
        ASSERT_TRUE(started);
        server = std::move(*started);
        app.managed.manage(std::make_shared<qnly::firmware::FirmwareRepository>());
        app.managed.manage(std::make_shared<commons::installation::Installation>(server->installation()));
    }
    // Declared first, so it is constructed before the server and the application and destroyed
    // after them.
    testkit::support::EnvScope zone{"TZ", "UTC"};
    std::unique_ptr<testkit::firmware_server::FakeFirmwareServer> server;
    FakeApp app;
};

TEST_F(FirmwareCommands, RefreshThenList) {
    EXPECT_EQ(call(app, "get_firmware_list", Value::object(), false).text, "[]");
    // The catalogue gives a time at +02:00 and a bare version number. The list shows the time in
    // UTC, 10:00 becoming 08:00, and splits 15 into version 0.0.0 and hash f, its hexadecimal
    // form.
    server->set_catalogue(
        FirmwareGroup::Beta,
        R"([{"filename":"b.bin","rel_date":"2024-03-01T10:00:00+02:00","component":2,"version":15}])");
    const auto refreshed = call(app, "refresh_firmware", group("beta"), true);
    EXPECT_TRUE(refreshed.ok);
    EXPECT_EQ(refreshed.text, "null");
    EXPECT_EQ(
        call(app, "get_firmware_list", Value::object(), false).text,
        R"([{"filename":"b.bin","version":"0.0.0","version_hash":"f","rel_date":"2024-03-01T08:00:00Z",)"
        R"("component":2,"ver_num":15}])");

    // A failed refresh must leave the list as it was, so b.bin from the beta refresh is still
    // there.
    server->set_catalogue_status(FirmwareGroup::Prod, 404);
    const auto failed = call(app, "refresh_firmware", group("prod"), true);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, R"(error "request failed: 404 Not Found")");
    EXPECT_NE(call(app, "get_firmware_list", Value::object(), false).text.find("b.bin"), std::string::npos);
}

TEST_F(FirmwareCommands, AChannelOutsideTheThreeIsRefusedBeforeTheBody) {
    // Group names are matched by case: prod is known, Prod is not.
    const auto refused = call(app, "refresh_firmware", group("Prod"), true);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("unknown variant `Prod`, expected one of `prod`, `beta`, `dev`"),
              std::string::npos)
        << refused.text;
    EXPECT_TRUE(server->server().requests().empty());
}

TEST_F(FirmwareCommands, UpdateAction) {
    const auto action = [&](Value current, Value update) {
        return call(app, "get_update_action",
                    Value::object({{"current", std::move(current), {}}, {"update", std::move(update), {}}}),
                    false);
    };
    // Packs 1.2.3 into the top three bytes, one byte for each part. The bits below 40 do not count
    // in the comparison.
    const std::uint64_t v123 = (1ull << 56) | (2ull << 48) | (3ull << 40);
    // Adding 1 at bit 40 gives 1.2.4, an upgrade although the current version has extra low bits.
    EXPECT_EQ(action(Value::from_u64(v123 | (9ull << 24)), Value::from_u64(v123 + (1ull << 40))).text,
              R"("Upgrade")");
    EXPECT_EQ(action(Value::from_u64(2ull << 56), Value::from_u64(v123)).text, R"("Downgrade")");
    // 7 shifted by 37 fills bits 37 to 39, just under the patch byte, so both sides still read
    // 1.2.3.
    EXPECT_EQ(action(Value::from_u64(v123 | 0xABCDEF), Value::from_u64(v123 | (7ull << 37))).text,
              R"("NoChange")");
    EXPECT_EQ(action(Value::from_u64(~0ull), Value::from_u64(~0ull)).text, R"("NoChange")");
    // A negative number and a fraction do not fit an unsigned 64-bit version, so the arguments are
    // refused.
    EXPECT_FALSE(action(Value::from_i64(-1), Value::from_u64(0)).ok);
    EXPECT_FALSE(action(Value::from_f64(1.5), Value::from_u64(0)).ok);
}

}  // namespace
