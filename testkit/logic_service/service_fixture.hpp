// A state service over a real temporary store and a registry holding a few
// hand-made descriptors, for the service, deployment and editor tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "commons/logic/service/state/state_service.hpp"
#include "testkit/storage/failing_store.hpp"
#include "testkit/storage/temp_store.hpp"
#include "testkit/support/temp_dir.hpp"

namespace service_fixture {

namespace fs = std::filesystem;
namespace db = commons::descriptors::block;
using commons::logic::block::BlockId;
using commons::logic::block::IOPointer;
using commons::logic::block::LogicBlock;
using commons::logic::block::LogicBlockLink;
using commons::logic::block::LogicGroup;
using commons::logic::block::VirtualIOPointer;
using T = db::LogicBlockDescriptorVariableType;

inline constexpr std::string_view kHub = "hub-1";

inline db::LogicBlockDescriptorVariable var(std::string id, T kind, std::string default_value = "") {
    db::LogicBlockDescriptorVariable v;
    v.id = std::move(id);
    v.kind = kind;
    v.default_value = std::move(default_value);
    return v;
}

// The id is used for both the abbreviation and the variable, so it is copied, not moved. The
// default is "0" for either kind, Boolean included.
inline db::LogicBlockDescriptorIO io(std::string id, T kind) { return {id, var(id, kind, "0")}; }

// "acme:gate:1": inputs x (NUMBER), on (BOOLEAN); outputs n (NUMBER), b (BOOLEAN);
// config level (NUMBER "5"), plan (SCHEDULE "{}"), mode (OPERATION_MODE "auto"), label (STRING "L").
inline db::LogicBlockDescriptor gate() {
    db::LogicBlockDescriptor d;
    d.id = {"acme", "gate", 1};
    d.name = "Gate";
    d.group = db::LogicBlockType::Process;
    d.inputs = {io("x", T::Number), io("on", T::Boolean)};
    d.outputs = {io("n", T::Number), io("b", T::Boolean)};
    d.config = {var("level", T::Number, "5"), var("plan", T::Schedule, "{}"),
                var("mode", T::OperationMode, "auto"), var("label", T::String, "L")};
    return d;
}

// The group is Process whatever descriptor is named, which matches gate(); a block for another
// group needs its group set afterwards.
inline LogicBlock block(std::string id, db::LogicBlockDescriptorId descriptor,
                        std::map<std::string, std::string> config = {}) {
    LogicBlock b;
    b.id = BlockId{std::move(id)};
    b.descriptor_id = std::move(descriptor);
    b.group = db::LogicBlockType::Process;
    // Reads the id back from b, since the parameter has been moved from.
    b.name = b.id.value;
    b.config = std::move(config);
    return b;
}

inline LogicBlockLink link(std::string src, std::uint32_t out, std::string dst, std::uint32_t in) {
    LogicBlockLink l;
    l.src = {BlockId{std::move(src)}, out};
    l.dst = {BlockId{std::move(dst)}, in};
    // Derived from the stored ends, after both are filled in; src and dst themselves are
    // moved-from here.
    l.id = LogicBlockLink::derived_id(l.src, l.dst);
    return l;
}

class ServiceTest : public ::testing::Test {
  protected:
    // Builds a config whose data directory lies in the temporary directory, then puts a
    // FailingStore in front of the temporary store and builds the service over it, so that a test
    // can make storage fail beneath a working service.
    void SetUp() override {
        const fs::path data = dir / "data";
        auto c =
            commons::config::Config::new_project_dir_from_repo(std::nullopt, [data](std::string_view name) {
                // Answers for XDG_DATA_HOME alone and reports other variables as unset, so values
                // from the machine's own environment do not come in through this lookup. The path
                // is captured by value, so the lambda does not depend on the local variable.
                return name == "XDG_DATA_HOME" ? std::optional<std::string>(data.string()) : std::nullopt;
            });
        ASSERT_TRUE(c);
        config = std::make_shared<commons::config::SharedConfig>(*c);
        store = std::make_shared<testkit::storage::FailingStore>(temp.store());
        make_service(store);
    }
    // Builds the repositories and the service over `over`.
    void make_service(std::shared_ptr<commons::storage::Storage> over) {
        using namespace commons::logic::repo;
        // A test may call this again with another store. It replaces the repositories and the
        // service together, and descriptors added to the previous registry, other than gate, must
        // be added again.
        rooms = std::make_shared<rooms::SharedLogicGroupRepository>(over);
        links = std::make_shared<links::SharedLogicBlockLinkRepository>(over);
        blocks = std::make_shared<blocks::SharedLogicBlockRepository>(over);
        // The registry is built from the config, not from the store, so descriptors do not pass
        // through `over`.
        registry = std::make_shared<descriptors::SharedLogicBlockDescriptorsRepository>(config);
        // Added before init_repositories so that blocks naming acme:gate:1 have their descriptor
        // in the registry when the service starts up.
        add(gate());
        service = std::make_shared<commons::logic::service::state::LogicBlockStateService>(
            config, rooms, links, blocks, registry);
        service->init_repositories(kHub);
    }
    // Compiles the same small script for whichever descriptor is given. A failed assertion returns
    // from this helper only, so the calling test carries on unless it checks for a fatal failure
    // itself.
    void add(db::LogicBlockDescriptor d) {
        ASSERT_TRUE(registry->repository.add(std::move(d), "extern fn value() {\n  return 1\n}\n"))
            << "compile";
    }
    std::vector<std::string> keys(std::string_view kind, std::string_view hub = kHub) const {
        // Reads the temporary store directly, past the FailingStore, so it shows what was really
        // written. With the default hub and kind "k" the prefix is "qhub/hub-1/k".
        return temp.store()->get_keys("qhub/" + std::string(hub) + "/" + std::string(kind));
    }

    testkit::support::TempDir temp_dir{"qnly-service"};
    // Must stay below temp_dir, because members are initialised in declaration order and this one
    // reads its path.
    fs::path dir = temp_dir.path();
    // Declared before the store, repositories and service, so it is destroyed after these members
    // have released their pointers.
    testkit::storage::TempStore temp;
    std::shared_ptr<commons::config::SharedConfig> config;
    // Kept as its concrete type so a test can reach the failure controls; the service sees it as
    // plain Storage.
    std::shared_ptr<testkit::storage::FailingStore> store;
    std::shared_ptr<commons::logic::repo::rooms::SharedLogicGroupRepository> rooms;
    std::shared_ptr<commons::logic::repo::links::SharedLogicBlockLinkRepository> links;
    std::shared_ptr<commons::logic::repo::blocks::SharedLogicBlockRepository> blocks;
    std::shared_ptr<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository> registry;
    std::shared_ptr<commons::logic::service::state::LogicBlockStateService> service;
};

}  // namespace service_fixture
