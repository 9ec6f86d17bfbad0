// The development installation's block library, loaded on the road the
// application takes at start-up: every block reads, validates and compiles
// without an error line, speaks three languages, and the simulated hub's
// modules and events find their blocks and descriptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "commons/config/config.hpp"
#include "commons/descriptors/events/events.hpp"
#include "commons/library/shared_config.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hubsim/state.hpp"

namespace {

namespace fs = std::filesystem;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logger::Capture;
using commons::logger::Level;

const fs::path kLibrary = fs::path(QNLY_SOURCE_DIR) / "testkit/library/development";

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DevelopmentLibrary, EveryBlockLoadsWithoutAnErrorLine) {
    testkit::devinstall::TempDir dir("qnly-devlib");
    const std::string data = (dir.path() / "data").string();
    auto config =
        commons::config::Config::new_project_dir_from_repo(std::nullopt, [&](std::string_view name) {
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
        });
    ASSERT_TRUE(config);
    auto shared = std::make_shared<commons::config::SharedConfig>(*config);
    fs::create_directories(shared->config.resources_dir());
    fs::copy(kLibrary, shared->config.resources_dir(), fs::copy_options::recursive);
    commons::logic::repo::descriptors::LogicBlockDescriptorsRepository registry(shared);
    Capture capture(Level::Warn);
    registry.init();
    EXPECT_EQ(capture.messages(), std::vector<std::string>{});
    std::vector<commons::logic::repo::descriptors::Entry> entries;
    for (const auto& [id, entry] : registry) entries.push_back(entry);

    std::size_t blocks = 0;
    for (const auto& d : fs::directory_iterator(kLibrary / "blocks/qnly/1")) blocks += d.is_directory();
    EXPECT_EQ(entries.size(), blocks);

    auto seed = testkit::hubsim::State::from_fixture(testkit::hubsim::builtin_seed());
    ASSERT_TRUE(seed);
    std::set<std::uint32_t> inputs_for, outputs_for;
    std::set<LogicBlockType> groups;
    for (const auto& e : entries) {
        EXPECT_EQ(e.descriptor.locales.size(), 3u) << e.descriptor.name;
        for (const char* lang : {"en", "de", "pl"})
            EXPECT_TRUE(e.descriptor.locales.contains(lang)) << e.descriptor.name;
        groups.insert(e.descriptor.group);
        for (const auto& f : e.descriptor.io_register_filters)
            (e.descriptor.group == LogicBlockType::Input ? inputs_for : outputs_for).insert(f.module_id);
    }
    EXPECT_EQ(groups.size(), 3u);
    for (const auto& m : seed->modules)
        EXPECT_TRUE(inputs_for.contains(m.t)) << "no input block reads kind " << m.t;
    // Kinds with switchable registers: relays, I/O and the extension module.
    EXPECT_EQ(outputs_for, (std::set<std::uint32_t>{2, 3, 20}));
}

TEST(DevelopmentLibrary, EventsDictionariesDescribeEverySimulatedEvent) {
    auto seed = testkit::hubsim::State::from_fixture(testkit::hubsim::builtin_seed());
    ASSERT_TRUE(seed);
    // The dictionaries' own schema knows these two languages.
    for (const char* lang : {"en", "pl"}) {
        auto dict = commons::descriptors::events::EventsDictionary::try_from(
            read(kLibrary / "events" / (std::string(lang) + ".json")));
        ASSERT_TRUE(dict) << lang << ": " << dict.error().message();
        EXPECT_EQ(dict->lang, lang);
        for (const auto& event : seed->events) {
            const auto g = event.find("k")->find("g")->as_u64();
            const auto c = event.find("k")->find("c")->as_u64();
            bool described = false;
            for (const auto& group : dict->groups)
                for (const auto& e : group.events) described |= group.group == g && e.code == c;
            EXPECT_TRUE(described) << lang << " lacks group " << g << " code " << c;
        }
    }
}

}  // namespace
