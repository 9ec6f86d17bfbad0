// The block editor's commands, called directly with decoded arguments.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "commons/logger/log.hpp"
#include "commons/logger/logger.hpp"
#include "commons/qhub/problem/problem.hpp"
#include "commons/storage/storage.hpp"
#include "desktop/beditor/interface.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace commons::descriptors::block;
using commons::logger::Capture;
using commons::logger::Level;
using qnly::beditor::BlocksEditorService;
using namespace qnly::beditor::interface;

// Binary mode keeps "\r\n" as stored, so scripts are compared byte for byte. A file that cannot be
// opened reads as an empty text.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both bounds stay absent here; callers set them, because an empty text and an absent bound are
// different cases in these tests.
LogicBlockDescriptorVariable number(std::string id, std::string def) {
    LogicBlockDescriptorVariable v;
    v.id = std::move(id);
    v.kind = LogicBlockDescriptorVariableType::Number;
    v.default_value = std::move(def);
    return v;
}

// An output block as the web UI sends it: empty bounds, unsorted registers, one language.
LogicBlockDescriptor room_temp(std::string name = "Room Temp") {
    LogicBlockDescriptor d;
    // Differs on purpose from the "acme", "room_temp", 2 that the tests look up: the saved id
    // comes from the path arguments and the name, not from this field.
    d.id = {"qnly", "", 1};
    d.name = std::move(name);
    d.group = LogicBlockType::Output;
    d.io_type = LogicBlockIOType::Register;
    // 5, 1, 3 is out of order so that sorting shows: definition.json lists 1, 3, 5, while
    // trim_block leaves the order alone.
    d.io_register_filters = {{3, {5, 1, 3}}};
    auto input = number("t", "0");
    input.min = "";
    input.max = "10";
    d.inputs = {{"t", input}};
    auto config = number("c", "1");
    config.min = "";
    config.max = "";
    d.config = {config};
    auto state = number("s", "0");
    // This empty bound survives trimming, so it reaches definition.json as "min": "" and makes
    // check_block_descriptor fail; tests that need a passing check reset it first.
    state.min = "";
    d.state = {state};
    locales::LogicBlockLocales en;
    en.description = "Room temperature";
    en.inputs = {{"t", "Temperature", "Measured"}};
    d.locales["en"] = en;
    return d;
}

// The exact bytes of definition.json for room_temp(). The input lost its empty "min" but kept
// "max" 10, the config variable lost both bounds, and state kept its empty one. Neither the id nor
// the locales appear, and there is no newline at the end.
constexpr std::string_view kDefinitionText = R"({
  "state": [
    {
      "id": "s",
      "type": "NUMBER",
      "default": "0",
      "values": [],
      "min": ""
    }
  ],
  "name": "Room Temp",
  "group": "output",
  "ioType": "register",
  "ioRegisterFilters": [
    {
      "moduleId": 3,
      "registerIds": [
        1,
        3,
        5
      ]
    }
  ],
  "inputs": [
    {
      "abbrev": "t",
      "id": "t",
      "type": "NUMBER",
      "default": "0",
      "values": [],
      "max": "10"
    }
  ],
  "outputs": [],
  "config": [
    {
      "id": "c",
      "type": "NUMBER",
      "default": "1",
      "values": []
    }
  ]
})";

// The exact bytes of en.json. Lists without entries are still written as [], and the language code
// shows only in the file name.
constexpr std::string_view kLocaleText = R"({
  "description": "Room temperature",
  "inputs": [
    {
      "id": "t",
      "name": "Temperature",
      "description": "Measured"
    }
  ],
  "outputs": [],
  "config": [],
  "state": []
})";

// Gives each test its own storage, logs, data directory and empty registry below one temporary
// directory. The blocks directory stays unset until a test calls set_blocks_dir().
class LibraryEditor : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "local");
        auto opened = commons::storage::open(dir / "storage");
        ASSERT_TRUE(opened) << opened.error().message();
        store = *opened;
        options.logs_dir = dir / "logs";
        // Has to come before the settings, which are built from the handle it returns.
        auto handle = commons::logger::setup_with_options(options, {"qnly", "qnly_app", "commons", "qulang"});
        ASSERT_TRUE(handle) << handle.error().message();
        settings = std::make_unique<qnly::settings::LocalSettings>(options, store, *handle);
        auto config =
            commons::config::Config::new_project_dir_from_repo(std::nullopt, [this](std::string_view name) {
                // Every other variable reads as unset, so the environment of the person running
                // the tests cannot steer this lookup.
                return name == "XDG_DATA_HOME" ? std::optional<std::string>((dir / "data").string())
                                               : std::nullopt;
            });
        ASSERT_TRUE(config);
        registry = std::make_shared<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository>(
            std::make_shared<commons::config::SharedConfig>(*config));
        service = std::make_unique<BlocksEditorService>(registry);
    }
    void TearDown() override {
        // The settings were built from both the logger handle and the store, so they go before
        // either of them.
        settings.reset();
        commons::logger::reset_logger_for_tests();
        store.reset();
    }
    // The setting names "local", yet blocks land one level lower, in "local/blocks", which is
    // where block_dir() looks.
    void set_blocks_dir() { ASSERT_TRUE(settings->update_blocks_dir((dir / "local").string())); }
    fs::path block_dir(const std::string& rel) const { return dir / "local" / "blocks" / rel; }
    // Stricter than finding no file: even an empty "blocks" directory left by a refused save makes
    // this false.
    bool nothing_written() const { return fs::is_empty(dir / "local"); }

    // Declared first because `dir` is initialised from it. Members are destroyed in reverse order,
    // so it also outlives the store, settings, registry and service.
    testkit::support::TempDir temp_dir{"qnly-beditor"};
    fs::path dir = temp_dir.path();
    std::shared_ptr<commons::storage::Storage> store;
    commons::logger::LoggerOptions options;
    std::unique_ptr<qnly::settings::LocalSettings> settings;
    std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository> registry;
    std::unique_ptr<BlocksEditorService> service;
};

TEST_F(LibraryEditor, SaveWritesTheThreeFilesAndRegistersUnderThePathId) {
    set_blocks_dir();
    auto saved = save_block(*settings, *service, "acme", 2, room_temp(), "x = 1\r\n");
    ASSERT_TRUE(saved) << saved.error().display();
    const fs::path block = block_dir("acme/2/room_temp");
    EXPECT_EQ(read(block / "code.qnly"), "x = 1\r\n");
    EXPECT_EQ(read(block / "definition.json"), kDefinitionText);
    EXPECT_EQ(read(block / "en.json"), kLocaleText);
    // Counts the whole tree, so a temporary file left beside the three expected ones would fail
    // here.
    EXPECT_EQ(testkit::library::snapshot(dir / "local").size(), 3u);

    const auto* entry = registry->repository.find({"acme", "room_temp", 2});
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->local);
    EXPECT_EQ(entry->script.source, "x = 1\r\n");
    // The registry holds the trimmed descriptor, as the file does: the input's empty "min" is
    // gone, the state's is kept.
    EXPECT_FALSE(entry->descriptor.inputs[0].variable.min);
    EXPECT_EQ(entry->descriptor.state[0].min, std::optional<std::string>(""));
}

TEST_F(LibraryEditor, DirectoryNameIsLowerCasedWithBlanksReplaced) {
    set_blocks_dir();
    // Each space becomes its own underscore, so two spaces give two. A tab is kept as it is, and
    // lower-casing reaches beyond ASCII, turning "Ä" into "ä".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Room  Temp", "room__temp"}, {"Room\tTemp", "room\ttemp"}, {"ÄUSSERE Tür", "äussere_tür"}};
    for (const auto& [name, directory] : cases) {
        ASSERT_TRUE(save_block(*settings, *service, "acme", 1, room_temp(name), "x = 1\n")) << name;
        EXPECT_TRUE(fs::exists(block_dir("acme/1/" + directory + "/definition.json"))) << name;
        EXPECT_NE(registry->repository.find({"acme", directory, 1}), nullptr) << name;
    }
}

TEST_F(LibraryEditor, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
    set_blocks_dir();
    struct Case {
        std::string provider, name, language, error;
    };
    const std::string provider_error(kInvalidProvider), name_error(kInvalidBlockName),
        lang_error(kInvalidLanguage);
    // Each row has one bad part and two good ones, so the error shows which check refused it.
    // "definition" is refused as a language because its file would be definition.json, the
    // descriptor's own. Texts with a NUL carry an explicit length, since a plain literal would end
    // at the NUL.
    const std::vector<Case> cases = {
        {"", "Meter", "en", provider_error},      {".", "Meter", "en", provider_error},
        {"..", "Meter", "en", provider_error},    {"a/b", "Meter", "en", provider_error},
        {"a\\b", "Meter", "en", provider_error},  {std::string("a\0b", 3), "Meter", "en", provider_error},
        {"acme", "..", "en", name_error},         {"acme", ".", "en", name_error},
        {"acme", "", "en", name_error},           {"acme", "up/../../x", "en", name_error},
        {"acme", "a\\b", "en", name_error},       {"acme", "Meter", "definition", lang_error},
        {"acme", "Meter", "../../x", lang_error}, {"acme", "Meter", "", lang_error},
        {"acme", "Meter", "..", lang_error},      {"acme", "Meter", std::string("e\0n", 3), lang_error},
    };
    for (const auto& c : cases) {
        auto d = room_temp(c.name);
        // The "en" texts are copied into the new map before it replaces the old one, leaving the
        // tested code as the only language.
        d.locales = {{c.language, d.locales.at("en")}};
        auto saved = save_block(*settings, *service, c.provider, 1, d, "x = 1\n");
        ASSERT_FALSE(saved) << c.provider << "|" << c.name << "|" << c.language;
        EXPECT_EQ(saved.error(), commons::error::Error::other(c.error));
        EXPECT_TRUE(nothing_written());
    }
    // A refused save must not reach the registry either.
    EXPECT_EQ(registry->repository.size(), 0u);
}

TEST_F(LibraryEditor, ALinkInTheTreeNeverLeadsAWriteOutsideIt) {
    set_blocks_dir();
    const fs::path outside = dir / "outside";
    struct Case {
        const char* name;
        std::string link;  // below local/blocks, made a link to `outside`
        std::string error;
    };
    // The first three rows link a directory level and are refused for where the path leads. In the
    // last row the script file itself is the link, and the expected message is that of ELOOP,
    // which POSIX open gives when told not to follow links. Following it would meet a directory
    // and give a different message.
    const std::vector<Case> cases = {
        {"provider directory", "acme", std::string(kOutsideBlocksDir)},
        {"version directory", "acme/2", std::string(kOutsideBlocksDir)},
        {"block directory", "acme/2/room_temp", std::string(kOutsideBlocksDir)},
        {"script file", "acme/2/room_temp/code.qnly",
         std::make_error_code(std::errc::too_many_symbolic_link_levels).message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link but not what it points to, so `outside` has to be cleared
        // separately for each row.
        fs::remove_all(dir / "local" / "blocks");
        fs::remove_all(outside);
        fs::create_directories(outside);
        std::ofstream(outside / "code.qnly") << "theirs";
        // Only the levels above the link are real directories: for "acme/2" that is "acme". The
        // link's own path must still be free.
        fs::create_directories(block_dir(c.link).parent_path());
        fs::create_symlink(outside, block_dir(c.link));
        auto saved = save_block(*settings, *service, "acme", 2, room_temp(), "x = 1\n");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), commons::error::Error::other(c.error));
        // Nothing made or changed outside the tree.
        EXPECT_EQ(read(outside / "code.qnly"), "theirs");
        // The one entry is code.qnly. With "acme" linked, a version directory created too early
        // would show up here as a second entry.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(registry->repository.size(), 0u);
}

TEST_F(LibraryEditor, ALinkThatStaysInsideTheTreeIsFollowed) {
    set_blocks_dir();
    // What counts is where a link ends, not that there is one: "acme" leads to "shared", still
    // below "blocks", so the save lands in shared/2/room_temp.
    fs::create_directories(block_dir("shared"));
    fs::create_symlink(block_dir("shared"), block_dir("acme"));
    ASSERT_TRUE(save_block(*settings, *service, "acme", 2, room_temp(), "x = 1\n"));
    EXPECT_EQ(read(block_dir("shared/2/room_temp/code.qnly")), "x = 1\n");
}

TEST_F(LibraryEditor, MissingLocalesOrSettingFailBeforeWriting) {
    auto no_locales = room_temp();
    no_locales.locales.clear();
    set_blocks_dir();
    auto saved = save_block(*settings, *service, "acme", 1, no_locales, "x = 1\n");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), commons::error::Error::other("Locales not found"));
    // This is the form in which the UI receives a plain error.
    EXPECT_EQ(saved.error().to_json_text(), R"({"kind":"other","message":"Locales not found"})");
    EXPECT_TRUE(nothing_written());

    // The key is removed behind the existing settings object, so the save must notice the change
    // without new settings being built. The locales are valid this time, leaving the directory as
    // the only thing amiss.
    ASSERT_TRUE(store->remove(qnly::settings::kBlocksDirKey));
    saved = save_block(*settings, *service, "acme", 1, room_temp(), "x = 1\n");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), commons::error::Error::other("Blocks directory not found"));
    EXPECT_TRUE(nothing_written());
}

TEST_F(LibraryEditor, SavingAgainOverwritesAndKeepsOtherLanguages) {
    set_blocks_dir();
    ASSERT_TRUE(save_block(*settings, *service, "acme", 2, room_temp(), "x = 1\n"));
    auto second = room_temp();
    // The second save carries "de" alone, to show what happens to a language it does not mention.
    second.locales = {{"de", second.locales.at("en")}};
    second.locales.at("de").description = "Raumtemperatur";
    // A changed module id proves that definition.json was written anew rather than kept from the
    // first save.
    second.io_register_filters = {{4, {2}}};
    ASSERT_TRUE(save_block(*settings, *service, "acme", 2, second, "x = 2\n"));
    const fs::path block = block_dir("acme/2/room_temp");
    EXPECT_EQ(read(block / "code.qnly"), "x = 2\n");
    EXPECT_NE(read(block / "definition.json").find("\"moduleId\": 4"), std::string::npos);
    // Saving writes one file per language it is given and deletes none, so the English texts stay
    // byte for byte.
    EXPECT_EQ(read(block / "en.json"), kLocaleText);
    EXPECT_NE(read(block / "de.json").find("Raumtemperatur"), std::string::npos);
    EXPECT_EQ(registry->repository.find({"acme", "room_temp", 2})->script.source, "x = 2\n");
}

TEST_F(LibraryEditor, AScriptThatDoesNotCompileIsSavedButNotRegistered) {
    set_blocks_dir();
    Capture capture;
    // `x` is never assigned, so the script cannot compile. The save still succeeds, because an
    // unfinished script is kept on disk; only the log tells of the failure.
    ASSERT_TRUE(save_block(*settings, *service, "acme", 2, room_temp(), "y = x\n"));
    EXPECT_EQ(read(block_dir("acme/2/room_temp/code.qnly")), "y = x\n");
    EXPECT_EQ(registry->repository.size(), 0u);
    const auto lines = capture.messages("commons::logic::repo::descriptors");
    ASSERT_EQ(lines.size(), 1u);
    // The id in the message is built from the path, as for a block that registers.
    EXPECT_TRUE(lines[0].starts_with("Error compiling script [acme:room_temp:2]: ")) << lines[0];
}

TEST_F(LibraryEditor, AWriteFailureGivesTheSystemMessage) {
    set_blocks_dir();
    // Opening a directory for writing fails even for a privileged user, which removing write
    // permission would not ensure.
    fs::create_directories(block_dir("acme/2/room_temp/definition.json"));  // a directory in the file's place
    auto saved = save_block(*settings, *service, "acme", 2, room_temp(), "x = 1\n");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              commons::error::Error::other(std::make_error_code(std::errc::is_a_directory).message()));
    // Fixes the order of writing: script, definition, then languages. The first failure stops the
    // save, and files already written stay.
    EXPECT_EQ(read(block_dir("acme/2/room_temp/code.qnly")), "x = 1\n");  // written before the failure
    EXPECT_FALSE(fs::exists(block_dir("acme/2/room_temp/en.json")));
}

TEST_F(LibraryEditor, CompileAnswersZeroOrAProblemWithTheScriptCode) {
    Capture capture;
    auto ok = compile_code("x = 1\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 0u);
    EXPECT_TRUE(capture.messages("qnly::beditor").empty());

    struct Case {
        std::string code;
        std::uint32_t number;
    };
    // "y = x" reads an unassigned name and gives 102. The second script needs its length of 7 to
    // keep the NUL inside, and its problem carries the number 0. A zero therefore does not mean
    // success by itself; the result has to be tested first.
    for (const auto& c : {Case{"y = x\n", 102}, Case{std::string("x = 1\0\n", 7), 0}}) {
        // Without this the second script would find the first one's line too, and the count of one
        // would fail.
        capture.clear();
        auto failed = compile_code(c.code);
        ASSERT_FALSE(failed);
        ASSERT_NE(failed.error().as_problem(), nullptr);
        // Read back from what the UI gets.
        auto problem =
            commons::json::read<commons::qhub::problem::ProblemDetails>(failed.error().as_problem()->json);
        ASSERT_TRUE(problem) << problem.error().message();
        EXPECT_EQ(problem->status, 500);
        EXPECT_EQ(problem->type_, "about:blank");
        // Title and detail stay empty, so the UI gets only the number, while the compiler's
        // message goes to the log.
        EXPECT_FALSE(problem->title);
        EXPECT_FALSE(problem->detail);
        EXPECT_EQ(problem->instance, commons::qhub::problem::ProblemInstance::Qulang);
        // Absent fields are written as null rather than left out, and the instance goes out as a
        // number.
        EXPECT_EQ(
            failed.error().to_json_text(),
            R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":500,"detail":null,)"
            R"("instance":4,"code":)" +
                std::to_string(c.number) + "}}");
        const auto lines = capture.entries();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Level::Error);
        EXPECT_EQ(lines[0].target, "qnly::beditor::interface");
        EXPECT_TRUE(lines[0].message.starts_with("Error compiling code: ")) << lines[0].message;
    }
}

TEST_F(LibraryEditor, CheckTrimsThenAppliesTheDefinitionCheck) {
    // Empty bounds of terminals and config are trimmed; those of state are not.
    auto stateless_bounds = room_temp();
    // Trimming leaves state bounds alone, so this one must be removed by hand for the check to
    // pass.
    stateless_bounds.state[0].min.reset();
    Capture capture;
    auto checked = check_block_descriptor(stateless_bounds);
    EXPECT_TRUE(checked) << checked.error().display();
    const auto debug = capture.messages("qnly::beditor::interface");
    ASSERT_EQ(debug.size(), 1u);
    // The logged text equals the trimmed descriptor, which shows that trimming comes before
    // logging.
    EXPECT_EQ(debug[0], "Checking block descriptor: " + debug_text(trim_block(stateless_bounds)));

    checked = check_block_descriptor(room_temp());
    ASSERT_FALSE(checked);
    // The error comes from the state's "min", the one empty bound that trimming keeps.
    EXPECT_EQ(checked.error(), commons::error::Error::other("cannot parse float from empty string"));

    auto unbound = stateless_bounds;
    unbound.io_type.reset();
    checked = check_block_descriptor(unbound);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), commons::error::Error::other("output blocks must have ioType specified"));
}

// Needs no fixture, since trimming works on its argument alone.
TEST(LibraryEditorTrim, OnlyEmptyBoundsOfTerminalsAndConfigGo) {
    const auto t = trim_block(room_temp());
    EXPECT_FALSE(t.inputs[0].variable.min);
    EXPECT_EQ(t.inputs[0].variable.max, std::optional<std::string>("10"));
    EXPECT_FALSE(t.config[0].min);
    EXPECT_FALSE(t.config[0].max);
    EXPECT_EQ(t.state[0].min, std::optional<std::string>(""));
    EXPECT_EQ(t.io_register_filters[0].register_ids, (std::vector<std::uint8_t>{5, 1, 3}));
}

}  // namespace
