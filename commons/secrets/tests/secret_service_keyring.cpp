// The real Secret Service: run only through testkit/keyring/run-with-keyring.
#include <gtest/gtest.h>

#include "commons/logger/log.hpp"
#include "commons/secrets/secret_store.hpp"
#include "commons/secrets/token_sealer.hpp"
#include "testkit/keyring/keyring.hpp"
#include "testkit/needs/needs.hpp"

namespace {

using commons::secrets::TokenSealer;
using testkit::keyring::Session;

// Lets a test body run only in Session::Private. FAIL() is a fatal failure, and GoogleTest does
// not run the body after one in SetUp, so nothing is stored in a session that was not wrapped.
class SecretServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        switch (testkit::keyring::current_session()) {
            case Session::Private: return;
            case Session::ToolsAbsent:
                TESTKIT_UNAVAILABLE() << "dbus-run-session or gnome-keyring-daemon is not installed";
            case Session::NotWrapped:
                FAIL() << "run through ctest or testkit/keyring/run-with-keyring, never against the user's "
                          "keyring";
        }
    }
};

TEST_F(SecretServiceTest, StoresLooksUpAndReplacesAnItem) {
    auto store = commons::secrets::secret_service_store();
    // A missing item is an answer and not an error: the Result must hold a value, and that value
    // must be an empty optional.
    auto missing = store->lookup("never-written");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(store->store("item", "Test item", "first secret"));
    auto first = store->lookup("item");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, std::optional<std::string>("first secret"));

    // A second store under the same name must replace the secret, while a name that was never
    // stored still gives none.
    ASSERT_TRUE(store->store("item", "Test item", "second secret"));
    EXPECT_EQ(store->lookup("item").value(), std::optional<std::string>("second secret"));
    EXPECT_EQ(store->lookup("other").value(), std::nullopt);
}

TEST_F(SecretServiceTest, SealedTokenOpensInTheNextRunWithTheKeptKey) {
    commons::logger::Capture capture;
    std::string sealed;
    {
        // The block destroys the first sealer and its key in memory, so next_run can open the text
        // only with the key it reads from the keyring.
        TokenSealer first_run(commons::secrets::secret_service_store());
        auto s = first_run.seal("refresh-token-value", "ctx");
        ASSERT_TRUE(s) << s.error().message();
        sealed = *s;
        EXPECT_TRUE(first_run.key_is_persistent());
    }
    auto key = commons::secrets::secret_service_store()->lookup(commons::secrets::kKeyItemName);
    ASSERT_TRUE(key && key->has_value());
    EXPECT_EQ(sealed.find("refresh-token-value"), std::string::npos);

    TokenSealer next_run(commons::secrets::secret_service_store());
    EXPECT_EQ(next_run.open(sealed, "ctx"), std::optional<std::string>("refresh-token-value"));
    // This tells something only after open has loaded a key, because persistent_ starts out true.
    EXPECT_TRUE(next_run.key_is_persistent());
    // A sealer that falls back to a key in memory warns under this target, so an empty capture
    // means neither sealer did.
    EXPECT_TRUE(capture.messages("commons::secrets").empty());
}

}  // namespace
