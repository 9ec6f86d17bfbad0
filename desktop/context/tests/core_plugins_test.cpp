#include "desktop/context/core_plugins.hpp"
#include "desktop/context/tests/fakes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace qnly::context {
namespace {
namespace fs = std::filesystem;
using testing::QueueExecutor;
using testing::RecordingApp;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The core plugins behind the real capability, with a scratch folder.
class CorePlugins : public ::testing::Test {
protected:
    CorePlugins()
        : hub_([] {}), context_(generate_context({})),
          dispatcher_(commands_, plugins_, Capability::resolved(), app_, main_, main_) {
        add_core_plugins(plugins_, {hub_, scope_, context_, [this](std::string_view d) -> std::optional<std::string> {
                                        if (d == "download") return (dir_ / "Downloads").string();
                                        return std::nullopt;
                                    }});
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qnly_plugins_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "chosen");
        fs::create_directories(dir_ / "other");
        std::ofstream(dir_ / "chosen" / "a.json") << R"({"a":1})";
        std::ofstream(dir_ / "other" / "secret.txt") << "secret";
    }
    void TearDown() override { fs::remove_all(dir_); }

    CommandResult call(const std::string& name, Json args) {
        std::optional<CommandResult> out;
        dispatcher_.dispatch(name, std::move(args), {}, [&](CommandResult r) { out = std::move(r); });
        main_.pump();
        return *out;
    }

    fs::path dir_;
    EventHub hub_;
    FsScope scope_;
    ApplicationContext context_;
    CommandTable commands_, plugins_;
    RecordingApp app_;
    QueueExecutor main_;
    Dispatcher dispatcher_;
};

TEST_F(CorePlugins, ReadingNeedsAPathChosenInADialog) {
    auto file = (dir_ / "chosen" / "a.json").string();
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file}}).error(), Json("forbidden path: " + file));
    scope_.allow_file(file);
    EXPECT_EQ(*call("plugin:fs|read_text_file", {{"path", file}}), Json(R"({"a":1})"));
    // The same file by another spelling of its path.
    auto dotted = (dir_ / "chosen" / "." / "x" / ".." / "a.json").string();
    EXPECT_EQ(*call("plugin:fs|read_text_file", {{"path", dotted}}), Json(R"({"a":1})"));
    // Its neighbours stay out of reach.
    auto secret = (dir_ / "other" / "secret.txt").string();
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", secret}}).error(), Json("forbidden path: " + secret));
}

TEST_F(CorePlugins, AChosenFolderAdmitsWhatIsBelowIt) {
    scope_.allow_directory(dir_ / "chosen");
    fs::create_symlink(dir_ / "other" / "secret.txt", dir_ / "chosen" / "link.txt");
    const std::pair<fs::path, bool> cases[] = {
        {dir_ / "chosen" / "a.json", true},
        {dir_ / "chosen" / ".." / "other" / "secret.txt", false},
        {dir_ / "chosen" / "link.txt", false},  // a link that leads out of the folder
        {dir_ / "chosenX" / "a.json", false},
        {dir_ / "other" / "secret.txt", false},
    };
    for (const auto& [path, allowed] : cases) {
        auto r = call("plugin:fs|read_text_file", {{"path", path.string()}});
        EXPECT_EQ(r.has_value(), allowed) << path;
        if (!allowed) {
            EXPECT_EQ(r.error(), Json("forbidden path: " + path.string())) << path;
        }
    }
}

TEST_F(CorePlugins, RelativeAndEmptyPathsAreForbidden) {
    scope_.allow_directory(fs::current_path());
    for (std::string p : {"", "a.json", "./a.json"})
        EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", p}}).error(), Json("forbidden path: " + p)) << p;
}

TEST_F(CorePlugins, WritingReplacesTheChosenFileWhole) {
    auto target = dir_ / "chosen" / "export.json";
    EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", target.string()}, {"contents", "x"}}).error(),
              Json("forbidden path: " + target.string()));
    EXPECT_FALSE(fs::exists(target));
    scope_.allow_file(target);
    EXPECT_EQ(*call("plugin:fs|write_text_file", {{"path", target.string()}, {"contents", "first"}}), Json(nullptr));
    // A new file gets the mode the umask allows, not a private one.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(target).permissions()), 0666 & ~mask);
    EXPECT_EQ(*call("plugin:fs|write_text_file", {{"path", target.string()}, {"contents", "ü\nsecond"}}),
              Json(nullptr));
    EXPECT_EQ(slurp(target), "ü\nsecond");
    // A replaced file keeps its permissions.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(*call("plugin:fs|write_text_file", {{"path", target.string()}, {"contents", "ü\nsecond"}}),
              Json(nullptr));
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // No temporary file is left next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "chosen"), {}), 2);
    // Missing contents are an argument failure and change nothing.
    EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", target.string()}}).error(),
              Json("invalid args `contents` for command `write_text_file`: command write_text_file missing required "
                   "key contents"));
    EXPECT_EQ(slurp(target), "ü\nsecond");
}

TEST_F(CorePlugins, WritingIntoAMissingFolderFailsCleanly) {
    auto target = dir_ / "gone" / "x.json";
    scope_.allow_file(target);
    auto r = call("plugin:fs|write_text_file", {{"path", target.string()}, {"contents", "x"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().get<std::string>().starts_with("failed to open file at path: " + target.string()));
}

TEST_F(CorePlugins, HttpFetchRefusesEveryUrl) {
    for (std::string url : {"https://example.com/", "http://127.0.0.1:8080/x", "file:///etc/passwd", "", "qnly://localhost/"})
        EXPECT_EQ(call("plugin:http|fetch", {{"clientConfig", {{"url", url}, {"method", "GET"}}}}).error(),
                  Json("url not allowed on the configured scope: " + url))
            << url;
    EXPECT_FALSE(call("plugin:http|fetch", Json::object()));
}

TEST_F(CorePlugins, PathsAndOsInformation) {
    EXPECT_EQ(*call("plugin:path|resolve_directory", {{"directory", "download"}}), Json((dir_ / "Downloads").string()));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "nowhere"}}).error(),
              Json("unknown path: the nowhere directory is not available"));
    EXPECT_EQ(*call("plugin:path|join", {{"paths", {"/home/u/Downloads", "quenoly_database.json"}}}),
              Json("/home/u/Downloads/quenoly_database.json"));
    EXPECT_EQ(*call("plugin:os|platform", Json::object()), Json("linux"));
    EXPECT_EQ(*call("plugin:os|family", Json::object()), Json("unix"));
    EXPECT_TRUE(call("plugin:os|arch", Json::object())->is_string());
    EXPECT_EQ(*call("plugin:app|version", Json::object()), Json("0.5.5"));
    EXPECT_EQ(*call("plugin:app|name", Json::object()), Json("Quenoly Studio"));
    EXPECT_EQ(*call("plugin:app|identifier", Json::object()), Json("com.quenoly.app"));
}

TEST_F(CorePlugins, EventsListenUnlistenAndEmit) {
    auto id = call("plugin:event|listen", {{"event", "device"}, {"handler", 3}});
    ASSERT_TRUE(id && id->is_number_unsigned());
    hub_.emit("device", 1);
    EXPECT_EQ(hub_.drain().size(), 1u);
    EXPECT_EQ(*call("plugin:event|unlisten", {{"event", "device"}, {"eventId", *id}}), Json(nullptr));
    hub_.emit("device", 2);
    EXPECT_TRUE(hub_.drain().empty());
    EXPECT_EQ(*call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"x", 1}}}}), Json(nullptr));
    ASSERT_EQ(app_.emitted.size(), 1u);
    EXPECT_EQ(app_.emitted[0].first, "ping");
    EXPECT_EQ(app_.emitted[0].second, (Json{{"x", 1}}));
}

TEST_F(CorePlugins, EmitRefusesAPayloadNestedPastTheLimit) {
    // Parsed iteratively, like the page's message; deep enough to overflow a recursive copy.
    const std::size_t depth = 200000;
    for (const char* name : {"plugin:event|emit", "plugin:event|emit_to"}) {
        Json args = {{"event", "deep"}};
        args["payload"] = Json::parse(std::string(depth, '[') + std::string(depth, ']'));
        const std::string command = std::string(name).substr(std::string("plugin:event|").size());
        EXPECT_EQ(call(name, std::move(args)).error(),
                  Json("invalid args `payload` for command `" + command + "`: recursion limit exceeded"));
    }
    EXPECT_TRUE(app_.emitted.empty());
}

TEST_F(CorePlugins, ProcessRestartAndExitGoThroughTheApp) {
    EXPECT_EQ(*call("plugin:process|restart", Json::object()), Json(nullptr));
    EXPECT_EQ(*call("plugin:process|exit", {{"code", 3}}), Json(nullptr));
    EXPECT_EQ(app_.restarts, 1);
    EXPECT_EQ(app_.exits, std::vector<int>{3});
}

}  // namespace
}  // namespace qnly::context
