/*
 * Checks that the block repository and its store stay in step through loading, saving, removing
 * and failing writes. The tests write through one repository or straight into a temporary store,
 * then compare the held blocks, the raw stored text and the log lines. Wrapper stores supply the
 * hard cases: one fails writes after a given number, the other is used to check prefix matching.
 * The last test combines these by failing a fixed run of changes at every possible point and
 * reloading.
 */
#include "commons/logic/repo/blocks/blocks_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commons/logger/log.hpp"
#include "testkit/storage/failing_store.hpp"
#include "testkit/storage/like_store.hpp"
#include "testkit/storage/temp_store.hpp"

namespace {

using namespace commons::logic::repo::blocks;
using commons::logic::block::LogicBlockType;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testkit::storage::FailingStore;

// The optional members stay empty, and block_json below has no keys for them; the two helpers must
// describe the same block for the text comparisons to hold.
LogicBlock block(std::string id, std::string name = "B") {
    return LogicBlock{BlockId{std::move(id)}, {"acme", "relay", 2}, std::nullopt, LogicBlockType::Output,
                      std::move(name),        std::nullopt,         std::nullopt, {}};
}

// Spelled out by hand instead of calling serialize, so that a change in key order, spacing or
// names shows up as a failure.
std::string block_json(std::string_view id, std::string_view name = "B") {
    return std::string(R"({"id":")") + std::string(id) +
           R"(","descriptor_id":{"provider":"acme","name":"relay","version":2},"group":"output","name":")" +
           std::string(name) + R"("})";
}

std::vector<std::string> ids(const std::vector<LogicBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.id.value);
    // get_all gives no defined order, so the ids are sorted to make the comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
}

class BlockRepository : public ::testing::Test {
  protected:
    // Must be declared before store, which is initialised from it; members are built in order of
    // declaration and destroyed in reverse.
    testkit::storage::TempStore temp;
    std::shared_ptr<commons::storage::Storage> store = temp.store();
};

TEST_F(BlockRepository, SavesCompactJsonUnderTheHubKeyAndLoadsItBack) {
    ASSERT_TRUE(store);
    LogicBlockRepository repo(store);
    auto first = repo.save("H", block("b1"));
    ASSERT_TRUE(first);
    // Two layers are checked: the Result succeeded, and the optional inside it is empty because b1
    // was not held before.
    EXPECT_FALSE(first->has_value());
    ASSERT_TRUE(repo.save("H", block("b2")));
    EXPECT_EQ(store->get("qhub/H/logic/blocks/b1"), block_json("b1"));

    // Capturing starts after the saves, so the expected list holds just the two messages of init.
    commons::logger::Capture logs(commons::logger::Level::Debug);
    // A second repository on the same store starts with an empty map, so what it answers was read
    // back from stored text.
    LogicBlockRepository fresh(store);
    fresh.init("H");
    EXPECT_THAT(logs.messages(kLogTarget),
                ElementsAre("LogicBlockRepository:init", "LogicBlockRepository:get_all"));
    EXPECT_THAT(ids(fresh.get_all()), ElementsAre("b1", "b2"));
    EXPECT_EQ(fresh.get(BlockId{"b1"}), block("b1"));
    EXPECT_FALSE(fresh.get(BlockId{"b3"}));
    // The 3 in the pointer has no influence; the block id alone selects the descriptor.
    EXPECT_EQ(fresh.get_descriptor_id({BlockId{"b2"}, 3}), (LogicBlockDescriptorId{"acme", "relay", 2}));
    EXPECT_FALSE(fresh.get_descriptor_id({BlockId{"nope"}, 1}));

    // Nothing is stored for this hub, so an empty result shows that init dropped the blocks of H.
    fresh.init("other");
    EXPECT_TRUE(fresh.get_all().empty());
}

TEST_F(BlockRepository, SavingAHeldIdReplacesItAndAnswersThePreviousBlock) {
    LogicBlockRepository repo(store);
    ASSERT_TRUE(repo.save("H", block("b1", "old")));
    auto previous = repo.save("H", block("b1", "new"));
    ASSERT_TRUE(previous);
    // The first star opens the Result, the second the optional inside it.
    EXPECT_EQ(**previous, block("b1", "old"));
    EXPECT_EQ(repo.get(BlockId{"b1"})->name, "new");
    EXPECT_EQ(store->get("qhub/H/logic/blocks/b1"), block_json("b1", "new"));
}

TEST_F(BlockRepository, DeletingAnIdNotHeldStillRemovesItsKey) {
    // Written straight to the store and never loaded, so the repository does not hold it.
    ASSERT_TRUE(store->set("qhub/H/logic/blocks/ghost", block_json("ghost")));
    LogicBlockRepository repo(store);
    auto removed = repo.remove("H", BlockId{"ghost"});
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->has_value());
    EXPECT_FALSE(store->get("qhub/H/logic/blocks/ghost"));

    ASSERT_TRUE(repo.save("H", block("b1")));
    removed = repo.remove("H", BlockId{"b1"});
    // Now the block is held, so the same call answers with the removed block.
    ASSERT_TRUE(removed && removed->has_value());
    EXPECT_EQ(**removed, block("b1"));
    EXPECT_TRUE(repo.get_all().empty());
}

TEST_F(BlockRepository, LaterListedRecordOfTheSameIdWins) {
    // The ids inside the records collide while the keys differ. k1 is listed before k2, so
    // "second" overwrites "first" and one block remains.
    ASSERT_TRUE(store->set("qhub/H/logic/blocks/k1", block_json("x", "first")));
    ASSERT_TRUE(store->set("qhub/H/logic/blocks/k2", block_json("x", "second")));
    LogicBlockRepository repo(store);
    repo.init("H");
    ASSERT_EQ(repo.get_all().size(), 1u);
    EXPECT_EQ(repo.get(BlockId{"x"})->name, "second");
}

TEST_F(BlockRepository, AnUnreadableRecordIsSkippedNamedAndLeftInTheStore) {
    ASSERT_TRUE(store->set("qhub/H/logic/blocks/a", block_json("a")));
    // Two ways to be unreadable: text that is not JSON at all, and valid JSON whose id has the
    // wrong type. Readable records sort before and after them, which shows that loading carries on
    // past a bad one.
    ASSERT_TRUE(store->set("qhub/H/logic/blocks/bad", "not json"));
    ASSERT_TRUE(store->set("qhub/H/logic/blocks/worse", R"({"id":5})"));
    ASSERT_TRUE(store->set("qhub/H/logic/blocks/z", block_json("z")));
    commons::logger::Capture logs(commons::logger::Level::Error);
    LogicBlockRepository repo(store);
    repo.init("H");
    EXPECT_THAT(ids(repo.get_all()), ElementsAre("a", "z"));
    EXPECT_THAT(logs.messages(kLogTarget),
                ElementsAre("Skipped unreadable stored record qhub/H/logic/blocks/bad: JSON parsing error "
                            "(LogicBlock): expected ident at line 1 column 2",
                            "Skipped unreadable stored record qhub/H/logic/blocks/worse: JSON parsing error "
                            "(LogicBlock): invalid type: integer `5`, expected a string"));
    EXPECT_THAT(repo.skipped_keys(), ElementsAre("qhub/H/logic/blocks/bad", "qhub/H/logic/blocks/worse"));
    EXPECT_EQ(store->get("qhub/H/logic/blocks/bad"), "not json");

    // A record written again under a skipped key is no longer unreadable.
    ASSERT_TRUE(repo.save("H", block("worse")));
    EXPECT_THAT(repo.skipped_keys(), ElementsAre("qhub/H/logic/blocks/bad"));
    // By now the list holds just the key of "bad", so the freshly saved "worse" is not deleted
    // with it.
    ASSERT_TRUE(repo.remove_skipped("H"));
    EXPECT_TRUE(repo.skipped_keys().empty());
    EXPECT_FALSE(store->get("qhub/H/logic/blocks/bad"));
    EXPECT_TRUE(store->get("qhub/H/logic/blocks/worse"));
}

TEST_F(BlockRepository, AHubReadsOnlyKeysThatBeginWithItsPrefixByteForByte) {
    // Under SQL LIKE rules "_" matches any one character, "%" any run, and case may be ignored. A
    // prefix for A_ would then also catch AB, and one for AB could catch ab, so both stores must
    // yield the exact hub alone.
    auto like = std::make_shared<testkit::storage::LikeStore>(store);
    ASSERT_TRUE(like->set("qhub/AB/logic/blocks/mine", block_json("mine")));
    ASSERT_TRUE(like->set("qhub/ab/logic/blocks/lower", block_json("lower")));
    ASSERT_TRUE(like->set("qhub/A_/logic/blocks/wild", block_json("wild")));
    for (const auto& s : std::vector<std::shared_ptr<commons::storage::Storage>>{store, like}) {
        LogicBlockRepository repo(s);
        repo.init("AB");
        EXPECT_THAT(ids(repo.get_all()), ElementsAre("mine")) << s->debug_text();
        repo.init("A_");
        EXPECT_THAT(ids(repo.get_all()), ElementsAre("wild")) << s->debug_text();
        // No hub of this name was stored; as a pattern it would match several of them.
        repo.init("A%");
        EXPECT_TRUE(repo.get_all().empty()) << s->debug_text();
    }
}

TEST_F(BlockRepository, AFailingStoreChangesNeitherMemoryNorStore) {
    // Lets one write through and fails those after it.
    auto failing = std::make_shared<FailingStore>(store, 1);
    LogicBlockRepository repo(failing);
    ASSERT_TRUE(repo.save("H", block("b1", "kept")));

    auto saved = repo.save("H", block("b1", "lost"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "DB error saving logic block ID: b1 , error: disk I/O error (injected)");
    // The failed save must not have put "lost" in the map, nor moved the old block out of it.
    EXPECT_EQ(repo.get(BlockId{"b1"})->name, "kept");
    EXPECT_EQ(store->get("qhub/H/logic/blocks/b1"), block_json("b1", "kept"));

    auto removed = repo.remove("H", BlockId{"b1"});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(),
              "DB error deleting logic block ID: b1, error: disk I/O error (injected)");
    // Removal fails before the map is touched, so the block is still held and still stored.
    EXPECT_TRUE(repo.get(BlockId{"b1"}));
    EXPECT_TRUE(store->get("qhub/H/logic/blocks/b1"));
}

TEST_F(BlockRepository, EveryFailingWriteOfARunLeavesMemoryAsTheStoreReadsBack) {
    // Results are discarded because failures are expected here. The five calls cover new ids, an
    // overwrite and a removal, one store write each.
    const auto run = [](LogicBlockRepository& repo) {
        (void)repo.save("H", block("b1"));
        (void)repo.save("H", block("b2"));
        (void)repo.save("H", block("b1", "renamed"));
        (void)repo.remove("H", BlockId{"b2"});
        (void)repo.save("H", block("b3"));
    };
    std::size_t writes = 0;
    {
        testkit::storage::TempStore t;
        // Without a limit the wrapper just counts, which gives the number of failure points to
        // try.
        auto counting = std::make_shared<FailingStore>(t.store());
        LogicBlockRepository repo(counting);
        run(repo);
        writes = counting->writes();
    }
    ASSERT_EQ(writes, 5u);
    // With n = 0 every write fails and nothing is held; with n = 5 none does. With n = 3 the
    // rename of b1 goes through but the removal of b2 fails, so memory and store must both hold
    // the renamed b1 and b2.
    for (std::size_t n = 0; n <= writes; ++n) {
        testkit::storage::TempStore t;
        LogicBlockRepository repo(std::make_shared<FailingStore>(t.store(), n));
        run(repo);
        // Reads the underlying store directly, past the failing wrapper, to see what was really
        // written.
        LogicBlockRepository reloaded(t.store());
        reloaded.init("H");
        auto held = repo.get_all();
        auto stored = reloaded.get_all();
        // Comparing the id sets first catches a block missing on either side; the loop below then
        // compares contents.
        EXPECT_EQ(ids(held), ids(stored)) << "failing from write " << n;
        for (const auto& b : held) EXPECT_EQ(reloaded.get(b.id), b) << "failing from write " << n;
    }
}

}  // namespace
