// The session over a real store in a temporary directory, an in-memory
// credential store for the token key, and a pool of its own; the road test
// talks to the fake hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/logger/log.hpp"
#include "commons/logger/logger.hpp"
#include "commons/qhub/token/token.hpp"
#include "commons/storage/storage.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/local_settings.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/eventually.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commons::logger::Capture;
using commons::qhub::token::AccessToken;
using commons::tls::TokenPair;
using commons::tls::WebUrl;
using qnly::session::Session;
using qnly::settings::EnvInfo;
using qnly::settings::LocalSettings;
using testkit::support::eventually;

// For texts known to parse: the result is dereferenced without a check.
WebUrl web(std::string_view text) { return *WebUrl::parse(text); }

// The hub id travels in the sub claim; a sign-in takes the session's hub id from the token, so
// this is what decides it.
std::string access_for(std::string hub, std::string user) {
    testkit::hub_auth::Claims claims;
    claims.sub = std::move(hub);
    claims.user = std::move(user);
    return testkit::hub_auth::mint(claims, "sig");
}

// Gives each test its own directory, store, settings, pool and session. The session is not started
// here, because some tests check what it answers before start.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = commons::storage::open(dir / "storage");
        ASSERT_TRUE(opened) << opened.error().message();
        store = *opened;
        auto held = testkit::hub_session::TestSettings::start(store, dir / "logs");
        ASSERT_TRUE(held) << held.error().message();
        settings = std::move(*held);
        // No HTTPS client: the one test that sends requests replaces this session with one that
        // has a client.
        session = std::make_unique<Session>(settings->settings(), nullptr, dir / "storage");
    }

    // TokenData values hold senders too. Those kept by a test are locals of its body and are gone
    // by now, so resetting the session drops the last one and lets the token task end before the
    // pool shuts down.
    void TearDown() override {
        session.reset();  // before the pool: the token task ends with the last sender
        pool.shutdown();
        settings.reset();
        store.reset();
    }

    // Writes through the local settings and past the session, so the session learns of the
    // environment only when get_token_data loads it.
    void save(std::string hub, std::string user, std::optional<std::string> access, std::string refresh) {
        EnvInfo env{{std::move(hub), std::move(user)},
                    "alias",
                    "192.168.1.10",
                    std::move(access),
                    std::move(refresh)};
        // A failed ASSERT in a helper leaves the helper, not the test that called it.
        ASSERT_TRUE(settings->settings()->update_auth_info(env));
    }

    // A list that cannot be read and an environment that is not there both come out as none.
    std::optional<EnvInfo> saved(std::string_view hub, std::string_view user) {
        auto got = settings->settings()->get_auth_info(hub, user);
        return got ? *got : std::nullopt;
    }

    // Signs in as after a hub's answer to a password; answers the access token's text.
    std::string sign_in(std::string_view url, std::string hub, std::string user, std::string refresh,
                        std::optional<std::string> access_text = std::nullopt) {
        // Has to come before user is moved below. The default token is minted even when
        // access_text is given, since value_or evaluates its argument either way.
        const std::string text = access_text.value_or(access_for(hub, user));
        auto access = AccessToken::from_text(text);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // answering a string cannot do.
        EXPECT_TRUE(access) << text;
        if (access) session->sign_in(std::move(user), web(url), std::move(refresh), *access, "192.168.1.10");
        return text;
    }

    // Sends a pair as a request that refreshed with `data` would.
    void deliver(const commons::tls::TokenData& data, std::string access, std::string refresh) {
        // The copy ends with this call, so a delivery does not keep the channel open after the
        // session is gone.
        auto sender = data.sender;
        // The pair carries the generation of the credentials it was refreshed from; this is how a
        // pair from before a change of session can be told from a current one.
        ASSERT_TRUE(sender.send(TokenPair{std::move(access), std::move(refresh), data.generation}));
    }

    // Declared first and so destroyed last: the directory must outlast the store that lives in it.
    testkit::support::TempDir temp_dir{"qnly-session"};
    fs::path dir = temp_dir.path();
    std::shared_ptr<commons::storage::Storage> store;
    std::unique_ptr<testkit::hub_session::TestSettings> settings;
    commons::concurrency::ThreadPool pool{2};
    std::unique_ptr<Session> session;
};

TEST_F(SessionTest, StartsEmpty) {
    // The initial URL is given without a path; its printed form gains the closing slash.
    EXPECT_EQ(session->get_url().to_string(), "http://localhost/");
    EXPECT_EQ(session->get_ws_url().to_string(), "http://localhost/");
    EXPECT_EQ(session->get_qhub_id(), std::nullopt);
    EXPECT_EQ(session->get_user(), std::nullopt);
    EXPECT_FALSE(session->is_disconnect_intentional());
    EXPECT_EQ(session->storage_directory(), dir / "storage");
    session->start(pool);
    // start supplies the sender, but without a refresh token there are still no credentials.
    EXPECT_FALSE(session->to_token_data());
    EXPECT_FALSE(session->snapshot().token_data);
}

// The refresh token is kept before start and merely not answered, as there is no sender to go with
// it. After start the same token comes back without being set again.
TEST_F(SessionTest, ARefreshTokenBeforeStartGivesNoTokenData) {
    session->set_refresh_token("r");
    EXPECT_FALSE(session->to_token_data());
    session->start(pool);
    auto data = session->to_token_data();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->refresh_token, "r");
    EXPECT_EQ(data->access_token, std::nullopt);
}

TEST_F(SessionTest, TheTokenTaskNeverTakesAPoolWorker) {
    // Local to this test and destroyed before TearDown runs, which is why the session has to be
    // reset at the end of the body.
    commons::concurrency::ThreadPool one(1);
    session->start(one);
    auto probe = one.spawn([] { return 42; });
    // With one worker, a token task sitting on it would leave the probe queued and the 5 s would
    // run out.
    auto done = probe.join_for(5s);
    ASSERT_TRUE(done.has_value()) << "the only worker is held by the token task";
    // The outer value says that the task finished in time, the inner one holds its result.
    EXPECT_EQ(**done, 42);
    session.reset();  // the task ends before this pool goes
}

TEST_F(SessionTest, TokenDataForASavedEnvironmentFillsTheSession) {
    session->start(pool);
    save("hub-1", "anna", "saved-access", "saved-refresh");
    // Neither hub nor user was set before: the call takes both into the session along with the
    // saved tokens.
    auto data = session->get_token_data("hub-1", "anna");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->refresh_token, "saved-refresh");
    EXPECT_EQ(data->access_token, "saved-access");
    EXPECT_EQ(session->get_qhub_id(), "hub-1");
    EXPECT_EQ(session->get_user(), "anna");

    // A saved null access token leaves the one held.
    save("hub-1", "anna", std::nullopt, "refresh-2");
    data = session->get_token_data("hub-1", "anna");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->refresh_token, "refresh-2");
    EXPECT_EQ(data->access_token, "saved-access");
}

TEST_F(SessionTest, WithoutASavedEnvironmentOnlyTheHeldHubAnswers) {
    session->start(pool);
    const std::string a1 = sign_in("https://192.168.1.10:4431", "hub-1", "anna", "r1");
    // The sign-in saved its environment; with the list removed, an answer can come only from what
    // the session holds in memory.
    ASSERT_TRUE(store->remove(qnly::settings::kEnvsKey));
    // Another hub or user: the tokens of hub-1 must not answer for it.
    EXPECT_FALSE(session->get_token_data("hub-2", "anna"));
    // User names are compared with their case, so Anna is not anna.
    EXPECT_FALSE(session->get_token_data("hub-1", "Anna"));
    // A lookup that finds nothing leaves the held hub as it was.
    EXPECT_EQ(session->get_qhub_id(), "hub-1");
    auto held = session->get_token_data("hub-1", "anna");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->refresh_token, "r1");
    EXPECT_EQ(held->access_token, a1);

    // An unreadable list of environments answers the same way.
    ASSERT_TRUE(store->set(qnly::settings::kEnvsKey, "{not json"));
    EXPECT_FALSE(session->get_token_data("hub-2", "anna"));
    EXPECT_TRUE(session->get_token_data("hub-1", "anna"));
}

TEST_F(SessionTest, RefreshedPairsAreSavedSealedAndKept) {
    session->start(pool);
    sign_in("https://192.168.1.10:4431", "hub-1", "anna", "old-refresh");
    // Removes what the sign-in saved, so the refreshed pair has to add a new environment. That is
    // why the address below is cloud and not 192.168.1.10.
    ASSERT_TRUE(store->remove(qnly::settings::kEnvsKey));
    auto data = session->to_token_data();
    ASSERT_TRUE(data);
    deliver(*data, "new-access-text", "new-refresh-text");
    // The token task works on another thread, so its effect is polled for. The checks after this
    // do not poll: they count on the pair being saved, and both tokens replaced, by the time the
    // session answers the new access token.
    ASSERT_TRUE(eventually([&] { return session->to_token_data()->access_token == "new-access-text"; }));
    EXPECT_EQ(session->to_token_data()->refresh_token, "new-refresh-text");
    auto env = saved("hub-1", "anna");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->access_token, "new-access-text");
    EXPECT_EQ(env->refresh_token, "new-refresh-text");
    EXPECT_EQ(env->address, "cloud");  // not saved before: appended as the local settings do

    // Read from the store itself, because the local settings would hand the tokens back unsealed.
    const std::string stored = store->get(qnly::settings::kEnvsKey).value_or("");
    EXPECT_EQ(stored.find("new-access-text"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("new-refresh-text"), std::string::npos) << stored;
}

TEST_F(SessionTest, PairsOfAnEarlierSessionAreDropped) {
    session->start(pool);
    // change is applied between taking the credentials and delivering a pair for them; line is
    // what the token task must then log. After invalidate there is no hub to save under, so that
    // case has a line of its own.
    struct Case {
        const char* name;
        std::function<void(Session&)> change;
        const char* line;
    };
    const Case cases[] = {
        {"invalidate", [](Session& s) { s.invalidate(false); }, "no qhub_id in session"},
        {"another hub", [](Session& s) { s.set_qhub_id("hub-2"); },
         "dropped a refreshed token pair of an earlier session"},
        {"another user", [](Session& s) { s.set_user("bob"); },
         "dropped a refreshed token pair of an earlier session"},
        {"connect elsewhere",
         [](Session& s) {
             s.sign_in("anna", web("https://10.0.0.2"), "r3",
                       *AccessToken::from_text(access_for("hub-3", "anna")), "10.0.0.2");
         },
         "dropped a refreshed token pair of an earlier session"},
    };
    for (const auto& c : cases) {
        // Each round signs in to hub-1 again, which undoes the change made by the round before.
        sign_in("https://192.168.1.10", "hub-1", "anna", "r1");
        auto data = session->to_token_data();
        ASSERT_TRUE(data);
        c.change(*session);
        // Taken after the change and before the delivery, so any later difference would come from
        // the late pair.
        const auto before = session->to_token_data();
        // Has to be in place before the delivery, because the token task may log at once from its
        // own thread.
        Capture capture;
        deliver(*data, "late-access", "late-refresh");
        // The log line is the sign that the task has dealt with the pair. Without waiting for it,
        // the checks below could pass merely because the pair had not been read yet.
        ASSERT_TRUE(eventually([&] { return capture.contains(c.line); })) << c.name;
        for (const auto& e : capture.entries())
            if (e.message == c.line) {
                EXPECT_EQ(e.level, commons::logger::Level::Error) << c.name;
                EXPECT_EQ(e.target, "qnly::session") << c.name;
            }
        const auto after = session->to_token_data();
        // After invalidate both are empty; in the other cases the session still has credentials,
        // which must be unchanged.
        EXPECT_EQ(after.has_value(), before.has_value()) << c.name;
        if (after) {
            EXPECT_EQ(after->access_token, before->access_token) << c.name;
        }
        // The sign-ins saved their own tokens; the late pair reaches none.
        for (const char* hub : {"hub-1", "hub-2", "hub-3"}) {
            for (const char* user : {"anna", "bob"}) {
                auto env = saved(hub, user);
                // Not all six combinations were saved; nobody signed in to hub-3 as bob, for
                // example.
                if (!env) continue;
                EXPECT_NE(env->access_token, "late-access")
                    << c.name << ": saved under " << hub << "/" << user;
                EXPECT_NE(env->refresh_token, "late-refresh")
                    << c.name << ": saved under " << hub << "/" << user;
            }
        }
    }
}

TEST_F(SessionTest, UpdateSavesTheSignInAndKeepsTheUser) {
    session->start(pool);
    session->set_user("anna");
    // Sets the flag that update has to clear, and forgets the user, which is why anna is set again
    // before the update.
    session->invalidate(true);
    EXPECT_TRUE(session->is_disconnect_intentional());
    session->set_user("anna");
    const std::string token = access_for("hub-1", "anna");
    auto access = AccessToken::from_text(token);
    ASSERT_TRUE(access);
    Capture capture;
    // update is given no user: the hub id comes from the token, and the user stays the one the
    // session already has.
    session->update(web("https://192.168.1.10:4431"), "refresh-1", *access, "192.168.1.10");
    EXPECT_TRUE(capture.contains("Updating session after sign in"));
    EXPECT_FALSE(session->is_disconnect_intentional());
    EXPECT_EQ(session->get_qhub_id(), "hub-1");
    EXPECT_EQ(session->get_user(), "anna");
    EXPECT_EQ(session->get_url().to_string(), "https://192.168.1.10:4431/");
    auto data = session->to_token_data();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->access_token, token);
    EXPECT_EQ(data->refresh_token, "refresh-1");
    auto env = saved("hub-1", "anna");
    ASSERT_TRUE(env);
    // Nothing was saved for this hub and user before, so the address serves as the alias too.
    EXPECT_EQ(env->alias, "192.168.1.10");
    EXPECT_EQ(env->address, "192.168.1.10");
    EXPECT_EQ(env->access_token, token);

    // A session that is not the sign-in's user keeps its own user.
    session->set_user("bob");
    // The token still names anna, so this shows that the token's user does not replace bob.
    session->update(web("https://192.168.1.10:4431"), "refresh-2", *access, "192.168.1.10");
    EXPECT_EQ(session->get_user(), "bob");
}

TEST_F(SessionTest, SignInTakesTheTypedUserTheTokensHubAndUrlAtOnce) {
    // Before start there is no sender: the sign-in is kept but answers no credentials.
    session->invalidate(true);
    // The token says anna while the sign-in below passes Anna, so the two spellings show which one
    // is taken.
    const std::string token = access_for("hub-1", "anna");
    auto access = AccessToken::from_text(token);
    ASSERT_TRUE(access);
    EXPECT_FALSE(
        session->sign_in("Anna", web("https://192.168.1.10:4431"), "refresh-1", *access, "192.168.1.10"));
    EXPECT_FALSE(session->is_disconnect_intentional());
    EXPECT_EQ(session->get_qhub_id(), "hub-1");
    // The user as typed, not the token's spelling of it.
    EXPECT_EQ(session->get_user(), "Anna");
    EXPECT_EQ(session->get_url().to_string(), "https://192.168.1.10:4431/");

    session->start(pool);
    // A second sign-in with another hub, user and URL: one call must replace all of them.
    const std::string second = access_for("hub-2", "bob");
    auto other = AccessToken::from_text(second);
    ASSERT_TRUE(other);
    Capture capture;
    auto data = session->sign_in("bob", web("https://10.0.0.7"), "refresh-2", *other, "10.0.0.7");
    EXPECT_TRUE(capture.contains("Updating session after sign in"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->refresh_token, "refresh-2");
    EXPECT_EQ(data->access_token, second);
    EXPECT_EQ(session->get_qhub_id(), "hub-2");
    EXPECT_EQ(session->get_user(), "bob");
    EXPECT_EQ(session->get_url().to_string(), "https://10.0.0.7/");
    // The credentials answered are those of this session, not of the one before.
    const auto held = session->to_token_data();
    ASSERT_TRUE(held);
    // An equal generation means that a pair refreshed with the answered credentials belongs to the
    // current session and is not dropped as late.
    EXPECT_EQ(held->generation, data->generation);
    auto env = saved("hub-2", "bob");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->address, "10.0.0.7");
    EXPECT_EQ(env->alias, "10.0.0.7");
    EXPECT_EQ(env->access_token, second);
    EXPECT_EQ(env->refresh_token, "refresh-2");
}

TEST_F(SessionTest, InvalidateClearsCredentialsAndTheSavedAccessToken) {
    session->start(pool);
    save("hub-1", "anna", "a1", "r1");
    // Loads the environment into the session, so that invalidate knows whose saved access token to
    // remove.
    ASSERT_TRUE(session->get_token_data("hub-1", "anna"));
    session->invalidate(false);
    EXPECT_FALSE(session->is_disconnect_intentional());
    EXPECT_EQ(session->get_qhub_id(), std::nullopt);
    EXPECT_EQ(session->get_user(), std::nullopt);
    EXPECT_FALSE(session->to_token_data());
    auto env = saved("hub-1", "anna");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->access_token, std::nullopt);
    // The refresh token stays saved, so a later get_token_data can fill the session from this
    // environment again.
    EXPECT_EQ(env->refresh_token, "r1");
}

// Only a connect the user asked for after the sign-out ends it, and not when
// a disconnect came after the connect was asked for.
TEST_F(SessionTest, AConnectEndsTheSignOutUnlessADisconnectCameSince) {
    session->start(pool);
    save("hub-1", "anna", "a1", "r1");
    // taken is what note_connect must answer, intentional_after the flag once it has returned. In
    // the rows with a later disconnect it answers false and the flag stays true.
    const struct {
        const char* name;
        bool signed_out;
        bool disconnect_since;
        bool taken;
        bool intentional_after;
    } cases[] = {
        {"after a sign-out", true, false, true, false},
        {"a sign-out after it was asked for", true, true, false, true},
        {"with no sign-out before", false, false, true, false},
        {"a disconnect after it, with no sign-out before", false, true, false, true},
    };
    for (const auto& c : cases) {
        // Sets the flag to its argument in both directions: the second row leaves it true, and the
        // third relies on false clearing it. The refresh token stays saved, so each round can fill
        // the session anew.
        session->invalidate(c.signed_out);
        // Filling the session is not yet the connect.
        ASSERT_TRUE(session->get_token_data("hub-1", "anna")) << c.name;
        EXPECT_EQ(session->is_disconnect_intentional(), c.signed_out) << c.name;
        // The gate's count at the moment the connect is asked for; a disconnect noted later moves
        // the count past it.
        const std::uint64_t asked = session->connect_gate().disconnects();
        if (c.disconnect_since) {
            session->connect_gate().note_disconnect();
            session->invalidate(true);
        }
        EXPECT_EQ(session->note_connect(asked), c.taken) << c.name;
        EXPECT_EQ(session->is_disconnect_intentional(), c.intentional_after) << c.name;
    }
}

// A disconnect racing a connect that was asked for before it always stays:
// it is never undone by the connect's clearing.
TEST_F(SessionTest, ADisconnectRacingAConnectStaysAskedFor) {
    // A bad interleaving may be rare, so the race is repeated. Start is not needed here, as only
    // the flag and the gate's count matter.
    for (int round = 0; round < 500; ++round) {
        session->invalidate(true);
        // Read before either thread exists, so the disconnect in each round comes after the
        // connect was asked for.
        const std::uint64_t asked = session->connect_gate().disconnects();
        // Holds both threads until they exist, so that their calls overlap as closely as possible.
        std::atomic<bool> go{false};
        std::thread connecting([&] {
            while (!go.load()) std::this_thread::yield();
            (void)session->note_connect(asked);
        });
        std::thread disconnecting([&] {
            while (!go.load()) std::this_thread::yield();
            // The count has to move before the flag is set. In the reverse order note_connect
            // could run between the two steps, find the count unchanged and clear the flag just
            // set. This way it either clears the flag before invalidate sets it again, or sees the
            // new count and leaves it.
            session->connect_gate().note_disconnect();
            session->invalidate(true);
        });
        go.store(true);
        connecting.join();
        disconnecting.join();
        ASSERT_TRUE(session->is_disconnect_intentional()) << "round " << round;
    }
}

TEST_F(SessionTest, CredentialsTravelWithSecureUrlsOnly) {
    session->start(pool);
    // The session does hold tokens after this sign-in; snapshot withholds them because the URL is
    // plain http.
    sign_in("http://localhost", "hub-1", "anna", "r1");
    auto plain = session->snapshot();
    EXPECT_EQ(plain.url.to_string(), "http://localhost/");
    EXPECT_FALSE(plain.token_data);
    for (const char* url : {"https://192.168.1.10:4431", "wss://relay.test/v1/ws"}) {
        const std::string access = sign_in(url, "hub-1", "anna", "r1");
        auto secure = session->snapshot();
        ASSERT_TRUE(secure.token_data) << url;
        EXPECT_EQ(secure.token_data->access_token, access);
    }
}

TEST_F(SessionTest, TheExportHoldsNoTokenText) {
    session->start(pool);
    const std::string access = sign_in("https://192.168.1.10", "hub-1", "anna", "refresh-secret-1");
    deliver(*session->to_token_data(), "access-secret-2", "refresh-secret-2");
    // Waits until the second pair is saved, so that the tokens of both the sign-in and the refresh
    // have passed through the settings before the export.
    ASSERT_TRUE(eventually([&] {
        const auto env = saved("hub-1", "anna");
        return env && env->access_token == "access-secret-2";
    }));
    auto exported = settings->settings()->export_storage();
    ASSERT_TRUE(exported) << exported.error().message();
    for (const std::string& secret : {std::string("refresh-secret-1"), access,
                                      std::string("refresh-secret-2"), std::string("access-secret-2")})
        EXPECT_EQ(exported->find(secret), std::string::npos) << secret;
    // Shows that the environment is in the export, so the searches above did not miss the tokens
    // merely because it was empty.
    EXPECT_NE(exported->find("hub-1"), std::string::npos);
}

// The road of one request: a stale access token, one refresh, the pair saved
// through the token task, and the next request sent with the new token.
TEST_F(SessionTest, ARefreshOnTheRoadReachesTheSessionAndTheStore) {
    const auto& pki = testkit::pki::shared();
    auto server = testkit::fake_server::FakeServer::start(
        {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der});
    ASSERT_TRUE(server);
    auto auth = testkit::hub_auth::HubAuth::install(**server, "hub-1", "anna");
    (*server)->on("GET", "/v1/iam/users", auth->protect(testkit::fake_server::Reply::json(200, "[]")));
    commons::tls::ClientOptions options;
    options.hub_host_name = pki.hub_host_name;
    auto client =
        commons::tls::HttpsClient::create(*commons::tls::read_ca_root(pki.ca.root().cert_der),
                                          *commons::tls::read_identity(pki.client.identity_pem()), options);
    ASSERT_TRUE(client);
    // Replaces the fixture's session, which has no client and was not started.
    session = std::make_unique<Session>(settings->settings(), *client, dir / "storage");
    session->start(pool);
    // Copied before the expiry; signing in with this text gives the session an access token that
    // the hub no longer accepts, next to a refresh token that still works.
    const std::string stale = auth->access_token();
    auth->expire_access();
    sign_in((*server)->url("/"), "hub-1", "anna", auth->refresh_token(), stale);

    const auto send_users = [&] {
        // One snapshot supplies both URL and credentials, so the request cannot pair the tokens of
        // one session with the address of another. The credentials are present because the
        // server's URL is secure.
        auto snap = session->snapshot();
        snap.url.set_path("v1/iam/users");
        auto request =
            commons::tls::TlsRequest::new_with_client(session->client(), commons::tls::Method::Get, snap.url)
                .with_auth(*snap.token_data);
        return std::move(*request).send();
    };
    auto first = send_users();
    ASSERT_TRUE(first) << first.error().message();
    // The stale token does not surface here: the request refreshes and repeats itself, and its
    // caller sees the final 200.
    EXPECT_EQ(first->status, 200u);
    // The new pair reaches the session through the token task, after send may already have
    // returned. The second request must wait for it, or it could go out with the stale token and
    // refresh again.
    ASSERT_TRUE(eventually([&] { return session->to_token_data()->access_token == auth->access_token(); }));
    auto env = saved("hub-1", "anna");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->refresh_token, auth->refresh_token());

    auto second = send_users();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200u);
    EXPECT_EQ(auth->refreshes(), 1u);
    // Three for the first call, which are the refused GET, the refresh and the repeated GET, and
    // one for the second call, which already has the new token.
    EXPECT_EQ((*server)->requests().size(), 4u);
}

}  // namespace
