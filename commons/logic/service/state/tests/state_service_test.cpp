// The state service over a real store: the link check, configuration
// defaults, block deletion, and clear/reset, each all or nothing.
#include <set>

#include <gmock/gmock.h>

#include "commons/logger/log.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/logic_service/service_fixture.hpp"

namespace {

using namespace service_fixture;

// Adds nothing to the shared fixture; it gives these tests their own suite name.
class StateService : public ServiceTest {};

// The gate descriptor has matching kinds on output 1 and input 1 and on output 2 and input 2,
// different kinds on output 1 and input 2, and no third terminal on either side. The cases use
// this to reach each error of check_link.
TEST_F(StateService, CheckLinkAnswersTheFirstFailingStep) {
    ASSERT_TRUE(service->create_block(kHub, block("a", gate().id)));
    ASSERT_TRUE(service->create_block(kHub, block("b", gate().id)));
    // This block exists but its descriptor is not in the registry. Its descriptor id is found, so
    // the check gets past "no descriptor found" and fails at the terminal lookup instead.
    ASSERT_TRUE(service->create_block(kHub, block("u", {"acme", "unknown", 1})));
    struct Case {
        VirtualIOPointer src, dst;
        std::string error;  // empty: the link fits
    };
    // For example, a:1 to b:2 passes both block lookups and both terminal lookups and fails only
    // when the kinds are compared, while a:3 already fails at the source terminal.
    const Case cases[] = {
        {{BlockId{"a"}, 1}, {BlockId{"b"}, 1}, ""},
        {{BlockId{"a"}, 2}, {BlockId{"b"}, 2}, ""},
        {{BlockId{"a"}, 0}, {BlockId{"b"}, 1}, "no source type found"},
        {{BlockId{"a"}, 3}, {BlockId{"b"}, 1}, "no source type found"},
        {{BlockId{"a"}, 1}, {BlockId{"b"}, 3}, "no destination type found"},
        {{BlockId{"a"}, 1}, {BlockId{"b"}, 0}, "no destination type found"},
        {{BlockId{"a"}, 1}, {BlockId{"b"}, 2}, "link terminals type mismatch"},
        {{BlockId{"missing"}, 1}, {BlockId{"b"}, 1}, "no descriptor found"},
        {{BlockId{"a"}, 1}, {BlockId{"missing"}, 1}, "no descriptor found"},
        // Both ends unknown: the source is named first.
        {{BlockId{"missing"}, 0}, {BlockId{"missing"}, 9}, "no descriptor found"},
        {{BlockId{"u"}, 1}, {BlockId{"b"}, 1}, "no source type found"},
        {{BlockId{"a"}, 1}, {BlockId{"u"}, 1}, "no destination type found"},
    };
    for (const auto& c : cases) {
        const auto r = service->check_link(c.src, c.dst);
        // Success is mapped to an empty string, so one comparison covers both the fitting links
        // and the exact message of the refused ones.
        EXPECT_EQ(r ? std::string() : r.error().message(), c.error)
            << c.src.block_id.value << ":" << c.src.channel_id << " -> " << c.dst.block_id.value << ":"
            << c.dst.channel_id;
    }
}

// Each case saves under the same id "b", so every block replaces the one before and only the last
// case's block is left at the end.
TEST_F(StateService, CreateBlockFillsOnlyEmptyEntriesOfKnownVariables) {
    struct Case {
        std::string name;
        db::LogicBlockDescriptorId descriptor;
        std::map<std::string, std::string> given, stored;
    };
    // The gate's "level" has the default "5", which only an empty "level" entry takes. The last
    // case must stay last, as the check after the loop expects its stored value.
    const Case cases[] = {
        {"default", gate().id, {{"level", ""}}, {{"level", "5"}}},
        {"schedule stays empty", gate().id, {{"plan", ""}}, {{"plan", ""}}},
        {"operation mode stays empty", gate().id, {{"mode", ""}}, {{"mode", ""}}},
        {"set value kept", gate().id, {{"level", "7"}, {"label", "x"}}, {{"level", "7"}, {"label", "x"}}},
        {"unknown key stays empty", gate().id, {{"other", ""}}, {{"other", ""}}},
        {"no entry added", gate().id, {}, {}},
        {"unknown descriptor unchanged", {"acme", "unknown", 1}, {{"level", ""}}, {{"level", ""}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service->create_block(kHub, block("b", c.descriptor, c.given))) << c.name;
        // Needed to read the repository directly. It ends with each round, which matters because
        // the next create_block takes the same lock for writing.
        std::shared_lock lock(blocks->lock);
        const auto held = blocks->repository.get(BlockId{"b"});
        ASSERT_TRUE(held) << c.name;
        EXPECT_EQ(held->config, c.stored) << c.name;
    }
    // What memory holds is what the store holds.
    service->init_repositories(kHub);
    // After the reload the only block is the one from the last case, whose unknown descriptor left
    // "level" empty.
    EXPECT_EQ(service->get_blocks(kHub).at(0).config, (std::map<std::string, std::string>{{"level", ""}}));
}

// The answer has two layers: the outer result tells whether the save worked, the inner optional
// whether a block with that id was there before.
TEST_F(StateService, UpdateBlockAnswersThePreviousBlock) {
    auto first = service->update_block(kHub, block("b", gate().id, {{"level", "1"}}));
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    // The empty "level" is filled with "5" on the way in, so the old block answers "1" while the
    // held one reads "5".
    auto second = service->update_block(kHub, block("b", gate().id, {{"level", ""}}));
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->config.at("level"), "1");
    EXPECT_EQ(service->get_blocks(kHub).at(0).config.at("level"), "5");
}

// Three blocks in a chain, a to b to c. Deleting a must take the first link only and leave b, c
// and the link between them, in memory and in the store.
TEST_F(StateService, DeleteBlockTakesItsLinksFirst) {
    ASSERT_TRUE(service->create_block(kHub, block("a", gate().id)));
    ASSERT_TRUE(service->create_block(kHub, block("b", gate().id)));
    ASSERT_TRUE(service->create_block(kHub, block("c", gate().id)));
    ASSERT_TRUE(service->create_link(kHub, link("a", 1, "b", 1)));
    ASSERT_TRUE(service->create_link(kHub, link("b", 1, "c", 1)));
    const auto removed = service->delete_block(kHub, BlockId{"a"});
    ASSERT_TRUE(removed && *removed);
    EXPECT_EQ((*removed)->id.value, "a");
    ASSERT_EQ(service->get_block_links(kHub).size(), 1u);
    EXPECT_EQ(service->get_block_links(kHub)[0], link("b", 1, "c", 1));
    EXPECT_EQ(keys("logic/links/").size(), 1u);
    EXPECT_EQ(keys("logic/blocks/").size(), 2u);
}

TEST_F(StateService, ClearOnAHubWithoutRoomsLeavesNoRecordAtAll) {
    ASSERT_TRUE(service->create_block(kHub, block("a", gate().id)));
    ASSERT_TRUE(service->create_block(kHub, block("b", gate().id)));
    ASSERT_TRUE(service->create_link(kHub, link("a", 1, "b", 1)));
    // A dangling link whose ends are not held: only the last step finds it.
    ASSERT_TRUE(service->create_link(kHub, link("x", 1, "y", 1)));
    // Records that did not read at load time go too.
    ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/blocks/bad", "{"));
    ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/links/bad", "[1]"));
    ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/rooms/bad", "nope"));
    // Another hub's records stay.
    ASSERT_TRUE(temp.store()->set("qhub/hub-2/logic/blocks/keep", "{"));
    // Loads again from the store, so the broken records written above are met and passed over
    // before clear has to remove them.
    service->init_repositories(kHub);
    // The one key is the broken room: loading neither drops it nor adds a default room. Without
    // this check the empty listing after the clear could pass for the wrong reason.
    ASSERT_TRUE(keys("logic/rooms/").size() == 1u);

    // No rooms are given, so the default empty list applies and the hub ends without any room
    // record.
    ASSERT_TRUE(service->clear(kHub));
    EXPECT_TRUE(keys("logic/rooms/").empty());
    EXPECT_TRUE(keys("logic/blocks/").empty());
    EXPECT_TRUE(keys("logic/links/").empty());
    EXPECT_TRUE(service->get_blocks(kHub).empty());
    EXPECT_TRUE(service->get_block_links(kHub).empty());
    // Even a record of another hub that does not read stays, because the replacement is planned
    // for one hub id.
    EXPECT_EQ(keys("logic/blocks/", "hub-2").size(), 1u);
}

// Runs the same clear twice over the same records, first on a store that refuses it and then on
// one that accepts it.
TEST_F(StateService, ClearKeepsTheGivenRoomsOnlyAndAFailingOneChangesNothing) {
    LogicGroup before;
    before.id = BlockId{"r0"};
    before.name = "Hall";
    before.blocks = {{BlockId{"a"}, 1, 2}};
    ASSERT_TRUE(service->create_group(kHub, before));
    ASSERT_TRUE(service->create_block(kHub, block("a", gate().id)));
    ASSERT_TRUE(service->create_link(kHub, link("a", 1, "a", 2)));
    LogicGroup kept;
    kept.id = BlockId{"r1"};
    kept.name = "Group #0";

    // The failing store wraps the same temp store, so the new service starts from the records made
    // above and a refused change can be looked for in them.
    make_service(std::make_shared<testkit::storage::FailingStore>(temp.store(), 0));
    const auto refused = service->clear(kHub, {kept});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "disk I/O error (injected)");
    // The old room is still the only one. Had the rooms been written on their own, r1 would show
    // here.
    EXPECT_EQ(keys("logic/rooms/"), std::vector<std::string>{"qhub/hub-1/logic/rooms/r0"});
    EXPECT_EQ(keys("logic/blocks/").size(), 1u);
    EXPECT_EQ(keys("logic/links/").size(), 1u);
    // Memory must not run ahead of the store: replace_held returns on the failed apply before any
    // repository adopts the new records.
    EXPECT_EQ(service->get_blocks(kHub).size(), 1u);
    EXPECT_EQ(service->get_block_links(kHub).size(), 1u);

    // Back on the plain store the same call succeeds, which shows that the refusal came from the
    // store and not from the arguments.
    make_service(temp.store());
    ASSERT_TRUE(service->clear(kHub, {kept}));
    const auto rooms_now = service->get_groups(kHub);
    ASSERT_TRUE(rooms_now);
    // Room r0 is gone and r1 is the whole list; the listing adds no default room when one is
    // there.
    EXPECT_EQ(*rooms_now, std::vector<LogicGroup>{kept});
    EXPECT_TRUE(keys("logic/blocks/").empty());
    EXPECT_TRUE(keys("logic/links/").empty());
    EXPECT_TRUE(service->get_blocks(kHub).empty());
    EXPECT_TRUE(service->get_block_links(kHub).empty());
}

TEST_F(StateService, ResetReplacesEveryRecordOfTheHubAndNoOther) {
    ASSERT_TRUE(service->create_block(kHub, block("old", gate().id)));
    ASSERT_TRUE(service->create_link(kHub, link("old", 1, "old", 1)));
    // One broken record in each hub: the reset must remove the first and leave the second.
    ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/blocks/bad", "{"));
    ASSERT_TRUE(temp.store()->set("qhub/hub-2/logic/blocks/keep", "{"));
    service->init_repositories(kHub);

    commons::logic::block::LogicConfig next;
    LogicGroup room;
    room.id = BlockId{"r1"};
    room.name = "Kitchen";
    next.groups = {room};
    // b1 comes with an empty "level" to show that reset fills in defaults just as create_block
    // does.
    next.blocks = {block("b1", gate().id, {{"level", ""}}), block("b2", gate().id)};
    next.links = {link("b1", 1, "b2", 1)};
    ASSERT_TRUE(service->reset(kHub, next));

    EXPECT_EQ(keys("logic/rooms/"), std::vector<std::string>{"qhub/hub-1/logic/rooms/r1"});
    EXPECT_THAT(keys("logic/blocks/"),
                ::testing::UnorderedElementsAre("qhub/hub-1/logic/blocks/b1", "qhub/hub-1/logic/blocks/b2"));
    EXPECT_EQ(keys("logic/links/").size(), 1u);
    EXPECT_EQ(keys("logic/blocks/", "hub-2").size(), 1u);
    // The broken record noted at load time must be forgotten along with its key, or the repository
    // would go on reporting a record that no longer exists.
    EXPECT_TRUE(blocks->repository.skipped_keys().empty());
    ASSERT_EQ(service->get_block_links(kHub).size(), 1u);
    // Memory holds what the store holds, defaults filled in.
    const auto held = service->get_blocks(kHub);
    service->init_repositories(kHub);
    EXPECT_THAT(service->get_blocks(kHub), ::testing::UnorderedElementsAreArray(held));
    EXPECT_EQ(blocks->repository.get(BlockId{"b1"})->config.at("level"), "5");
}

TEST_F(StateService, ResetKeepsEveryLinkReadWithoutAnIdUnderItsDerivedId) {
    commons::logic::block::LogicConfig next;
    next.blocks = {block("a", gate().id), block("b", gate().id), block("c", gate().id)};
    // The links are parsed from text without an "id", so both come out with the same default id,
    // which is the case reset has to handle.
    const auto read = commons::logic::block::from_text<commons::logic::block::LogicConfig>(
        R"({"groups":[],"blocks":[],"links":[{"src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":1}},)"
        R"({"src":{"blockId":"b","channelId":2},"dst":{"blockId":"c","channelId":2}}]})");
    ASSERT_TRUE(read) << read.error().message();
    next.links = read->links;
    ASSERT_TRUE(service->reset(kHub, next));

    // Computed from the same ends that reset uses. The ids must therefore be repeatable, not
    // random.
    const std::vector<std::string> expected = {
        LogicBlockLink::derived_id(next.links[0].src, next.links[0].dst),
        LogicBlockLink::derived_id(next.links[1].src, next.links[1].dst)};
    std::vector<std::string> held;
    for (const auto& l : service->get_block_links(kHub)) held.push_back(l.id);
    EXPECT_THAT(held, ::testing::UnorderedElementsAreArray(expected));
    // Two keys show that neither link overwrote the other. Under the shared default id only the
    // last one would be left.
    EXPECT_EQ(keys("logic/links/").size(), 2u);
    service->init_repositories(kHub);
    EXPECT_EQ(service->get_block_links(kHub).size(), 2u);
}

// The counterpart for reset of the failing clear: the new configuration has another block and no
// rooms, so a partial write would show as a missing r0 or a stray b1.
TEST_F(StateService, FailingResetLeavesThePreviousLogicInStoreAndMemory) {
    LogicGroup before;
    before.id = BlockId{"r0"};
    before.name = "Hall";
    ASSERT_TRUE(service->create_group(kHub, before));
    ASSERT_TRUE(service->create_block(kHub, block("b0", gate().id)));
    ASSERT_TRUE(service->create_link(kHub, link("b0", 1, "b0", 1)));
    make_service(std::make_shared<testkit::storage::FailingStore>(temp.store(), 0));

    commons::logic::block::LogicConfig next;
    next.blocks = {block("b1", gate().id)};
    const auto r = service->reset(kHub, next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "disk I/O error (injected)");
    // The store still has the old room, block and link; the checks after these make the same point
    // for memory.
    EXPECT_EQ(keys("logic/rooms/"), std::vector<std::string>{"qhub/hub-1/logic/rooms/r0"});
    EXPECT_EQ(keys("logic/blocks/"), std::vector<std::string>{"qhub/hub-1/logic/blocks/b0"});
    EXPECT_EQ(keys("logic/links/").size(), 1u);
    ASSERT_EQ(service->get_blocks(kHub).size(), 1u);
    EXPECT_EQ(service->get_blocks(kHub)[0].id.value, "b0");
    EXPECT_EQ(service->get_block_links(kHub).size(), 1u);
}

TEST_F(StateService, ResetWithoutRoomsLeavesNoRoomUntilTheNextListing) {
    ASSERT_TRUE(service->reset(kHub, {}));
    // Has to come before get_groups, since the listing is what brings the default room into being.
    EXPECT_TRUE(keys("logic/rooms/").empty());
    const auto rooms_now = service->get_groups(kHub);
    ASSERT_TRUE(rooms_now);
    ASSERT_EQ(rooms_now->size(), 1u);
    EXPECT_EQ((*rooms_now)[0].name, "Group #0");
}

TEST_F(StateService, RemembersTheHubOfTheLastInit) {
    // No load is done in this test: the fixture has already loaded hub-1.
    EXPECT_EQ(service->hub_id(), std::optional<std::string>("hub-1"));
    service->init_repositories("hub-2");
    EXPECT_EQ(service->hub_id(), std::optional<std::string>("hub-2"));
}

// The registry holds the gate alone, and its entry must come back whole: descriptor, script source
// and the local mark.
TEST_F(StateService, DescriptorsWithOwnerCopyTheRegistry) {
    const auto entries = service->get_descriptors_with_owner();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].descriptor, gate());
    EXPECT_EQ(entries[0].script.source, "extern fn value() {\n  return 1\n}\n");
    EXPECT_TRUE(entries[0].local);
}

}  // namespace

namespace {

using namespace service_fixture;

// Tests for pull_config and load_config, which need a service with its own library source.
class StatePull : public ServiceTest {
  protected:
    // A service whose library comes from `url`; the registry is the fixture's.
    std::unique_ptr<commons::logic::service::state::LogicBlockStateService> pulling_from(
        const std::string& url) {
        const fs::path data = dir / "pull";
        // The lookup answers for XDG_DATA_HOME alone and says that every other variable is unset,
        // so the project directory does not depend on the environment of the machine running the
        // test. The path is captured by value, so the lambda holds no reference to a local.
        auto c = commons::config::Config::new_project_dir_from_repo(url, [data](std::string_view name) {
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(data.string()) : std::nullopt;
        });
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one. The failure is noted here and the null pointer lets the caller's ASSERT_TRUE end
        // the test.
        EXPECT_TRUE(c);
        if (!c) return nullptr;
        // The registry and the service share this one configuration, so a reload reads from the
        // place the pull has filled.
        pull_config = std::make_shared<commons::config::SharedConfig>(*c);
        registry = std::make_shared<commons::logic::repo::descriptors::SharedLogicBlockDescriptorsRepository>(
            pull_config);
        // Must follow the new registry above, so that the gate lands in the one the returned
        // service uses.
        add(gate());
        return std::make_unique<commons::logic::service::state::LogicBlockStateService>(
            pull_config, rooms, links, blocks, registry);
    }
    std::shared_ptr<commons::config::SharedConfig> pull_config;
};

TEST_F(StatePull, PullThenLoadReplacesTheRegistryByTheLibrary) {
    auto repo = testkit::library::BareRepo::create(dir / "library.git");
    ASSERT_TRUE(repo) << repo.error().message();
    ASSERT_TRUE(
        repo->commit("develop", testkit::library::snapshot(testkit::library::sample_library()), "library"));
    // HEAD names the branch that a plain clone checks out, so it has to point at the one just
    // committed.
    ASSERT_TRUE(repo->set_head("develop"));
    auto pulling = pulling_from(repo->url());
    ASSERT_TRUE(pulling);
    const auto r = pulling->pull_config();
    ASSERT_TRUE(r) << r.error().message();
    // The pull alone changes only the clone; the registry takes in the new library at this call.
    pulling->load_config();
    std::set<std::string> names;
    for (const auto& entry : pulling->get_descriptors_with_owner())
        names.insert(entry.descriptor.id.display_text());
    EXPECT_TRUE(names.contains("acme:adder:1"));
    // The gate was added to the registry by hand and is not in the sample library, so it
    // disappears with the reload.
    EXPECT_FALSE(names.contains("acme:gate:1"));  // a reload empties the registry first
}

TEST_F(StatePull, AFailedRefreshIsLoggedAndReturnedAndKeepsTheRegistry) {
    // Nothing is ever created at this path, so the sync fails without any network.
    auto pulling = pulling_from("file://" + (dir / "no-such-repo").string());
    ASSERT_TRUE(pulling);
    // Has to exist before the pull, or the line logged during it would be missed.
    commons::logger::Capture capture;
    const auto r = pulling->pull_config();
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
    // The logged text must carry the same message as the returned error, behind the service's own
    // prefix.
    EXPECT_TRUE(capture.contains("logic:state: pull_config: " + r.error().message()));
    // The gate is still there, because a pull, failed or not, leaves the registry to load_config.
    EXPECT_EQ(pulling->get_descriptors_with_owner().size(), 1u);
}

}  // namespace
