// The development installation's block library, loaded on the road the
// application takes at start-up: every block reads, validates and compiles
// without an error line, speaks three languages, and the simulated hub's
// modules and events find their blocks and descriptions; every register a
// block offers is one the hub holds and the page can bind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "commons/config/config.hpp"
#include "commons/descriptors/events/events.hpp"
#include "commons/json/record.hpp"
#include "commons/library/shared_config.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/logic/repo/descriptors/descriptors_repository.hpp"
#include "desktop/modules/descriptors/module_descriptors.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hubsim/state.hpp"

namespace {

namespace fs = std::filesystem;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logger::Capture;
using commons::logger::Level;

const fs::path kLibrary = fs::path(QNLY_SOURCE_DIR) / "testkit/library/development";

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using Registry = commons::logic::repo::descriptors::LogicBlockDescriptorsRepository;

// The library as an installation's resources, read by the block registry.
class InstalledLibrary {
  public:
    InstalledLibrary() : dir_("qnly-devlib") {}

    // Copies the library in and reads it; the log lines at warning and above
    // that reading wrote go to `warnings`.
    std::unique_ptr<Registry> load(std::vector<std::string>& warnings) {
        const std::string data = (dir_.path() / "data").string();
        auto config =
            commons::config::Config::new_project_dir_from_repo(std::nullopt, [&](std::string_view name) {
                return name == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
            });
        if (!config) return nullptr;
        auto shared = std::make_shared<commons::config::SharedConfig>(*config);
        fs::create_directories(shared->config.resources_dir());
        fs::copy(kLibrary, shared->config.resources_dir(), fs::copy_options::recursive);
        auto registry = std::make_unique<Registry>(shared);
        Capture capture(Level::Warn);
        registry->init();
        warnings = capture.messages();
        return registry;
    }

  private:
    testkit::support::TempDir dir_;
};

TEST(DevelopmentLibrary, EveryBlockLoadsWithoutAnErrorLine) {
    InstalledLibrary library;
    std::vector<std::string> warnings;
    auto registry = library.load(warnings);
    ASSERT_TRUE(registry);
    EXPECT_EQ(warnings, std::vector<std::string>{});
    std::vector<commons::logic::repo::descriptors::Entry> entries;
    for (const auto& [id, entry] : *registry) entries.push_back(entry);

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

// The hub's deployed logic is what a restore brings back: every block must be
// of a library type (else it shows without ports), fit that type, and the
// links must join ports that exist and carry the same kind of value.
TEST(DevelopmentLibrary, SeededLogicUsesLibraryBlocksThatFitTheirTypes) {
    InstalledLibrary library;
    std::vector<std::string> warnings;
    auto registry = library.load(warnings);
    ASSERT_TRUE(registry);
    auto seed = testkit::hubsim::State::from_fixture(testkit::hubsim::builtin_seed());
    ASSERT_TRUE(seed);
    auto logic = commons::json::read_text<commons::logic::block::LogicConfig>(seed->logic);
    ASSERT_TRUE(logic) << logic.error().message();
    ASSERT_FALSE(logic->blocks.empty());

    std::map<commons::logic::block::BlockId, const commons::descriptors::block::LogicBlockDescriptor*>
        type_of;
    for (const auto& block : logic->blocks) {
        const auto* entry = registry->find(block.descriptor_id);
        ASSERT_NE(entry, nullptr) << block.name << " names a type the library lacks";
        const auto& d = entry->descriptor;
        type_of[block.id] = &d;
        EXPECT_EQ(block.group, d.group) << block.name;
        EXPECT_EQ(block.io_type, d.io_type) << block.name;
        for (const auto& [key, value] : block.config)
            EXPECT_TRUE(std::ranges::any_of(d.config, [&](const auto& v) { return v.id == key; }))
                << block.name << " sets " << key << ", which its type does not have";
        if (!block.io_register) continue;
        // Register 0 reads as unset on the page, so a bound block uses another.
        ASSERT_TRUE(block.io_register->type && block.io_register->register_) << block.name;
        EXPECT_NE(*block.io_register->register_, 0) << block.name;
        EXPECT_TRUE(std::ranges::any_of(d.io_register_filters,
                                        [&](const auto& f) {
                                            return f.module_id == *block.io_register->type &&
                                                   std::ranges::find(f.register_ids,
                                                                     *block.io_register->register_) !=
                                                       f.register_ids.end();
                                        }))
            << block.name << " is bound to a register its type does not offer";
        EXPECT_TRUE(
            std::ranges::any_of(seed->modules, [&](const auto& m) { return m.i == block.io_register->id; }))
            << block.name << " is bound to a module the hub lacks";
    }
    ASSERT_FALSE(logic->links.empty());
    // A link without an id takes the one shared default, and a restore keeps one of those.
    std::set<std::string> link_ids;
    for (const auto& link : logic->links) {
        EXPECT_NE(link.id, commons::logic::block::default_logic_block_link_id());
        EXPECT_TRUE(link_ids.insert(link.id).second) << "two links share the id " << link.id;
    }
    for (const auto& link : logic->links) {
        ASSERT_TRUE(type_of.contains(link.src.block_id) && type_of.contains(link.dst.block_id));
        const auto& outputs = type_of[link.src.block_id]->outputs;
        const auto& inputs = type_of[link.dst.block_id]->inputs;
        // Channels count from 1.
        ASSERT_GE(link.src.channel_id, 1u);
        ASSERT_GE(link.dst.channel_id, 1u);
        ASSERT_LE(link.src.channel_id, outputs.size());
        ASSERT_LE(link.dst.channel_id, inputs.size());
        EXPECT_EQ(outputs[link.src.channel_id - 1].variable.kind,
                  inputs[link.dst.channel_id - 1].variable.kind);
    }
}

// The kind's flat register descriptor, or none for a kind without a table (the extension).
std::optional<std::map<std::int64_t, qnly::modules::descriptors::ModuleVariableDescriptorMetadata>>
described_registers(std::uint32_t kind) {
    for (const auto& grouped : *qnly::modules::descriptors::MODULE_DESCRIPTORS) {
        if (static_cast<std::uint32_t>(grouped.kind) != kind) continue;
        std::map<std::int64_t, qnly::modules::descriptors::ModuleVariableDescriptorMetadata> out;
        for (auto& r : grouped.flatten().registers) out.emplace(r.index, std::move(r.metadata));
        return out;
    }
    return std::nullopt;
}

// A newcomer may choose any register a block offers: the page takes register 0
// for none, the kind's table must say how to show it (the status lights 0 to 2
// of every described kind are no value to bind), an output must be allowed to
// write it, and the hub must hold a value for it.
TEST(DevelopmentLibrary, EveryOfferedRegisterIsDescribedHeldAndBindable) {
    using qnly::modules::descriptors::AccessMode;
    InstalledLibrary library;
    std::vector<std::string> warnings;
    auto registry = library.load(warnings);
    ASSERT_TRUE(registry);
    auto seed = testkit::hubsim::State::from_fixture(testkit::hubsim::builtin_seed());
    ASSERT_TRUE(seed);

    std::size_t offered = 0;
    for (const auto& [id, entry] : *registry) {
        const auto& d = entry.descriptor;
        if (d.io_type != LogicBlockIOType::Register) continue;
        EXPECT_FALSE(d.io_register_filters.empty()) << d.name;
        for (const auto& f : d.io_register_filters) {
            EXPECT_FALSE(f.register_ids.empty()) << d.name << " kind " << f.module_id;
            const auto described = described_registers(f.module_id);
            const auto held =
                std::ranges::find_if(seed->modules, [&](const auto& m) { return m.t == f.module_id; });
            ASSERT_NE(held, seed->modules.end())
                << d.name << ": the hub has no module of kind " << f.module_id;
            for (const std::uint32_t r : f.register_ids) {
                ++offered;
                const std::string what = fmt::format("{} kind {} register {}", d.name, f.module_id, r);
                EXPECT_NE(r, 0u) << what;
                if (described) {
                    ASSERT_TRUE(described->contains(r)) << what << " is not in the kind's table";
                    EXPECT_GT(r, 2u) << what << " is a status light";
                    const auto& access = described->at(r).access_mode;
                    if (d.group == LogicBlockType::Output) {
                        EXPECT_NE(std::ranges::find(access, AccessMode::Write), access.end()) << what;
                    }
                }
                const auto value = std::ranges::find_if(held->r, [&](const auto& x) { return x.i == r; });
                EXPECT_TRUE(value != held->r.end() && value->v) << what << " has no value on the hub";
            }
        }
    }
    EXPECT_GT(offered, 0u);
}

// What the hub reports reads as its kind's table says: no register the table
// lacks, a Bool only 0 or 1, and every register name on a register it holds.
TEST(DevelopmentLibrary, SeededRegistersFitTheirKindsTable) {
    using qnly::modules::descriptors::ValueFormat;
    auto seed = testkit::hubsim::State::from_fixture(testkit::hubsim::builtin_seed());
    ASSERT_TRUE(seed);
    for (const auto& m : seed->modules) {
        for (const auto& alias : m.ra.value_or(std::vector<commons::qhub::mbed::module::MbedRegistryAlias>{}))
            EXPECT_TRUE(std::ranges::any_of(m.r, [&](const auto& x) { return x.i == alias.i; }))
                << m.i << " names register " << alias.i << ", which it does not hold";
        const auto described = described_registers(m.t);
        if (!described) continue;
        for (const auto& r : m.r) {
            ASSERT_TRUE(described->contains(r.i))
                << m.i << " holds register " << r.i << ", which its kind lacks";
            ASSERT_TRUE(r.v) << m.i << " register " << r.i;
            if (described->at(r.i).format == ValueFormat::Bool) {
                EXPECT_TRUE(*r.v == 0 || *r.v == 1) << m.i << " register " << r.i << " = " << *r.v;
            }
        }
    }
}

TEST(DevelopmentLibrary, EventsDictionariesDescribeEverySimulatedEvent) {
    auto seed = testkit::hubsim::State::from_fixture(testkit::hubsim::builtin_seed());
    ASSERT_TRUE(seed);
    // The dictionaries' own schema knows these two languages.
    for (const char* lang : {"en", "pl"}) {
        auto dict = commons::descriptors::events::EventsDictionary::try_from(
            read_text(kLibrary / "events" / (std::string(lang) + ".json")));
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
