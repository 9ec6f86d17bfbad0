/*
 * Runs whole firmware updates against an in-process fake hub and a fake firmware server, through a
 * real session and HTTPS client. An update downloads the image from the firmware server and then
 * sends three requests to the hub: upload, flash and reboot. Each test compares what an update
 * leaves behind, namely its result, the progress events, the hub requests and the log lines. Tests
 * that loop over cases share one set of servers and one session, so NEXT_CASE must come before
 * each case is prepared: it resets the events, the log, the installation and the download reply,
 * and marks where the case's hub requests begin.
 */
#include "desktop/firmware/update.hpp"

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/rest/exchange.hpp"
#include "commons/storage/storage.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/settings/local_settings.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/firmware_server/firmware_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::cloud::firmware::FirmwareGroup;
using commons::error::UiResult;
using testkit::fake_server::Reply;
using testkit::firmware_server::FakeFirmwareServer;
namespace fw = qnly::firmware::interface;
using Strings = std::vector<std::string>;

// It has no detail, which must come out as null in the reply and None in the log. The instance 4
// stays a number in the reply but is logged as Qulang.
constexpr const char* kProblem = R"({"type":"about:blank","status":400,"instance":4,"title":"Bad image"})";

// Members are public because the case tables hold lambdas that take an UpdateFirmware&. A test
// body is a member of a derived class and could not reach protected members through a reference to
// the base.
class UpdateFirmware : public ::testing::Test {
  public:
    void SetUp() override {
        const auto& pki = testkit::pki::shared();
        auto opened = commons::storage::open(dir / "storage");
        ASSERT_TRUE(opened) << opened.error().message();
        store = *opened;
        auto held = testkit::hub_session::TestSettings::start(store, dir / "logs");
        ASSERT_TRUE(held) << held.error().message();
        settings = std::move(*held);

        auto hub_server = testkit::fake_server::FakeServer::start(
            {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der});
        ASSERT_TRUE(hub_server);
        hub = std::move(*hub_server);
        auth = testkit::hub_auth::HubAuth::install(*hub, "hub-1", "anna");
        for (const char* route : {"PUT /fw/upload", "POST /fw/flash", "POST /reboot"}) {
            const std::string r(route);
            // "PUT /fw/upload" splits into the method "PUT" and the path "/fw/upload".
            const auto space = r.find(' ');
            hub->on(r.substr(0, space), r.substr(space + 1), auth->protect(Reply::text(204, "")));
        }

        auto started = FakeFirmwareServer::start();
        ASSERT_TRUE(started);
        firmware = std::move(*started);
        installation = firmware->installation();

        commons::tls::ClientOptions options;
        options.hub_host_name = pki.hub_host_name;
        auto client = commons::tls::HttpsClient::create(
            *commons::tls::read_ca_root(pki.ca.root().cert_der),
            *commons::tls::read_identity(pki.client.identity_pem()), options);
        ASSERT_TRUE(client);
        session = std::make_unique<qnly::session::Session>(settings->settings(), *client, dir / "storage");
        session->start(pool);
    }

    // The session was started on the pool, so it goes first; the settings and the storage are
    // released only after the pool has shut down. GoogleTest also calls this when SetUp failed,
    // where some of these pointers are still null and reset() does nothing.
    void TearDown() override {
        session.reset();
        pool.shutdown();
        settings.reset();
        store.reset();
    }

    // Kept out of SetUp so that an update without a signed-in session can be tested too.
    void connect() { testkit::hub_session::sign_in(*session, *auth, hub->url("/"), "anna"); }

    UiResult<void> update(std::string_view name = "hub.bin") {
        return fw::update_firmware(*session, repo, *app, installation, name, FirmwareGroup::Prod);
    }

    std::vector<std::string> payloads() const {
        std::vector<std::string> out;
        for (const auto& e : app->emitted()) {
            // Checks the event name for every caller, so the tests only have to compare payloads.
            EXPECT_EQ(e.event, "progress");
            out.push_back(e.payload);
        }
        return out;
    }

    // The update's own lines, as "LEVEL target: message": those of the command
    // and the upload's size line; other modules' chatter is left out.
    Strings log_lines() const {
        Strings out;
        for (const auto& e : log.entries())
            if (e.target == fw::LOG_TARGET ||
                (e.target == commons::qhub::rest::LOG_TARGET && e.message.starts_with("uploading ")))
                out.push_back(
                    fmt::format("{} {}: {}", commons::logger::level_name(e.level), e.target, e.message));
        return out;
    }

    // The hub requests other than token refreshes, as "METHOD path".
    std::vector<std::string> hub_stages() const {
        std::vector<std::string> out;
        const auto requests = hub->requests();
        // The fake hub's record keeps growing over the cases of a test, so the earlier entries are
        // skipped.
        for (std::size_t i = mark; i < requests.size(); ++i)
            if (const auto& r = requests[i]; r.path() != testkit::hub_auth::kRefreshRoute)
                out.push_back(r.method + " " + r.path());
        return out;
    }

    // Declared before everything that works inside the directory, and therefore destroyed after
    // it.
    testkit::support::TempDir temp_dir{"qnly-fw"};
    fs::path dir = temp_dir.path();
    std::shared_ptr<commons::storage::Storage> store;
    commons::concurrency::ThreadPool pool{2};
    std::unique_ptr<testkit::fake_server::FakeServer> hub;
    std::shared_ptr<testkit::hub_auth::HubAuth> auth;
    std::unique_ptr<FakeFirmwareServer> firmware;
    commons::installation::Installation installation;
    std::unique_ptr<testkit::hub_session::TestSettings> settings;
    std::unique_ptr<qnly::session::Session> session;
    qnly::firmware::FirmwareRepository repo;
    // Held by pointer so that NEXT_CASE can swap in a new one with no events.
    std::unique_ptr<testkit::app::FakeApp> app = std::make_unique<testkit::app::FakeApp>();
    std::size_t mark = 0;  // hub requests before the current case
    // Captures from Debug up, since the download and upload lines are logged at that level.
    commons::logger::Capture log{commons::logger::Level::Debug};
};

// A fresh case on the same servers and session.
#define NEXT_CASE()                                      \
    do {                                                 \
        app = std::make_unique<testkit::app::FakeApp>(); \
        mark = hub->requests().size();                   \
        installation = firmware->installation();         \
        firmware->clear_download_reply();                \
        log.clear();                                     \
    } while (false)

// Logged once the session has been found and before the firmware server's address is checked. Of
// the failures below, only the missing session leaves it out.
constexpr const char* kDownloading = "DEBUG qnly::firmware::interface: downloading firmware...";

TEST_F(UpdateFirmware, AllFourStagesEmitEmptyProgress) {
    firmware->add_image(FirmwareGroup::Prod, "hub.bin", {1, 2, 3, 4});
    connect();
    auto result = update();
    ASSERT_TRUE(result) << result.error().display();
    // Four events but three hub requests: the download counts as a stage and goes to the firmware
    // server. Each payload is an empty JSON string, that is, two quote characters.
    EXPECT_EQ(payloads(), Strings(4, R"("")"));
    EXPECT_EQ(hub_stages(), (Strings{"PUT /fw/upload", "POST /fw/flash", "POST /reboot"}));
    const auto requests = hub->requests();
    // The four bytes 1, 2, 3, 4 make one full group, AQID, and one group of a single byte, BA==,
    // so the padding is checked as well.
    EXPECT_EQ(requests[0].body, R"({"fw":"AQIDBA=="})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + auth->access_token());
    EXPECT_EQ(firmware->server().requests().at(0).body, R"({"fw":"hub.bin","g":"prod"})");
    EXPECT_EQ(log_lines(), (Strings{kDownloading, "DEBUG commons::qhub::rest: uploading 4 bytes"}));
}

TEST_F(UpdateFirmware, AnEmptyImageIsUploadedAsEmptyText) {
    // An image of zero bytes is still an image: it must pass through all the stages and not be
    // reported as an unknown file.
    firmware->add_image(FirmwareGroup::Prod, "hub.bin", {});
    connect();
    ASSERT_TRUE(update());
    EXPECT_EQ(hub->requests().at(0).body, R"({"fw":""})");
    EXPECT_EQ(payloads().size(), 4u);
    EXPECT_EQ(log_lines(), (Strings{kDownloading, "DEBUG commons::qhub::rest: uploading 0 bytes"}));
}

TEST_F(UpdateFirmware, FailuresBeforeTheHub) {
    struct Case {
        const char* name;
        std::function<void(UpdateFirmware&)> prepare;
        std::string reply;  // empty: the base64 decoder's own text, checked below
        Strings events;
        Strings logs;
    };
    const std::string failed_500 = "request failed: 500 Internal Server Error";
    // The order matters: the first case relies on nobody having signed in yet, while the later
    // ones call connect() and leave the shared session signed in.
    const Case cases[] = {
        {"no session",
         [](UpdateFirmware&) {},
         R"({"kind":"other","message":"session not initialized"})",
         {},
         {}},
        {"no firmware server",
         [](UpdateFirmware& t) {
             t.connect();
             // Changes only the fixture's copy of the installation, which NEXT_CASE takes afresh
             // from the server before the next case.
             t.installation.firmware_server.reset();
         },
         R"({"kind":"other","message":"no firmware server configured"})",
         {},
         {kDownloading}},
        {"firmware server with a path",
         [](UpdateFirmware& t) {
             t.connect();
             // Refused while the address is being read, before any download starts, which is why
             // there is neither an event nor an error line.
             t.installation.firmware_server = "fw.example.net/x";
         },
         R"({"kind":"other","message":"invalid firmware server: fw.example.net/x"})",
         {},
         {kDownloading}},
        {"firmware server port out of range",
         [](UpdateFirmware& t) {
             t.connect();
             // Just as early a refusal, here because 99999 is above 65535, the highest port
             // number.
             t.installation.firmware_server = "fw.example.net:99999";
         },
         R"({"kind":"other","message":"invalid port: 99999"})",
         {},
         {kDownloading}},
        {"unknown file",
         [](UpdateFirmware& t) { t.connect(); },
         R"({"kind":"other","message":"no such firmware"})",
         {},
         {kDownloading}},
        {"server error",
         [](UpdateFirmware& t) {
             t.connect();
             // A failed download is both logged and emitted. The event is the bare text as a JSON
             // string, while the reply wraps the same text in an object with kind and message.
             t.firmware->set_download_reply(Reply::text(500, "oops"));
         },
         R"({"kind":"other","message":")" + failed_500 + R"("})",
         {R"(")" + failed_500 + R"(")"},
         {kDownloading, "ERROR qnly::firmware::interface: download firmware failed: " + failed_500}},
        {"padded data",
         [](UpdateFirmware& t) {
             t.connect();
             // The downloaded data must come without padding, although the upload to the hub is
             // sent with it.
             t.firmware->set_download_reply(Reply::json(200, R"({"data":"aGk="})"));
         },
         "",
         {},
         {}},
    };
    for (const auto& c : cases) {
        // Has to precede prepare(), because it would undo the installation and the download reply
        // that prepare() sets.
        NEXT_CASE();
        c.prepare(*this);
        auto result = update();
        ASSERT_FALSE(result) << c.name;
        const std::string reply = result.error().to_json_text();
        if (c.reply.empty()) {
            // The decoder's own text, as reply, as the one event and in the log.
            const std::string text = result.error().display();
            // Only this part of the decoder's wording is fixed here; the checks below compare the
            // reply, the event and the log with whatever text it gave.
            EXPECT_NE(text.find("invalid base64"), std::string::npos) << reply;
            EXPECT_EQ(reply, R"({"kind":"other","message":)" +
                                 commons::json::compact(commons::json::Value::from_string(text)) + "}");
            EXPECT_EQ(payloads(), Strings{commons::json::compact(commons::json::Value::from_string(text))});
            EXPECT_EQ(log_lines(),
                      (Strings{kDownloading,
                               "ERROR qnly::firmware::interface: download firmware failed: " + text}));
        } else {
            EXPECT_EQ(reply, c.reply) << c.name;
            EXPECT_EQ(payloads(), c.events) << c.name;
            EXPECT_EQ(log_lines(), c.logs) << c.name;
        }
        // connect() runs after the mark was taken, so this also holds sign-in to leaving no
        // request here other than a token refresh.
        EXPECT_TRUE(hub_stages().empty()) << c.name;
    }
}

TEST_F(UpdateFirmware, AFailedStageStopsTheUpdate) {
    struct Case {
        const char* route;
        Strings stages;  // no stage after the failed one: after a failed flash, no reboot
        // One empty event for each stage that finished before the failure, the download included:
        // a failed flash follows the download and the upload, hence 2.
        std::size_t empties;
        const char* logged;
    };
    const Case cases[] = {
        {"PUT /fw/upload", {"PUT /fw/upload"}, 1, "upload firmware failed"},
        {"POST /fw/flash", {"PUT /fw/upload", "POST /fw/flash"}, 2, "flashing firmware failed"},
        {"POST /reboot", {"PUT /fw/upload", "POST /fw/flash", "POST /reboot"}, 3, "rebooting failed"},
    };
    for (const auto& c : cases) {
        NEXT_CASE();
        firmware->add_image(FirmwareGroup::Prod, "hub.bin", {9});
        const std::string r(c.route);
        // The queued reply is used for one request, after which the route answers 204 again; the
        // flash case depends on that to get past its upload.
        hub->enqueue(r.substr(0, r.find(' ')), r.substr(r.find(' ') + 1), Reply::json(400, kProblem));
        connect();
        auto result = update();
        ASSERT_FALSE(result) << c.route;
        EXPECT_EQ(result.error().to_json_text(),
                  R"({"kind":"problem","message":{"type":"about:blank","title":"Bad image","status":400,)"
                  R"("detail":null,"instance":4}})");
        // Parentheses make this a count and a value: for the flash case two empty events, to which
        // the error is added as the third and last.
        Strings want(c.empties, R"("")");
        want.push_back(result.error().to_json_text());
        EXPECT_EQ(payloads(), want) << c.route;
        EXPECT_EQ(hub_stages(), c.stages) << c.route;
        EXPECT_EQ(
            log_lines(),
            (Strings{kDownloading, "DEBUG commons::qhub::rest: uploading 1 bytes",
                     fmt::format(
                         "ERROR qnly::firmware::interface: {}: Problem: {}", c.logged,
                         R"(ProblemDetails { type_: "about:blank", title: Some("Bad image"), status: 400, )"
                         R"(detail: None, instance: Qulang, extensions: {} })")}))
            << c.route;
    }
}

TEST_F(UpdateFirmware, AnUploadRefreshCarriesTheNewTokenIntoLaterStages) {
    firmware->add_image(FirmwareGroup::Prod, "hub.bin", {1});
    connect();
    const std::string stale = auth->access_token();
    // The upload is then the first request to present the expired token, so it gets the 401 and
    // triggers the refresh.
    auth->expire_access();
    auto result = update();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(auth->refreshes(), 1u);
    std::vector<std::string> bearers;
    for (const auto& r : hub->requests())
        if (r.path() != testkit::hub_auth::kRefreshRoute)
            bearers.push_back(r.header("Authorization").value_or(""));
    const std::string fresh = "Bearer " + auth->access_token();
    // Four requests for three stages: the upload with the old token, its repeat with the new one,
    // then flash and reboot. Together with the single refresh this shows that the later stages
    // start with the new token.
    EXPECT_EQ(bearers, (Strings{"Bearer " + stale, fresh, fresh, fresh}));
    // The repeated upload adds no event of its own.
    EXPECT_EQ(payloads(), Strings(4, R"("")"));
}

TEST_F(UpdateFirmware, ASecondUpdateWhileOneRunsIsRefused) {
    firmware->add_image(FirmwareGroup::Prod, "hub.bin", {1});
    connect();
    std::promise<void> release;
    // A shared future, because the handler captures it by value and has to be copyable if it is
    // kept in a std::function.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> arrived;
    hub->on("PUT", "/fw/upload", [&, released](const auto&) {
        // A promise can be set only once, so this handler may serve a single upload; the route is
        // replaced before the last update below.
        arrived.set_value();
        released.wait();
        return Reply::text(204, "");
    });
    // The async policy gives the first update a thread of its own. A deferred one would not start
    // before get(), and the wait below would time out.
    auto first = std::async(std::launch::async, [&] { return update(); });
    // Once the upload has reached the hub, the first update is certain to hold the mark, so the
    // second call cannot win by chance.
    ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::size_t before = app->emitted().size();
    auto second = update();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_json_text(),
              R"({"kind":"other","message":"firmware update already in progress"})");
    // A refused update emits nothing, so the progress of the running one is not disturbed.
    EXPECT_EQ(app->emitted().size(), before);
    release.set_value();
    // get() returns only after update_firmware has, and by then the mark is cleared and another
    // update may start.
    ASSERT_TRUE(first.get());
    EXPECT_EQ(payloads().size(), 4u);
    // Only the first update asked for the image: the second was refused before its download.
    EXPECT_EQ(firmware->server().requests().size(), 1u);
    // Once it ended, the next one runs.
    hub->on("PUT", "/fw/upload", auth->protect(Reply::text(204, "")));
    EXPECT_TRUE(update());
}

}  // namespace
