// The bridge's framework calls: dialogs answer what the test queued, and only
// the paths they handed out (a folder with what lies below it) can be read or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commons/json/text.hpp"
#include "desktop/bridge/test_plugins.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/devinstall/process.hpp"

namespace {

namespace fs = std::filesystem;
using qnly::context::Value;

// A text that does not parse is recorded as a failure without stopping the test, which goes on
// with a default Value.
Value parse_json(std::string_view text) {
    auto v = commons::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// The constructor body runs once every member exists, so add_to can register into table_. Members
// are destroyed in reverse, so the table goes before the plugins_ it was filled from.
class TestPluginsTest : public testing::Test {
  protected:
    TestPluginsTest() { plugins_.add_to(table_); }

    // "ok <value>" or "error <value>", as compact JSON.
    std::string call(std::string_view name, std::string_view args = "{}") {
        const auto* command = table_.find(name);
        if (command == nullptr) return "missing";
        // Goes through the guarded runner instead of calling the handler directly, so a refusal
        // comes back as a value and can be compared as text.
        auto result = qnly::context::run_guarded(*command, name, parse_json(args), app_);
        return result ? "ok " + commons::json::compact(*result)
                      : "error " + commons::json::compact(result.error());
    }
    // Takes JSON text, not a bare path: callers pass "null", a quoted path or a list of quoted
    // paths.
    std::string answer(std::string_view answer) {
        auto result = plugins_.queue_answer(parse_json("{\"answer\":" + std::string(answer) + "}"));
        return result ? "ok" : "error " + commons::json::compact(result.error());
    }
    // Serialising the path adds the quotes and escapes, so the same text fits into arguments and
    // into expected results.
    std::string quoted(const fs::path& p) { return commons::json::compact(Value::from_string(p.string())); }
    // Further members go in through extra, which must start with its own comma, as in
    // ,"contents":"x".
    std::string path_args(const fs::path& p, std::string_view extra = "") {
        return "{\"path\":" + quoted(p) + std::string(extra) + "}";
    }

    testkit::support::TempDir dir_{"qnly-plugins"};
    qnly::bridge::TestPlugins plugins_;
    qnly::context::CommandTable table_;
    testkit::app::FakeApp app_;
};

// Three answers are queued for four open calls. The first call takes the list, the second the
// null, the third the single path, and the fourth finds the queue empty.
TEST_F(TestPluginsTest, DialogsAnswerInQueueOrderAndCancelWhenNothingIsQueued) {
    const auto a = dir_.path() / "a.json";
    const auto b = dir_.path() / "b.json";
    ASSERT_EQ(answer("[" + quoted(a) + "," + quoted(b) + "]"), "ok");
    // A queued null stands for a cancelled dialog; its result looks the same as that of an empty
    // queue.
    ASSERT_EQ(answer("null"), "ok");
    ASSERT_EQ(answer(quoted(a)), "ok");
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"options":{"multiple":true}})", "ok [" + quoted(a) + "," + quoted(b) + "]"},
        {R"({"options":{}})", "ok null"},
        // One path unless several were asked for.
        {R"({"options":{"multiple":false}})", "ok " + quoted(a)},
        {R"({})", "ok null"},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(call("plugin:dialog|open", args), want) << args;
    EXPECT_EQ(call("plugin:dialog|message", R"({"message":"hi"})"), "ok null");
    auto asked = plugins_.requests();
    ASSERT_TRUE(asked);
    // The record keeps call order. Options left out are noted as {} for open but as null for
    // message.
    EXPECT_EQ(commons::json::compact(*asked),
              R"([{"command":"open","options":{"multiple":true}},{"command":"open","options":{}},)"
              R"({"command":"open","options":{"multiple":false}},{"command":"open","options":{}},)"
              R"({"command":"message","options":null}])");
}

TEST_F(TestPluginsTest, RefusesAnswersThatAreNoPath) {
    // A number, an object, an empty list and lists holding anything but strings are all turned
    // away when queued, before a dialog could hand them out.
    for (std::string_view bad : {"1", "{}", "[]", "[1]", "[\"a\",null]"}) EXPECT_NE(answer(bad), "ok") << bad;
    // The path is not required to exist.
    EXPECT_EQ(answer("\"/x\""), "ok");
}

TEST_F(TestPluginsTest, OnlyChosenPathsCanBeReadOrWritten) {
    const auto chosen = dir_.path() / "chosen.json";
    const auto other = dir_.path() / "other.json";
    { std::ofstream(chosen) << "{\"k\":1}"; }
    { std::ofstream(other) << "secret"; }
    // rfind with position 0 only matches at the start, so this tests a prefix. The file exists
    // already, which shows that the refusal comes from the missing choice.
    EXPECT_EQ(call("plugin:fs|read_text_file", path_args(chosen)).rfind("error \"forbidden path", 0), 0u);

    ASSERT_EQ(answer(quoted(chosen)), "ok");
    ASSERT_EQ(call("plugin:dialog|open",
                   R"({"options":{"filters":[{"name":"Configuration","extensions":["json"]}]}})"),
              "ok " + quoted(chosen));
    // The file's text is returned as one JSON string, hence the escaped quotes.
    EXPECT_EQ(call("plugin:fs|read_text_file", path_args(chosen)), R"(ok "{\"k\":1}")");
    // Choosing one file does not admit its neighbour in the same folder.
    EXPECT_EQ(call("plugin:fs|read_text_file", path_args(other)).rfind("error \"forbidden path", 0), 0u);

    // A saved file is created; a folder admits what lies below it.
    const auto saved = dir_.path() / "out" / "archive.json";
    // Only the folder is made here; archive.json must come from the write itself.
    fs::create_directories(saved.parent_path());
    ASSERT_EQ(answer(quoted(saved)), "ok");
    ASSERT_EQ(call("plugin:dialog|save",
                   R"({"options":{"defaultPath":"/home/x/Downloads/quenoly_database.json"}})"),
              "ok " + quoted(saved));
    EXPECT_EQ(call("plugin:fs|write_text_file", path_args(saved, R"(,"contents":"[1]")")), "ok null");
    // Reads the disk directly, so the check does not depend on the plugin's own read command.
    std::ifstream in(saved);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[1]");

    ASSERT_EQ(answer(quoted(dir_.path() / "out")), "ok");
    ASSERT_EQ(call("plugin:dialog|open", R"({"options":{"directory":true}})"),
              "ok " + quoted(dir_.path() / "out"));
    // new.json was never handed out itself; it is admitted because the chosen folder contains it.
    EXPECT_EQ(
        call("plugin:fs|write_text_file", path_args(dir_.path() / "out" / "new.json", R"(,"contents":"x")")),
        "ok null");
    // other.json lies beside "out", not below it, so the folder's admission does not reach it.
    EXPECT_EQ(call("plugin:fs|write_text_file", path_args(other, R"(,"contents":"x")"))
                  .rfind("error \"forbidden path", 0),
              0u);
}

}  // namespace
