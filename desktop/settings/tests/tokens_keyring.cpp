// Saved tokens with the real Secret Service: run only through
// testkit/keyring/run-with-keyring.
#include <gtest/gtest.h>

#include "commons/secrets/secret_store.hpp"
#include "commons/secrets/token_sealer.hpp"
#include "desktop/settings/tests/settings_fixture.hpp"
#include "testkit/keyring/keyring.hpp"
#include "testkit/needs/needs.hpp"

namespace {

using qnly::settings::EnvInfo;
using qnly::settings::EnvInfoId;
using qnly::settings::LocalSettings;
using testkit::keyring::Session;

// Runs the fixture against a keyring daemon, and only inside a private session, so that no test
// touches the keyring of the person running it.
class TokensKeyringTest : public settings_test::SettingsFixture {
  protected:
    void SetUp() override {
        switch (testkit::keyring::current_session()) {
            case Session::Private: break;
            case Session::ToolsAbsent:
                TESTKIT_UNAVAILABLE() << "dbus-run-session or gnome-keyring-daemon is not installed";
            case Session::NotWrapped:
                FAIL() << "run through ctest or testkit/keyring/run-with-keyring, never against the user's "
                          "keyring";
        }
        // The base set-up comes after the session check and before the sealer is replaced, because
        // restart_sealer needs the store, the options and the logger handle it makes.
        SettingsFixture::SetUp();
        restart_sealer(commons::secrets::secret_service_store());
    }
};

TEST_F(TokensKeyringTest, TokensSavedInOneRunOpenInTheNextAndNeverReachTheFile) {
    const EnvInfo home{EnvInfoId{"hub1", "anna"}, "Home", "10.0.0.1", std::string("ACCESS-k3y"),
                       "REFRESH-k3y"};
    ASSERT_TRUE(settings->update_auth_info(home));
    EXPECT_EQ(db_bytes().find("REFRESH-k3y"), std::string::npos);
    EXPECT_EQ(settings->export_storage().value().find("ACCESS-k3y"), std::string::npos);

    // A new sealer over a newly made credential store stands for the next run: it has to get the
    // key from the keyring to open what the first one sealed.
    restart_sealer(commons::secrets::secret_service_store());
    auto auth = settings->get_auth_info("hub1", "anna").value();
    ASSERT_TRUE(auth);
    EXPECT_EQ(*auth, home);
    // Tells a key kept by the keyring from one that lasts only for the run.
    EXPECT_TRUE(settings->token_sealer()->key_is_persistent());
}

}  // namespace
