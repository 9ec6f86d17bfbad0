/*
 * Exercises the firmware list commands against an in-process fake firmware server, with a
 * repository created afresh for each test. A refresh fetches one channel's catalogue and stores it
 * in the repository, and the tests then read it back through get_firmware_list, either as JSON
 * text or as joined file names. What is checked is that a successful refresh replaces the whole
 * list and a failed one leaves it as it was. The last test needs no server and drives the
 * repository's tickets directly.
 */
#include "desktop/firmware/interface.hpp"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "testkit/firmware_server/firmware_server.hpp"
#include "testkit/support/env_scope.hpp"

namespace {

using commons::cloud::firmware::FirmwareGroup;
using commons::error::TextResult;
using qnly::firmware::FirmwareRepository;
using testkit::firmware_server::FakeFirmwareServer;
namespace fw = qnly::firmware::interface;

// The date carries an offset so that its conversion shows: 10:00 at +02:00 is expected back as
// 08:00Z. The fixed version number is expected back as 1.2.3 with hash 60700.
std::string entry(const std::string& filename, int component = 1) {
    return R"({"filename":")" + filename + R"(","rel_date":"2024-03-01T10:00:00+02:00","component":)" +
           std::to_string(component) + R"(,"version":72623859790382848})";
}

// Joins the names with commas in list order, so one comparison checks content, order and count; an
// empty list gives an empty string.
std::string names(const FirmwareRepository& repo) {
    std::string out;
    for (const auto& info : fw::get_firmware_list(repo)) out += (out.empty() ? "" : ",") + info.filename;
    return out;
}

class FirmwareCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = FakeFirmwareServer::start();
        ASSERT_TRUE(started) << started.error().message();
        server = std::move(*started);
        installation = server->installation();
    }

    // Declared first, so TZ is set before the server starts and stays set until the other members
    // are gone.
    testkit::support::EnvScope zone{"TZ", "UTC"};
    std::unique_ptr<FakeFirmwareServer> server;
    commons::installation::Installation installation;
    FirmwareRepository repo;
};

TEST_F(FirmwareCommands, ListIsEmptyBeforeTheFirstRefresh) {
    EXPECT_EQ(commons::json::compact(commons::firmware::write_list(fw::get_firmware_list(repo))), "[]");
}

TEST_F(FirmwareCommands, RefreshFillsTheListInServerOrder) {
    // b.bin comes before a.bin so that a list sorted by name would fail the comparison.
    server->set_catalogue(FirmwareGroup::Prod, "[" + entry("b.bin", 20) + "," + entry("a.bin") + "]");
    ASSERT_TRUE(fw::refresh_firmware(repo, installation, FirmwareGroup::Prod));
    EXPECT_EQ(
        commons::json::compact(commons::firmware::write_list(fw::get_firmware_list(repo))),
        R"([{"filename":"b.bin","version":"1.2.3","version_hash":"60700","rel_date":"2024-03-01T08:00:00Z",)"
        R"("component":20,"ver_num":72623859790382848},)"
        R"({"filename":"a.bin","version":"1.2.3","version_hash":"60700","rel_date":"2024-03-01T08:00:00Z",)"
        R"("component":1,"ver_num":72623859790382848}])");
}

TEST_F(FirmwareCommands, AnotherChannelReplacesTheList) {
    server->set_catalogue(FirmwareGroup::Prod, "[" + entry("prod.bin") + "]");
    server->set_catalogue(FirmwareGroup::Beta, "[" + entry("beta1.bin") + "," + entry("beta2.bin") + "]");
    ASSERT_TRUE(fw::refresh_firmware(repo, installation, FirmwareGroup::Prod));
    ASSERT_TRUE(fw::refresh_firmware(repo, installation, FirmwareGroup::Beta));
    EXPECT_EQ(names(repo), "beta1.bin,beta2.bin");
    // 204: no catalogue, an empty list.
    ASSERT_TRUE(fw::refresh_firmware(repo, installation, FirmwareGroup::Dev));
    EXPECT_EQ(names(repo), "");
}

TEST_F(FirmwareCommands, FailedRefreshKeepsTheList) {
    server->set_catalogue(FirmwareGroup::Prod, "[" + entry("prod.bin") + "]");
    ASSERT_TRUE(fw::refresh_firmware(repo, installation, FirmwareGroup::Prod));

    server->set_catalogue_status(FirmwareGroup::Beta, 404);
    // bad.bin alone is refused, for its component 7, yet dev.bin beside it must not reach the list
    // either: one bad entry fails the whole refresh.
    server->set_catalogue(FirmwareGroup::Dev, "[" + entry("dev.bin") + "," + entry("bad.bin", 7) + "]");
    auto none = installation;
    none.firmware_server.reset();
    // All three refreshes run here, in this order, while the array is built; the loop below only
    // inspects their results, so each look at the list comes after the last failure.
    const std::pair<TextResult<void>, std::string> cases[] = {
        {fw::refresh_firmware(repo, installation, FirmwareGroup::Beta), "request failed: 404 Not Found"},
        {fw::refresh_firmware(repo, installation, FirmwareGroup::Dev), "error decoding response body"},
        {fw::refresh_firmware(repo, none, FirmwareGroup::Prod), "no firmware server configured"},
    };
    for (const auto& [result, want] : cases) {
        ASSERT_FALSE(result) << want;
        EXPECT_EQ(result.error(), want);
        EXPECT_EQ(names(repo), "prod.bin");
    }
}

TEST(FirmwareRepository, OverlappingRefreshesKeepTheListOfTheOneCalledLast) {
    FirmwareRepository repo;
    const auto list = [](const char* name) {
        commons::firmware::mdata::Metadata m;
        m.filename = name;
        return FirmwareRepository::List{m};
    };
    const auto first = repo.ticket();
    const auto second = repo.ticket();
    // The later refresh finishes first, so the earlier one must be turned away when it arrives
    // with its older list.
    EXPECT_TRUE(repo.replace(second, list("second")));
    EXPECT_FALSE(repo.replace(first, list("first")));
    EXPECT_EQ(names(repo), "second");

    const auto third = repo.ticket();
    const auto fourth = repo.ticket();
    // Finishing in the order they started, both replace the list: a newer ticket that has only
    // been issued does not block an older one.
    EXPECT_TRUE(repo.replace(third, list("third")));
    EXPECT_TRUE(repo.replace(fourth, list("fourth")));
    EXPECT_EQ(names(repo), "fourth");
}

}  // namespace
