// The registry over a copy of the sample library: load counts, compile
// failures, local entries and replacement by id.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "commons/logger/log.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::config::Config;
using commons::config::SharedConfig;
using commons::logger::Capture;
using commons::logger::Level;
using namespace commons::logic::repo::descriptors;

// Log checks look only at entries with this target, so lines logged by other modules cannot upset
// the exact counts below.
constexpr std::string_view kTarget = "commons::logic::repo::descriptors";

// Creates the parent folders first because an ofstream does not. Opening truncates, so a file
// copied there earlier is replaced, and binary mode keeps newlines as given.
void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Keeps the order of the capture, which lets tests compare by index.
std::vector<std::pair<Level, std::string>> lines(const Capture& capture) {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& e : capture.entries())
        if (e.target == kTarget) out.emplace_back(e.level, e.message);
    return out;
}

class LibraryRegistry : public ::testing::Test {
  protected:
    // The lookup answers XDG_DATA_HOME alone and reports every other name as unset, so the project
    // directories do not depend on the machine running the test. The registry is an optional
    // because it needs the config, which exists only from here on.
    void SetUp() override {
        const fs::path data = dir / "data";
        auto c = Config::new_project_dir_from_repo(std::nullopt, [data](std::string_view name) {
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(data.string()) : std::nullopt;
        });
        ASSERT_TRUE(c);
        config = std::make_shared<SharedConfig>(*c);
        registry.emplace(config);
    }
    // Has to run before init() in tests that expect library blocks, since init() is what reads the
    // folder.
    void install_sample_library() {
        fs::create_directories(config->config.resources_dir());
        fs::copy(testkit::library::sample_library(), config->config.resources_dir(),
                 fs::copy_options::recursive);
    }
    // A local blocks root holding one block.
    fs::path local_block(const std::string& provider, const std::string& name, std::string_view code) {
        // The root is the same for each call within a test, so several blocks can be gathered
        // under it and picked up by one update().
        const fs::path root = dir / "local" / "blocks";
        const fs::path block = root / provider / "1" / name;
        fs::create_directories(block);
        // Every local block starts as a copy of the adder, descriptor included, and only its
        // script is replaced. The id therefore has to come from the folders: mine/1/fresh is
        // counted as a block of its own beside acme/1/adder.
        fs::copy(testkit::library::sample_library() / "blocks/acme/1/adder", block,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        write(block / "code.qnly", code);
        return root;
    }
    static LogicBlockDescriptorId id(std::string provider, std::string name, std::uint32_t version) {
        return {std::move(provider), std::move(name), version};
    }

    // dir is initialised from temp_dir, so temp_dir must be declared first. Destruction runs the
    // other way and ends the registry and config before the directory object.
    testkit::support::TempDir temp_dir{"qnly-registry"};
    fs::path dir = temp_dir.path();
    std::shared_ptr<SharedConfig> config;
    std::optional<LogicBlockDescriptorsRepository> registry;
};

TEST_F(LibraryRegistry, InitLoadsTheLibraryAndLeavesOutScriptsThatDoNotCompile) {
    install_sample_library();
    Capture capture;
    registry->init();
    const auto log = lines(capture);
    // One count, one compile failure and three descriptors. The count of 4 includes the block that
    // fails to compile, while size() is 3 because that block is not held.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], std::make_pair(Level::Info, std::string("Loaded 4 block definitions")));
    EXPECT_EQ(log[1].first, Level::Error);
    EXPECT_TRUE(log[1].second.starts_with("Error compiling script [acme:broken_code:1]: ")) << log[1].second;
    EXPECT_NE(log[1].second.find("102"), std::string::npos) << log[1].second;
    EXPECT_EQ(log[2], std::make_pair(Level::Debug, std::string("Loading descriptor: Adder")));
    EXPECT_EQ(log[3], std::make_pair(Level::Debug, std::string("Loading descriptor: Constant")));
    EXPECT_EQ(log[4], std::make_pair(Level::Debug, std::string("Loading descriptor: Relay")));

    EXPECT_EQ(registry->size(), 3u);
    const Entry* adder = registry->find(id("acme", "adder", 1));
    ASSERT_NE(adder, nullptr);
    EXPECT_FALSE(adder->local);
    EXPECT_EQ(adder->script.source, "x = 1\ny = x + 2\n");
    EXPECT_FALSE(adder->script.image.empty());
    EXPECT_EQ(adder->descriptor.id, id("acme", "adder", 1));
    EXPECT_EQ(registry->find(id("acme", "broken_code", 1)), nullptr);
}

// The resources folder is not filled here; init() still reports its count and leaves an empty
// registry.
TEST_F(LibraryRegistry, InitWithoutLibraryCountsZero) {
    Capture capture;
    registry->init();
    EXPECT_EQ(lines(capture),
              (std::vector<std::pair<Level, std::string>>{{Level::Info, "Loaded 0 block definitions"}}));
    EXPECT_EQ(registry->size(), 0u);
}

TEST_F(LibraryRegistry, UpdateAddsLocalEntriesThatReplaceLibraryOnes) {
    install_sample_library();
    registry->init();
    const fs::path root = local_block("acme", "adder", "x = 5\n");
    // The returned root is dropped because it equals the one from the call before.
    local_block("mine", "fresh", "x = 6\n");
    // Capturing starts after init(), so only the lines of update() are compared.
    Capture capture;
    registry->update(root);
    EXPECT_EQ(lines(capture),
              (std::vector<std::pair<Level, std::string>>{{Level::Info, "Loaded 2 block definitions"}}));
    // Three library entries plus mine:fresh make 4; the local adder takes the place of the library
    // one and adds nothing.
    EXPECT_EQ(registry->size(), 4u);
    const Entry* adder = registry->find(id("acme", "adder", 1));
    ASSERT_NE(adder, nullptr);
    EXPECT_TRUE(adder->local);
    EXPECT_EQ(adder->script.source, "x = 5\n");
    EXPECT_FALSE(registry->find(id("acme", "constant", 1))->local);
}

// Adds the same id three times: first new, then replacing, then with a failing script. No library
// is installed, so size() counts the added entry alone.
TEST_F(LibraryRegistry, AddReplacesByIdAndKeepsTheOldEntryWhenTheScriptFails) {
    auto descriptor = registry->get(id("x", "y", 1));
    EXPECT_FALSE(descriptor);
    commons::descriptors::block::LogicBlockDescriptor d;
    d.id = id("acme", "meter", 2);
    d.name = "Meter";
    ASSERT_TRUE(registry->add(d, "x = 1\n"));
    d.name = "Meter two";
    ASSERT_TRUE(registry->add(d, "x = 2\n"));
    EXPECT_EQ(registry->size(), 1u);
    EXPECT_EQ(registry->find(d.id)->descriptor.name, "Meter two");
    // An entry put in through add() counts as local, just like one read by update().
    EXPECT_TRUE(registry->find(d.id)->local);

    Capture capture;
    d.name = "Broken";
    // The script reads x without ever assigning it, which makes it fail to compile.
    auto added = registry->add(d, "y = x\n");
    ASSERT_FALSE(added);
    // The returned error names only the script; the compiler's detail follows the colon in the log
    // line.
    EXPECT_EQ(added.error().message(), "Error compiling script [acme:meter:2]");
    const auto log = lines(capture);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].second.starts_with("Error compiling script [acme:meter:2]: "));
    // Name and source are both checked, since a half-done replacement could change one and keep
    // the other.
    EXPECT_EQ(registry->find(d.id)->descriptor.name, "Meter two");
    EXPECT_EQ(registry->find(d.id)->script.source, "x = 2\n");
}

TEST_F(LibraryRegistry, InitDropsLocalAndAddedEntries) {
    install_sample_library();
    registry->init();
    registry->update(local_block("mine", "fresh", "x = 6\n"));
    commons::descriptors::block::LogicBlockDescriptor d;
    d.id = id("acme", "added", 1);
    ASSERT_TRUE(registry->add(d, "x = 1\n"));
    // The second init() starts over from the library: 3 loaded, 1 local and 1 added entry go back
    // to 3.
    registry->init();
    EXPECT_EQ(registry->size(), 3u);
    for (const auto& [key, entry] : *registry) EXPECT_FALSE(entry.local) << key.display_text();
}

TEST_F(LibraryRegistry, LookupsMatchIdsExactlyAndGetCopies) {
    install_sample_library();
    registry->init();
    // Provider and name are compared with case, and a version must be equal: asking for 2 does not
    // fall back to 1.
    EXPECT_EQ(registry->find(id("acme", "Adder", 1)), nullptr);
    EXPECT_FALSE(registry->get(id("acme", "Adder", 1)));
    EXPECT_FALSE(registry->get(id("Acme", "adder", 1)));
    EXPECT_FALSE(registry->get(id("acme", "adder", 2)));

    auto copy = registry->get(id("acme", "adder", 1));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->first, registry->find(id("acme", "adder", 1))->descriptor);
    EXPECT_EQ(copy->second, registry->find(id("acme", "adder", 1))->script);
    // Changes the pair from get() and then looks the entry up again, to show that the caller's
    // copy shares nothing with the registry.
    copy->first.name = "changed";
    copy->second.image.clear();
    EXPECT_EQ(registry->find(id("acme", "adder", 1))->descriptor.name, "Adder");
    EXPECT_FALSE(registry->find(id("acme", "adder", 1))->script.image.empty());
}

}  // namespace

namespace {

TEST_F(LibraryRegistry, OfTwoEqualIdsTheOneMetLaterStays) {
    const fs::path blocks = config->config.resources_dir() / "blocks";
    // The folders 01 and 1 both read as version 1, so two definitions share the id acme:meter:1.
    // The expected source is that of folder 1, which makes it the one met later.
    for (const auto& [version, code] :
         {std::pair<std::string, std::string>{"01", "x = 1\n"}, {"1", "x = 2\n"}}) {
        const fs::path block = blocks / "acme" / version / "meter";
        fs::create_directories(block);
        fs::copy(testkit::library::sample_library() / "blocks/acme/1/adder", block,
                 fs::copy_options::recursive);
        write(block / "code.qnly", code);
    }
    Capture capture;
    registry->init();
    // Only the first line is compared, as init() also logs the descriptors it loads.
    EXPECT_EQ(lines(capture).front(), std::make_pair(Level::Info, std::string("Loaded 2 block definitions")));
    ASSERT_EQ(registry->size(), 1u);
    EXPECT_EQ(registry->find(id("acme", "meter", 1))->script.source, "x = 2\n");
}

}  // namespace
