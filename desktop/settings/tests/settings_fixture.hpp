// A store in a temporary directory, an in-memory credential store, and logging
// installed into the directory's "logs", for the local settings tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "commons/logger/logger.hpp"
#include "commons/secrets/secret_store.hpp"
#include "commons/secrets/token_sealer.hpp"
#include "commons/storage/storage.hpp"
#include "desktop/settings/local_settings.hpp"
#include "testkit/support/temp_dir.hpp"

namespace settings_test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as an error, so a test that looks for
// absent text should also look for something it expects to find.
inline std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The order of the members matters: temp_dir is declared first, so dir can be built from it and
// the directory outlives the store, the logger handle and the settings.
class SettingsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = commons::storage::open(dir / "storage");
        ASSERT_TRUE(opened) << opened.error().message();
        store = *opened;
        secrets = std::make_shared<commons::secrets::MemorySecretStore>();
        sealer = std::make_shared<commons::secrets::TokenSealer>(secrets);

        options.logs_dir = dir / "logs";
        auto handle = commons::logger::setup_with_options(options, {"qnly", "qnly_app", "commons", "qulang"});
        ASSERT_TRUE(handle) << handle.error().message();
        // The local handle hides the member of the same name; the member keeps the logger handle
        // for restart_sealer and TearDown.
        this->handle = *handle;
        settings = std::make_unique<qnly::settings::LocalSettings>(options, store, *handle, sealer);
    }

    // The settings go first because they were built over the handle, the sealer and the store; the
    // logger is reset only once the handle is released.
    void TearDown() override {
        settings.reset();
        handle.reset();
        commons::logger::reset_logger_for_tests();
        sealer.reset();
        store.reset();
    }

    // A later run of the application: new settings with a new sealer over the
    // same credential store.
    void restart_sealer(std::shared_ptr<commons::secrets::SecretStore> with) {
        // The sealer is replaced before the settings are built from it. The store, the options and
        // the logger handle stay, so whatever the earlier settings saved is what the new ones
        // read.
        sealer = std::make_shared<commons::secrets::TokenSealer>(std::move(with));
        settings = std::make_unique<qnly::settings::LocalSettings>(options, store, *handle, sealer);
    }

    std::string db_bytes() const { return read_bytes(dir / "storage" / "storage.db"); }
    std::string log_bytes() const { return read_bytes(dir / "logs" / "quenoly.log"); }

    testkit::support::TempDir temp_dir{"qnly-settings"};
    fs::path dir = temp_dir.path();
    std::shared_ptr<commons::storage::Storage> store;
    std::shared_ptr<commons::secrets::MemorySecretStore> secrets;
    std::shared_ptr<commons::secrets::TokenSealer> sealer;
    commons::logger::LoggerOptions options;
    std::optional<commons::logger::LoggerHandle> handle;
    std::unique_ptr<qnly::settings::LocalSettings> settings;
};

}  // namespace settings_test
