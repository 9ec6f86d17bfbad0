// Runs the real program on broken installations without a display: each
// failing step must say its one message and end with status 1 before any
// window could open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>

#include "commons/installation/installation.hpp"
#include "commons/text/base64.hpp"
#include "commons/version/app_version.hpp"
#include "testkit/devinstall/frozen_dir.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/needs/needs.hpp"
#include "testkit/pki/test_pki.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::devinstall::read_file;
using testkit::devinstall::write_file;
using testkit::support::TempDir;

const testkit::pki::TestPki& pki() { return testkit::pki::shared(); }

// One installation file's material, as the test wants it.
struct Material {
    std::string ca_root;      // JSON object text
    std::string client_key;   // JSON object text
    std::string client_cert;  // JSON object text
    std::optional<std::string> repo_url;
};

std::string pem_object(std::string_view pem) { return fmt::format("{{\"pem\": {:?}}}", std::string(pem)); }

Material good_material() {
    return {fmt::format("{{\"base64\": \"{}\"}}", commons::text::base64_encode(pki().ca.root().cert_der)),
            pem_object(pki().client.key_pem), pem_object(pki().client.cert_pem), std::nullopt};
}

void write_installation(const fs::path& home, const Material& m) {
    std::string repo = m.repo_url ? fmt::format("\"library_repository\": {:?},\n", *m.repo_url) : "";
    write_file(
        home / ".config/quenolyapp/installation.json",
        fmt::format("{{\n{}\"hub_host_name\": \"hub.quenoly.test\",\n\"ca_root\": {},\n\"client_key\": {},\n"
                    "\"client_certificate\": {}\n}}\n",
                    repo, m.ca_root, m.client_key, m.client_cert));
}

fs::path data_dir(const fs::path& home) { return home / ".local/share/quenolyapp"; }
fs::path log_file(const fs::path& home) { return data_dir(home) / "logs/quenoly.log"; }

testkit::devinstall::Finished run_app(const std::optional<fs::path>& home) {
    auto env = testkit::devinstall::clean_environment();
    if (home) env["HOME"] = home->string();
    auto done = testkit::devinstall::run({QNLY_APP_EXE}, env, 120s);
    EXPECT_TRUE(done.has_value());
    return done ? *done : testkit::devinstall::Finished{};
}

// The last record of the log, without its time stamp.
std::string last_record(const fs::path& home) {
    auto text = read_file(log_file(home)).value_or("");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    auto start = text.rfind("\n");
    auto line = start == std::string::npos ? text : text.substr(start + 1);
    auto bracket = line.find('[');
    return bracket == std::string::npos ? line : line.substr(bracket);
}

TEST(StartupFailure, WithoutHomeOnlyTheConfigMessageIsPrinted) {
    TempDir cwd("qnly-nohome");
    auto done = run_app(std::nullopt);
    EXPECT_EQ(done.err, "Unable to initialize config\n");
    EXPECT_EQ(done.exit_status, 1);
    EXPECT_FALSE(done.timed_out);
}

TEST(StartupFailure, LoggingThatCannotBeInstalledEndsAfterItsMessage) {
    struct Case {
        const char* name;
        fs::path blocker;  // a plain file where a directory belongs
        bool logs_dir_message;
    };
    for (const auto& c : {Case{"logs path is a file", fs::path("logs"), false},
                          Case{"data directory is a file", fs::path(), true}}) {
        SCOPED_TRACE(c.name);
        TempDir home("qnly-nolog");
        write_file(c.blocker.empty() ? data_dir(home.path()) : data_dir(home.path()) / c.blocker,
                   "in the way");
        auto done = run_app(home.path());
        auto logger_line = done.err.find("logger initialization error: ");
        ASSERT_NE(logger_line, std::string::npos) << done.err;
        EXPECT_TRUE(done.err.ends_with("\n"));
        // The directory's own message comes first, and start-up goes on to the logger.
        EXPECT_EQ(done.err.starts_with("Unable to create logs directory: "), c.logs_dir_message) << done.err;
        EXPECT_EQ(done.exit_status, 1);
        EXPECT_FALSE(fs::is_directory(data_dir(home.path()) / "resources"));
    }
}

struct LoggedCase {
    const char* name;
    std::function<void(const fs::path& home, Material&)> prepare;
    std::string message_prefix;
};

void PrintTo(const LoggedCase& c, std::ostream* os) { *os << c.name; }

class StartupLoggedFailure : public ::testing::TestWithParam<LoggedCase> {};

TEST_P(StartupLoggedFailure, LogsOneErrorAndEndsWithoutWindow) {
    const auto& c = GetParam();
    TempDir home("qnly-startfail");
    auto material = good_material();
    c.prepare(home.path(), material);
    write_installation(home.path(), material);

    auto done = run_app(home.path());
    EXPECT_EQ(done.exit_status, 1);
    EXPECT_FALSE(done.timed_out);
    auto log = read_file(log_file(home.path())).value_or("");
    EXPECT_NE(log.find("* Starting Quenoly Desktop Application (ver. " QNLY_APP_VERSION ")"),
              std::string::npos)
        << log;
    const auto record = last_record(home.path());
    EXPECT_TRUE(record.starts_with("[ERROR] " + c.message_prefix)) << log;
    EXPECT_EQ(log.find("error while running application"), std::string::npos);
    // The same message on standard error, for whoever started the program.
    EXPECT_THAT(done.err, ::testing::StartsWith(record.substr(std::string("[ERROR] ").size()) + "\n"));
}

const LoggedCase kLoggedCases[] = {
    {"ca_root_not_der",
     [](const fs::path&, Material& m) { m.ca_root = "{\"base64\": \"bm90IGEgY2VydGlmaWNhdGU=\"}"; },
     "failed to read CA_ROOT: "},
    {"ca_root_file_missing", [](const fs::path&, Material& m) { m.ca_root = "{\"file\": \"tls/none.der\"}"; },
     "failed to read CA_ROOT: "},
    {"ca_root_in_pem_form",
     [](const fs::path& home, Material& m) {
         write_file(home / ".config/quenolyapp/ca.pem", pki().ca.root().cert_pem);
         m.ca_root = "{\"file\": \"ca.pem\"}";
     },
     "failed to read CA_ROOT: "},
    {"identity_without_certificate",
     [](const fs::path&, Material& m) { m.client_cert = pem_object(pki().other_ca_client.key_pem); },
     "failed to read PEM key: "},
    {"identity_without_key",
     [](const fs::path&, Material& m) { m.client_key = pem_object(pki().client.cert_pem); },
     "failed to read PEM key: "},
    {"identity_key_of_another_certificate",
     [](const fs::path&, Material& m) { m.client_key = pem_object(pki().other_ca_client.key_pem); },
     "failed to read PEM key: "},
    {"identity_garbage",
     [](const fs::path&, Material& m) {
         m.client_key = pem_object("-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n");
     },
     "failed to read PEM key: "},
    {"first_clone_fails",
     [](const fs::path& home, Material& m) {
         m.repo_url = "file://" + (home / "no-such-library.git").string();
     },
     "failed to initialize remote repo: "},
    {"store_cannot_be_opened",
     [](const fs::path& home, Material&) { fs::create_directories(data_dir(home) / "storage.db"); },
     "failed to open local storage: "},
};

INSTANTIATE_TEST_SUITE_P(Steps, StartupLoggedFailure, ::testing::ValuesIn(kLoggedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartupFailure, MissingInstallationIsReportedByTheFirstStepThatNeedsIt) {
    TempDir home("qnly-noinstall");
    auto done = run_app(home.path());
    EXPECT_EQ(done.exit_status, 1);
    auto expected = fmt::format("[ERROR] failed to read CA_ROOT: no installation file found (looked in {}",
                                (home.path() / ".config/quenolyapp/installation.json").string());
    EXPECT_TRUE(last_record(home.path()).starts_with(expected)) << last_record(home.path());
    EXPECT_THAT(done.err, ::testing::StartsWith(expected.substr(std::string("[ERROR] ").size()))) << done.err;
}

std::vector<fs::path> kept_aside(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("storage.db.damaged-")) out.push_back(entry.path());
    return out;
}

TEST(StartupFailure, ADamagedStoreIsKeptAsideSaidSoAndANewOneBegins) {
    TempDir home("qnly-damaged");
    write_installation(home.path(), good_material());
    write_file(data_dir(home.path()) / "storage.db", std::string(4096, 'x'));

    auto done = run_app(home.path());
    const auto kept = kept_aside(data_dir(home.path()));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), std::string(4096, 'x'));
    const auto notice = "storage.db is damaged (file is not a database); kept it aside as " +
                        kept[0].string() + " and started a new store";
    EXPECT_NE(read_file(log_file(home.path())).value_or("").find("[ERROR] " + notice + "\n"),
              std::string::npos);
    EXPECT_TRUE(done.err.starts_with(notice + "\n")) << done.err;
    // Start-up went on past the store: without a display it ends only at the window.
    EXPECT_TRUE(last_record(home.path()).starts_with("[ERROR] error while running application: "))
        << last_record(home.path());
    EXPECT_NE(read_file(data_dir(home.path()) / "storage.db").value_or("").rfind("SQLite format 3", 0),
              std::string::npos);
}

TEST(StartupFailure, ADamagedStoreThatCannotBeKeptAsideEndsStartUpUntouched) {
    TempDir home("qnly-damaged-frozen");
    write_installation(home.path(), good_material());
    const auto db = data_dir(home.path()) / "storage.db";
    write_file(db, std::string(4096, 'x'));
    fs::create_directories(data_dir(home.path()) / "logs");

    testkit::devinstall::Finished done;
    {
        auto frozen = testkit::devinstall::FrozenDir::freeze(data_dir(home.path()));
        if (!frozen) TESTKIT_UNAVAILABLE() << frozen.error();
        done = run_app(home.path());
    }
    EXPECT_EQ(done.exit_status, 1);
    EXPECT_EQ(read_file(db), std::string(4096, 'x'));
    EXPECT_TRUE(kept_aside(data_dir(home.path())).empty());
    const std::string expected =
        "failed to open local storage: storage.db is damaged (file is not a database) and "
        "could not be kept aside: ";
    EXPECT_TRUE(last_record(home.path()).starts_with("[ERROR] " + expected)) << last_record(home.path());
    EXPECT_TRUE(done.err.starts_with(expected)) << done.err;
}

TEST(StartupFailure, FailedFirstCloneIsTriedAgainOnTheNextStart) {
    TempDir home("qnly-reclone");
    auto material = good_material();
    const auto repo = home.path() / "library.git";
    material.repo_url = "file://" + repo.string();
    write_installation(home.path(), material);

    run_app(home.path());
    EXPECT_FALSE(fs::exists(data_dir(home.path()) / "resources"));

    auto made = testkit::library::BareRepo::create(repo);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    ASSERT_TRUE(made->commit("develop", {{"events/en.json", "{\"lang\":\"en\",\"groups\":[]}"}}, "library"));
    ASSERT_TRUE(made->set_head("develop"));
    auto second = run_app(home.path());
    // Without a display the run fails only at the window, after the clone.
    EXPECT_TRUE(fs::exists(data_dir(home.path()) / "resources/events/en.json"));
    EXPECT_TRUE(last_record(home.path()).starts_with("[ERROR] error while running application: "))
        << last_record(home.path());
    EXPECT_EQ(second.exit_status, 1);
}

}  // namespace
