// The loader on the sample library and on small trees built per test: which
// directories become blocks, their ids, texts and code, and the exact log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "commons/library/block_definitions.hpp"
#include "commons/logger/log.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorId;
using commons::descriptors::block::repo::load_block_definitions;
using commons::descriptors::block::repo::LogicBlockDefinition;
using commons::logger::Capture;
using commons::logger::Level;

constexpr std::string_view kTarget = "commons::descriptors::block::repo";

const std::string kDefinition =
    R"({"name":"Meter","group":"process","inputs":[{"abbrev":"i","id":"in","type":"NUMBER","default":"0"}],)"
    R"("outputs":[{"abbrev":"o","id":"out","type":"NUMBER","default":"0"}],"config":[],"state":[]})";
const std::string kLocale = R"({"description":"d","inputs":[],"outputs":[],"config":[],"state":[]})";

void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<std::string> ids(const std::vector<LogicBlockDefinition>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(d.descriptor.id.display_text());
    return out;
}

std::vector<std::string> error_lines(const Capture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.entries()) {
        EXPECT_EQ(e.target, kTarget);
        EXPECT_EQ(e.level, Level::Error);
        out.push_back(e.message);
    }
    return out;
}

class LibraryLoaderTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "blocks";
        fs::create_directories(root);
    }
    // A complete block with one locale file.
    void block(const fs::path& rel, std::string_view locale_name = "en.json") {
        write(root / rel / "definition.json", kDefinition);
        write(root / rel / "code.qnly", "x = 1\n");
        write(root / rel / locale_name, kLocale);
    }
    testkit::support::TempDir temp_dir{"qnly-loader"};
    fs::path dir = temp_dir.path();
    fs::path root;
};

TEST(LibraryLoader, SampleLibraryLoadsValidBlocksAndLogsTheOthers) {
    const fs::path root = testkit::library::sample_library() / "blocks";
    Capture capture;
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The script is not compiled here, so broken_code loads; latest/ is no version.
    EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"acme:adder:1", "acme:broken_code:1", "acme:constant:1",
                                                      "acme:relay:2"}));

    std::ifstream schema_file(root / "acme/1/bad_schema/definition.json");
    const std::string schema_text((std::istreambuf_iterator<char>(schema_file)), {});
    const auto schema_error = LogicBlockDescriptor::try_from(schema_text);
    ASSERT_FALSE(schema_error);
    ASSERT_TRUE(schema_error.error().message().starts_with(" at ")) << schema_error.error().message();

    const auto readme = (root / "acme/1/readme_only/README").string();
    const auto readme_error = commons::descriptors::block::locales::LogicBlockLocales::try_from(
        "Texts for this block are still to be written.\n");
    ASSERT_FALSE(readme_error);
    EXPECT_EQ(
        error_lines(capture),
        (std::vector<std::string>{
            "Failed to read block definition file: Failed to parse block definition file: " +
                schema_error.error().message(),
            "Failed to read block definition file: Failed to parse block definition file: input blocks must "
            "have ioType specified",
            "No valid locales found for block no_locales",
            "Failed to read block locale file [" + readme +
                "]: Failed to parse block locale file: " + readme_error.error().message(),
            "No valid locales found for block readme_only",
        }));

    const auto& adder = (*loaded)[0];
    EXPECT_EQ(adder.descriptor.name, "Adder");
    EXPECT_EQ(adder.code, "x = 1\ny = x + 2\n");
    ASSERT_EQ(adder.descriptor.locales.size(), 2u);
    EXPECT_EQ(adder.descriptor.locales.at("de").description, "Addiert zwei Zahlen");
    EXPECT_EQ(adder.descriptor.locales.at("en").description, "Adds two numbers");
    EXPECT_EQ((*loaded)[3].code, "x = 1\r\n");  // bytes as stored
}

TEST_F(LibraryLoaderTree, MissingRootIsAnEmptyLibraryWithoutLogs) {
    Capture capture;
    auto loaded = load_block_definitions(dir / "nowhere");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(LibraryLoaderTree, VersionDirectoryNamesAreUnsigned32BitDecimals) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"1", 1},           {"007", 7}, {"+2", 2},   {"4294967295", 4294967295u},
        {"+", {}},          {"-1", {}}, {"1.0", {}}, {"ver1", {}},
        {"4294967296", {}}, {" 3", {}}, {"3 ", {}},
    };
    for (const auto& [version, _] : cases) block(fs::path("p" + version) / version / "meter");
    Capture capture;
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(capture.entries().empty());
    for (const auto& [version, expected] : cases) {
        const auto it = std::find_if(loaded->begin(), loaded->end(), [&](const auto& d) {
            return d.descriptor.id.provider == "p" + version;
        });
        if (!expected) {
            EXPECT_EQ(it, loaded->end()) << version;
            continue;
        }
        ASSERT_NE(it, loaded->end()) << version;
        EXPECT_EQ(it->descriptor.id, (LogicBlockDescriptorId{"p" + version, "meter", *expected}));
    }
}

TEST_F(LibraryLoaderTree, IdComesFromThePathAndEqualIdsKeepNameOrder) {
    write(root / "acme/1/meter/definition.json",
          R"({"id":{"provider":"x","name":"y","version":9},)" + kDefinition.substr(1));
    write(root / "acme/1/meter/code.qnly", "one\n");
    write(root / "acme/1/meter/en.json", kLocale);
    block("acme/01/meter");
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"acme:meter:1", "acme:meter:1"}));
    EXPECT_EQ(loaded->back().code, "one\n");  // "1" sorts after "01", so it is met last
}

TEST_F(LibraryLoaderTree, IncompleteAndMisplacedDirectoriesArePassedOverSilently) {
    write(root / "acme/1/nocode/definition.json", kDefinition);
    write(root / "acme/1/nocode/en.json", kLocale);
    write(root / "acme/1/nodef/code.qnly", "x = 1\n");
    write(root / "acme/1/nodef/en.json", kLocale);
    block("acme/meter");            // depth 2: not a block directory
    block("acme/1/meter/3/inner");  // deeper, below a number: a block of its own
    write(root / "acme/1/file/definition.json", kDefinition);
    Capture capture;
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"meter:inner:3"}));
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(LibraryLoaderTree, NamesThatAreNotUtf8ArePassedOver) {
    block("acme/1/m\xff");
    block("ac\xc3\x28/1/meter");
    block("acme/1/ok");
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"acme:ok:1"}));
}

TEST_F(LibraryLoaderTree, LocaleFilesByStemLaterNameWins) {
    block("acme/1/meter");
    write(root / "acme/1/meter/en.txt",
          R"({"description":"from txt","inputs":[],"outputs":[],"config":[],"state":[]})");
    write(root / "acme/1/meter/pl.json.bak", kLocale);
    write(root / "acme/1/meter/.hidden", kLocale);
    fs::create_directories(root / "acme/1/meter/fr.json");  // a directory, not a locale file
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    const auto& locales = loaded->front().descriptor.locales;
    EXPECT_EQ(locales.size(), 3u);
    EXPECT_EQ(locales.at("en").description, "from txt");
    EXPECT_TRUE(locales.contains("pl.json"));
    EXPECT_TRUE(locales.contains(".hidden"));
}

TEST_F(LibraryLoaderTree, DefinitionLocalesSurviveAFailedLocaleFile) {
    write(root / "acme/1/meter/definition.json",
          R"({"locales":{"de":)" + kLocale + "}," + kDefinition.substr(1));
    write(root / "acme/1/meter/code.qnly", "x = 1\n");
    write(root / "acme/1/meter/README", "plain words");
    Capture capture;
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().descriptor.locales.size(), 1u);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_TRUE(capture.entries()[0].message.starts_with("Failed to read block locale file [" +
                                                         (root / "acme/1/meter/README").string() +
                                                         "]: Failed to parse block locale file: "));
}

TEST_F(LibraryLoaderTree, UnreadableFilesAreLoggedAndTheBlockPassedOver) {
    fs::create_directories(root / "a/1/def_dir/definition.json");
    write(root / "a/1/def_dir/code.qnly", "x = 1\n");
    write(root / "a/1/def_dir/en.json", kLocale);
    write(root / "a/1/bad_code/definition.json", kDefinition);
    write(root / "a/1/bad_code/code.qnly", "x = \xff\n");
    write(root / "a/1/bad_code/en.json", kLocale);
    block("a/1/bad_locale");
    write(root / "a/1/bad_locale/de.json", "{\"description\":\"\xc0\xaf\"}");
    Capture capture;
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"a:bad_locale:1"}));
    EXPECT_EQ(error_lines(capture),
              (std::vector<std::string>{
                  "Failed to read block code file: Failed to read block code file",
                  "Failed to read block locale file [" + (root / "a/1/bad_locale/de.json").string() +
                      "]: Failed to read block locale file",
                  "Failed to read block definition file: Failed to read block definition file",
              }));
}

TEST_F(LibraryLoaderTree, AnUnlistableBlockDirectoryFailsTheWholeLoad) {
    block("acme/1/first");
    block("acme/1/second");
    block("acme/1/third");
    const auto lister = [&](const fs::path& d, std::error_code& ec) {
        if (d.filename() == "second") {
            ec = std::make_error_code(std::errc::permission_denied);
            return std::vector<fs::path>{};
        }
        return commons::descriptors::block::repo::list_directory(d, ec);
    };
    auto loaded = load_block_definitions(root, lister);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), std::make_error_code(std::errc::permission_denied).message());
}

TEST_F(LibraryLoaderTree, LinksAreFollowedOnlyInsideTheRoot) {
    block("acme/1/meter");
    const fs::path outside = dir / "outside";
    write(outside / "definition.json", kDefinition);
    write(outside / "code.qnly", "x = 1\n");
    write(outside / "en.json", kLocale);
    write(outside / "de.json", kLocale);
    fs::create_directory_symlink(outside, root / "acme/1/escape");               // a block that lies outside
    fs::create_directory_symlink(root / "acme/1/meter", root / "acme/1/alias");  // a block inside: loaded
    fs::create_directory_symlink(root / "acme", root / "mirror");                // never walked through
    write(root / "acme/2/linked/code.qnly", "x = 1\n");
    write(root / "acme/2/linked/en.json", kLocale);
    fs::create_symlink(outside / "definition.json", root / "acme/2/linked/definition.json");
    fs::create_symlink(outside / "de.json", root / "acme/1/meter/de.json");
    fs::create_symlink(root / "acme/1/meter/en.json", root / "acme/1/meter/pl.json");

    Capture capture;
    auto loaded = load_block_definitions(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"acme:alias:1", "acme:meter:1"}));
    const auto& locales = loaded->back().descriptor.locales;
    EXPECT_FALSE(locales.contains("de"));
    EXPECT_TRUE(locales.contains("pl"));
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(LibraryLoaderTree, ARootThatIsALinkIsWalked) {
    block("acme/1/meter");
    fs::create_directory_symlink(root, dir / "linked_root");
    auto loaded = load_block_definitions(dir / "linked_root");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ids(*loaded), (std::vector<std::string>{"acme:meter:1"}));
}

}  // namespace
