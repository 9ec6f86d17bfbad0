/*
 * Drives the framework's built-in operations through the real dispatcher and the real granted
 * permissions, with a fake application and a hand-run executor in place of the live ones. Each
 * test calls commands by their full "plugin:" name, lets the queued work finish and checks the
 * answer. File tests widen the shared scope step by step, as dialogs would, and work only below a
 * scratch folder. Events, restarts and exits are observed on the hub or on the fake application.
 */
#include "desktop/context/core_plugins.hpp"
#include "commons/version/app_version.hpp"
#include "desktop/context/dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "testkit/app/fake_app.hpp"
#include "testkit/support/temp_dir.hpp"

namespace qnly::context {
namespace {
namespace fs = std::filesystem;
using testkit::app::FakeApp;
using testkit::app::json;
using testkit::app::ManualExecutor;

Value s(std::string text) { return Value::from_string(std::move(text)); }
Value args(std::initializer_list<commons::json::Member> members) { return Value::object(members); }
// The fallback text makes a comparison fail readably when the answer is of another kind.
std::string text(const Value& v) {
    return v.kind() == commons::json::Kind::String ? v.as_string() : "not a text";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The core plugins behind the real capability, with a scratch folder.
class CorePlugins : public ::testing::Test {
  protected:
    // The dispatcher takes plugins_, app_ and main_ by reference, so it is declared after them.
    // The plugins are added in the body, once the hub, scope and context they use exist. The
    // resolver knows only "download", which leaves every other directory name to test the refusal.
    CorePlugins()
        : hub_([] {}),
          context_(generate_context({})),
          dispatcher_(nullptr, plugins_, Capability::resolved(), app_, main_, main_) {
        add_core_plugins(plugins_,
                         {hub_, scope_, context_, [this](std::string_view d) -> std::optional<std::string> {
                              if (d == "download") return (dir_ / "Downloads").string();
                              return std::nullopt;
                          }});
    }
    void SetUp() override {
        fs::create_directories(dir_ / "chosen");
        fs::create_directories(dir_ / "other");
        std::ofstream(dir_ / "chosen" / "a.json") << R"({"a":1})";
        std::ofstream(dir_ / "other" / "secret.txt") << "secret";
    }
    // dispatch may answer at once or from a queued task, so the queue is run before the result is
    // read. A command that never answered would leave out empty, and reading it would be
    // undefined.
    CommandResult call(const std::string& name, Value args = Value::object()) {
        std::optional<CommandResult> out;
        dispatcher_.dispatch(name, std::move(args), {}, [&](CommandResult r) { out = std::move(r); });
        main_.run_all();
        return *out;
    }

    // Declared first, because dir_ copies its path, and destroyed last, after everything that may
    // use the folder.
    testkit::support::TempDir temp_{"qnly-plugins"};
    fs::path dir_ = temp_.path();
    EventHub hub_;
    FsScope scope_;
    ApplicationContext context_;
    CommandTable plugins_;
    FakeApp app_;
    ManualExecutor main_;
    Dispatcher dispatcher_;
};

TEST_F(CorePlugins, ReadingNeedsAPathChosenInADialog) {
    auto file = (dir_ / "chosen" / "a.json").string();
    // Asked before anything is allowed: the file exists, so the refusal comes from the scope and
    // not from a failed read.
    EXPECT_EQ(text(call("plugin:fs|read_text_file", args({{"path", s(file)}})).error()),
              std::string("forbidden path: " + file));
    scope_.allow_file(file);
    EXPECT_EQ(text(*call("plugin:fs|read_text_file", args({{"path", s(file)}}))), std::string(R"({"a":1})"));
    // The same file by another spelling of its path.
    auto dotted = (dir_ / "chosen" / "." / "x" / ".." / "a.json").string();
    // The folder "x" does not exist, so opening this spelling as it stands would fail; the read
    // works only when the path is first normalised.
    EXPECT_EQ(text(*call("plugin:fs|read_text_file", args({{"path", s(dotted)}}))),
              std::string(R"({"a":1})"));
    // Its neighbours stay out of reach.
    auto secret = (dir_ / "other" / "secret.txt").string();
    EXPECT_EQ(text(call("plugin:fs|read_text_file", args({{"path", s(secret)}})).error()),
              std::string("forbidden path: " + secret));
}

TEST_F(CorePlugins, AChosenFolderAdmitsWhatIsBelowIt) {
    scope_.allow_directory(dir_ / "chosen");
    fs::create_symlink(dir_ / "other" / "secret.txt", dir_ / "chosen" / "link.txt");
    // "chosenX" shares the leading characters of the allowed folder, so it catches a comparison of
    // plain text prefixes. The ".." path and the link both start inside the folder and end
    // outside, so they must be judged by where they lead.
    const std::pair<fs::path, bool> cases[] = {
        {dir_ / "chosen" / "a.json", true},    {dir_ / "chosen" / ".." / "other" / "secret.txt", false},
        {dir_ / "chosen" / "link.txt", false},  // a link that leads out of the folder
        {dir_ / "chosenX" / "a.json", false},  {dir_ / "other" / "secret.txt", false},
    };
    for (const auto& [path, allowed] : cases) {
        auto r = call("plugin:fs|read_text_file", args({{"path", s(path.string())}}));
        EXPECT_EQ(r.has_value(), allowed) << path;
        if (!allowed) {
            // The refusal repeats the path as the caller wrote it, not its resolved form.
            EXPECT_EQ(text(r.error()), std::string("forbidden path: " + path.string())) << path;
        }
    }
}

TEST_F(CorePlugins, RelativeAndEmptyPathsAreForbidden) {
    // With the working directory allowed, "a.json" would be admitted if it were resolved against
    // it, so the refusal must come from the path being relative.
    scope_.allow_directory(fs::current_path());
    for (std::string p : {"", "a.json", "./a.json"})
        EXPECT_EQ(text(call("plugin:fs|read_text_file", args({{"path", s(p)}})).error()),
                  std::string("forbidden path: " + p))
            << p;
}

TEST_F(CorePlugins, WritingReplacesTheChosenFileWhole) {
    auto target = dir_ / "chosen" / "export.json";
    EXPECT_EQ(text(call("plugin:fs|write_text_file",
                        args({{"path", s(target.string())}, {"contents", s(std::string("x"))}}))
                       .error()),
              std::string("forbidden path: " + target.string()));
    // A refused write must not even create the file.
    EXPECT_FALSE(fs::exists(target));
    scope_.allow_file(target);
    EXPECT_TRUE(call("plugin:fs|write_text_file",
                     args({{"path", s(target.string())}, {"contents", s(std::string("first"))}}))
                    ->is_null());
    // A new file gets the mode the umask allows, not a private one.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644. The umask can be read only by setting it, hence the
    // pair of calls above, the second of which puts the old value back.
    EXPECT_EQ(static_cast<mode_t>(fs::status(target).permissions()), 0666 & ~mask);
    EXPECT_TRUE(call("plugin:fs|write_text_file",
                     args({{"path", s(target.string())}, {"contents", s(std::string("ü\nsecond"))}}))
                    ->is_null());
    EXPECT_EQ(slurp(target), "ü\nsecond");
    // A replaced file keeps its permissions.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The file is now 0640, a mode that a newly made file would hardly get, so finding it
    // afterwards shows that the old permissions were carried over.
    EXPECT_TRUE(call("plugin:fs|write_text_file",
                     args({{"path", s(target.string())}, {"contents", s(std::string("ü\nsecond"))}}))
                    ->is_null());
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // No temporary file is left next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "chosen"), {}), 2);
    // Missing contents are an argument failure and change nothing.
    EXPECT_EQ(text(call("plugin:fs|write_text_file", args({{"path", s(target.string())}})).error()),
              std::string("invalid args `contents` for command `write_text_file`: command "
                          "write_text_file missing required "
                          "key contents"));
    // The call without contents failed on its arguments, before the file was opened or cut.
    EXPECT_EQ(slurp(target), "ü\nsecond");
}

TEST_F(CorePlugins, WritingIntoAMissingFolderFailsCleanly) {
    auto target = dir_ / "gone" / "x.json";
    // The scope admits a path that does not exist yet, so the failure below comes from opening the
    // file and not from the scope.
    scope_.allow_file(target);
    auto r = call("plugin:fs|write_text_file",
                  args({{"path", s(target.string())}, {"contents", s(std::string("x"))}}));
    ASSERT_FALSE(r);
    // Only the start is compared, because what follows the path is left open here.
    EXPECT_TRUE(text(r.error()).starts_with("failed to open file at path: " + target.string()));
}

TEST_F(CorePlugins, HttpFetchRefusesEveryUrl) {
    for (std::string url :
         {"https://example.com/", "http://127.0.0.1:8080/x", "file:///etc/passwd", "", "qnly://localhost/"})
        EXPECT_EQ(text(call("plugin:http|fetch",
                            args({{"clientConfig", args({{"url", s(url)}, {"method", s("GET")}})}}))
                           .error()),
                  std::string("url not allowed on the configured scope: " + url))
            << url;
    // Without clientConfig there is no URL to judge, and the call still has to end in an error.
    EXPECT_FALSE(call("plugin:http|fetch"));
}

TEST_F(CorePlugins, PathsAndOsInformation) {
    EXPECT_EQ(text(*call("plugin:path|resolve_directory", args({{"directory", s(std::string("download"))}}))),
              std::string((dir_ / "Downloads").string()));
    // The resolver gave nullopt for this name, and the plugin turns that into an error which
    // repeats the name.
    EXPECT_EQ(
        text(call("plugin:path|resolve_directory", args({{"directory", s(std::string("nowhere"))}})).error()),
        std::string("unknown path: the nowhere directory is not available"));
    EXPECT_EQ(
        text(*call("plugin:path|join", json(R"({"paths":["/home/u/Downloads","quenoly_database.json"]})"))),
        std::string("/home/u/Downloads/quenoly_database.json"));
    EXPECT_EQ(text(*call("plugin:os|platform")), "linux");
    EXPECT_EQ(text(*call("plugin:os|family")), "unix");
    // The value depends on the machine the test is built for, so only its kind is checked.
    EXPECT_EQ(call("plugin:os|arch")->kind(), commons::json::Kind::String);
    EXPECT_EQ(text(*call("plugin:app|version")), QNLY_APP_VERSION);
    EXPECT_EQ(text(*call("plugin:app|name")), "Quenoly Studio");
    EXPECT_EQ(text(*call("plugin:app|identifier")), "com.quenoly.app");
}

TEST_F(CorePlugins, EventsListenUnlistenAndEmit) {
    auto id = call("plugin:event|listen", json(R"({"event":"device","handler":3})"));
    ASSERT_TRUE(id && id->kind() == commons::json::Kind::Unsigned);
    // Emits on the hub directly, to see whether the listener just registered through the plugin is
    // served.
    hub_.emit("device", "1");
    EXPECT_EQ(hub_.drain().size(), 1u);
    // Uses the id that listen returned; the second emit then finds no listener, so nothing is
    // queued.
    EXPECT_TRUE(call("plugin:event|unlisten", args({{"event", s("device")}, {"eventId", *id}}))->is_null());
    hub_.emit("device", "2");
    EXPECT_TRUE(hub_.drain().empty());
    EXPECT_TRUE(call("plugin:event|emit", json(R"({"event":"ping","payload":{"x":1}})"))->is_null());
    // The emit command goes to the application rather than to hub_, so it is looked for on the
    // fake, with the payload as compact JSON text.
    ASSERT_EQ(app_.emitted().size(), 1u);
    EXPECT_EQ(app_.emitted()[0].event, "ping");
    EXPECT_EQ(app_.emitted()[0].payload, R"({"x":1})");
}

TEST_F(CorePlugins, EmitRefusesAPayloadNestedPastTheLimit) {
    // The page's parser stops deeper text; a value made in the backend is checked the same way.
    auto nested = [](std::size_t depth) {
        // The innermost array already counts as one level, so the loop adds depth - 1: nested(1)
        // is [] and nested(3) is [[[]]].
        Value v = Value::array();
        for (std::size_t i = 1; i < depth; ++i) v = Value::array({std::move(v)});
        return v;
    };
    for (const char* name : {"plugin:event|emit", "plugin:event|emit_to"}) {
        // Drops the 13 characters of "plugin:event|", since the error names only the bare command.
        const std::string command = std::string(name).substr(std::string("plugin:event|").size());
        // 129 levels are one too many, while the 128 used below are the deepest that pass.
        auto deep = call(name, args({{"event", s("deep")}, {"payload", nested(129)}}));
        ASSERT_FALSE(deep);
        EXPECT_EQ(text(deep.error()),
                  "invalid args `payload` for command `" + command + "`: recursion limit exceeded");
        EXPECT_TRUE(call(name, args({{"event", s("deep")}, {"payload", nested(128)}})));
    }
    // One accepted call for each of the two commands; the refused ones must not have reached the
    // application.
    EXPECT_EQ(app_.emitted().size(), 2u);
}

TEST_F(CorePlugins, ProcessRestartAndExitGoThroughTheApp) {
    EXPECT_TRUE(call("plugin:process|restart")->is_null());
    EXPECT_TRUE(call("plugin:process|exit", json(R"({"code":3})"))->is_null());
    // The fake only records these requests, so the test process goes on and can check the count
    // and the exit code it was given.
    EXPECT_EQ(app_.restarts(), 1);
    EXPECT_EQ(app_.exits(), std::vector<int>{3});
}

}  // namespace
}  // namespace qnly::context
