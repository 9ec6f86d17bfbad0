/*
 * Calls the command that gets all events against a fake TLS hub and compares its answer as JSON
 * text. A call fetches the hub's list through the session, hands it to the incident task as a
 * batch and returns the task's list, or an error object. The fixture therefore needs both a
 * signed-in session and a running task, and tests leave one of them out to see which error
 * results. serve() changes the hub's reply between calls.
 */
#include "desktop/events/interface.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "commons/storage/storage.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/settings/local_settings.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

namespace fs = std::filesystem;
namespace d = qnly::events::descriptor;
using testkit::fake_server::Reply;

// Describes code 7 only, so an event with code 8 shows up as "unknown".
constexpr const char* kInterfaceEn =
    R"({"lang":"en","groups":[{"group":3,"events":[{"code":7,"desc":"Door open"}]}]})";
// The two events differ in severity and code, and the second carries data, whose value is a number
// written as a string.
constexpr const char* kTwoEvents =
    R"([{"t":1700000000,"k":{"s":1,"g":3,"c":7},"c":2,"m":"A1"},)"
    R"({"t":1700000001,"k":{"s":0,"g":3,"c":8},"c":3,"m":"A2","d":[{"n":1,"v":"-5"}]}])";
// Shares no counter with kTwoEvents, so an answer shows which of the two lists it came from.
constexpr const char* kOneEvent = R"([{"t":1700000009,"k":{"s":2,"g":3,"c":7},"c":9,"m":"A9"}])";
// Has no "detail", which the expected answer then shows as null.
constexpr const char* kProblem = R"({"type":"about:blank","status":500,"instance":4,"title":"Hub failure"})";

class EventsGetAll : public ::testing::Test {
  protected:
    // Order matters: settings need the open storage, serve() needs both hub and auth, and the
    // session needs settings and client. The language file is written here because start_task()
    // fails without its directory.
    void SetUp() override {
        const auto& pki = testkit::pki::shared();
        auto opened = commons::storage::open(home_.path() / "storage");
        ASSERT_TRUE(opened) << opened.error().message();
        store_ = *opened;
        auto held = testkit::hub_session::TestSettings::start(store_, home_.path() / "logs");
        ASSERT_TRUE(held) << held.error().message();
        settings_ = std::move(*held);

        auto server = testkit::fake_server::FakeServer::start(
            {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der});
        ASSERT_TRUE(server);
        hub_ = std::move(*server);
        auth_ = testkit::hub_auth::HubAuth::install(*hub_, "hub-1", "anna");
        serve(Reply::json(200, kTwoEvents));

        commons::tls::ClientOptions options;
        options.hub_host_name = pki.hub_host_name;
        auto client = commons::tls::HttpsClient::create(
            *commons::tls::read_ca_root(pki.ca.root().cert_der),
            *commons::tls::read_identity(pki.client.identity_pem()), options);
        ASSERT_TRUE(client);
        session_ = std::make_unique<qnly::session::Session>(settings_->settings(), *client,
                                                            home_.path() / "storage");
        session_->start(pool_);

        auto env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home_.path().string();
            return std::nullopt;
        };
        auto config = commons::config::Config::new_project_dir_from_repo(std::nullopt, env);
        ASSERT_TRUE(config.has_value());
        config_ = std::make_shared<commons::config::SharedConfig>(std::move(*config));
        fs::create_directories(config_->config.get_events_dir());
        testkit::devinstall::write_file(config_->config.get_events_dir() / "en.json", kInterfaceEn);
    }

    // The incident task ends first, with its repository, then the session. The pool is shut down
    // before the settings go, so no work left on it can still use them.
    void TearDown() override {
        repository_.reset();
        session_.reset();
        pool_.shutdown();
        settings_.reset();
    }

    // A later call replaces the reply for the path. The reply is wrapped by auth_, which must be
    // installed before.
    void serve(Reply reply) { hub_->on("GET", "/v1/events", auth_->protect(std::move(reply))); }

    // False when init() fails; repository_ is set either way, so call() can still be used.
    bool start_task() {
        auto [control, receiver] = d::events_channel();
        repository_ = std::make_unique<d::EventsRepository>(app_, std::move(control), config_);
        return d::EventsRepository::init(*repository_, std::move(receiver), pool_).has_value();
    }

    // The base URL has a path of its own, which lets a test check that the events request does not
    // keep it.
    void sign_in() { testkit::hub_session::sign_in(*session_, *auth_, hub_->url("/some/base"), "anna"); }

    // The answer as the UI gets it: the list or the error object, as text.
    std::string call() {
        // Asks for "de", yet the expected descriptions are the English ones, the only ones on
        // disk.
        auto got = qnly::events::interface::events_get_all(*session_, *repository_, "de");
        return got ? commons::json::write_text(*got) : got.error().to_json_text();
    }

    // Counts this path alone, so requests made for signing in do not disturb the number.
    std::size_t event_requests() const {
        std::size_t n = 0;
        for (const auto& r : hub_->requests()) n += r.path() == "/v1/events";
        return n;
    }

    // The incident task reads the OS language when it starts.
    testkit::support::EnvScope lc_all_{"LC_ALL", std::nullopt};
    // Unset like LC_ALL, so that LANG alone chooses the language.
    testkit::support::EnvScope lc_messages_{"LC_MESSAGES", std::nullopt};
    testkit::support::EnvScope lang_{"LANG", "en_US.UTF-8"};
    testkit::support::TempDir home_{"qnly-events-cmd"};
    // Shared by the session and the incident task, hence more than one worker.
    commons::concurrency::ThreadPool pool_{2};
    std::shared_ptr<commons::storage::Storage> store_;
    std::unique_ptr<testkit::fake_server::FakeServer> hub_;
    std::shared_ptr<testkit::hub_auth::HubAuth> auth_;
    std::unique_ptr<testkit::hub_session::TestSettings> settings_;
    std::unique_ptr<qnly::session::Session> session_;
    std::shared_ptr<commons::config::SharedConfig> config_;
    testkit::app::FakeApp app_;
    std::unique_ptr<d::EventsRepository> repository_;
};

// The session is checked before any network use: the task runs, but the hub must not see a single
// request.
TEST_F(EventsGetAll, WithoutASessionNothingIsSent) {
    ASSERT_TRUE(start_task());
    EXPECT_EQ(call(), R"({"kind":"other","message":"session not initialized"})");
    EXPECT_TRUE(hub_->requests().empty());
}

// Follows one connection: the first fetch fills the list, a live event extends it, a changed hub
// list is ignored, and after a clear the next fetch fills it anew.
TEST_F(EventsGetAll, FirstCallConvertsTheHubsListAndLaterCallsKeepTheConnectionsList) {
    ASSERT_TRUE(start_task());
    sign_in();
    commons::logger::Capture capture;
    // Dates depend on the machine's time zone, so the expected text is built with the same
    // function instead of being fixed.
    const std::string date0 = d::local_date(1700000000), date1 = d::local_date(1700000001);
    const std::string first = R"([{"date":")" + date0 +
                              R"(","severity":"warn","module":"A1","description":"Door open","counter":2},)" +
                              R"({"date":")" + date1 +
                              R"(","severity":"error","module":"A2","description":"unknown","counter":3}])";
    // Severity 1 reads "warn" and 0 reads "error"; the data of the second event is not part of an
    // incident.
    EXPECT_EQ(call(), first);
    EXPECT_TRUE(capture.contains("events:get_all"));
    const auto requests = hub_->requests();
    ASSERT_FALSE(requests.empty());
    // The events path replaces the base URL's path.
    EXPECT_EQ(requests.back().target, "/v1/events");
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + auth_->access_token());

    // A live event joins; the hub's changed list is fetched but not shown.
    ASSERT_TRUE(repository_->sender().send(
        d::EventsControl::single(commons::json::read_text<commons::events::Event>(
                                     R"({"t":1700000002,"k":{"s":2,"g":3,"c":7},"c":4,"m":"A3"})")
                                     .value())));
    serve(Reply::json(200, kOneEvent));
    const std::string live = R"({"date":")" + d::local_date(1700000002) +
                             R"(","severity":"info","module":"A3","description":"Door open","counter":4})";
    // The first answer without its closing bracket, then the live entry: counters 2, 3 and 4.
    // Counter 9, which the hub now serves, must be absent.
    EXPECT_EQ(call(), first.substr(0, first.size() - 1) + "," + live + "]");
    // The second call did go to the hub, even though its list was not used.
    EXPECT_EQ(event_requests(), 2u);
    // Only the live event is emitted, with the same text as its entry in the list.
    ASSERT_EQ(app_.emitted().size(), 1u);
    EXPECT_EQ(app_.emitted()[0].payload, live);

    // A new connection starts with the hub's current list.
    ASSERT_TRUE(repository_->sender().send(d::EventsControl::clear()));
    EXPECT_EQ(call(), R"([{"date":")" + d::local_date(1700000009) +
                          R"(","severity":"info","module":"A9","description":"Door open","counter":9}])");
}

// A problem document reaches the UI with its fields; every other bad reply becomes one plain
// decoding error.
TEST_F(EventsGetAll, HubFailuresKeepTheirKind) {
    ASSERT_TRUE(start_task());
    sign_in();
    struct Case {
        const char* name;
        Reply reply;
        std::string answer;
    };
    // The malformed list has "x" where a data value must be a number. The 201 case carries a valid
    // list, which shows that a success status other than 200 is refused whatever the body.
    const Case cases[] = {
        {"problem document", Reply::json(500, kProblem),
         R"({"kind":"problem","message":{"type":"about:blank","title":"Hub failure","status":500,)"
         R"("detail":null,"instance":4}})"},
        {"500 without a document", Reply::text(500, "oops"),
         R"({"kind":"other","message":"error decoding response body"})"},
        {"malformed list",
         Reply::json(200, R"([{"t":1,"k":{"s":1,"g":3,"c":7},"c":2,"m":"A1","d":[{"n":1,"v":"x"}]}])"),
         R"({"kind":"other","message":"error decoding response body"})"},
        {"other success status", Reply::json(201, kTwoEvents),
         R"({"kind":"other","message":"error decoding response body"})"},
    };
    for (const Case& c : cases) {
        serve(c.reply);
        EXPECT_EQ(call(), c.answer) << c.name;
    }
    // None of them touched the list.
    serve(Reply::json(200, kOneEvent));
    // The first batch fills the list for good, so had one of the failed replies been taken, for
    // example the 201 one with counters 2 and 3, counter 9 could not appear now.
    EXPECT_NE(call().find(R"("counter":9)"), std::string::npos);
}

// Without the directory init() fails and the channel is closed. The fetch still happens, as the
// one request shows, and only handing over the list fails: the log names the closed channel, the
// UI gets a general message.
TEST_F(EventsGetAll, WithoutTheIncidentTaskTheCommandFailsAfterFetching) {
    fs::remove_all(config_->config.get_events_dir());
    ASSERT_FALSE(start_task());
    sign_in();
    commons::logger::Capture capture;
    EXPECT_EQ(call(), R"({"kind":"other","message":"failed to retrieve events"})");
    EXPECT_TRUE(capture.contains("Events error: channel closed"));
    EXPECT_EQ(event_requests(), 1u);
}

}  // namespace
