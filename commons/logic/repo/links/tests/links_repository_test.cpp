/*
 * Runs the link repository against a temporary store, directly or through wrappers that hide a
 * value, fail writes after a set number or list keys differently. Tests either save through the
 * repository or put raw JSON under qhub/<hub>/logic/links/<id> and let init read it. Most then
 * compare what the repository holds with what the store holds, above all after a failed write.
 */
#include "commons/logic/repo/links/links_repository.hpp"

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

using namespace commons::logic::repo::links;
using commons::logic::block::VirtualIOPointer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testkit::storage::FailingStore;

// Argument order is source block and channel, then destination block and channel.
LogicBlockLink link(std::string id, std::string src, std::uint32_t sc, std::string dst, std::uint32_t dc) {
    return LogicBlockLink{std::move(id), VirtualIOPointer{BlockId{std::move(src)}, sc},
                          VirtualIOPointer{BlockId{std::move(dst)}, dc}};
}

// get_all has no defined order, so ids are sorted before they are compared; duplicates would stay
// visible.
std::vector<std::string> ids(const std::vector<LogicBlockLink>& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(l.id);
    std::sort(out.begin(), out.end());
    return out;
}

// Lists one key whose value is gone by the time it is read.
class VanishingStore final : public commons::storage::Storage {
  public:
    VanishingStore(std::shared_ptr<Storage> inner, std::string gone)
        : inner_(std::move(inner)), gone_(std::move(gone)) {}
    std::string debug_text() const override { return "VanishingStore"; }
    commons::error::Result<void> clear() override { return inner_->clear(); }
    commons::error::Result<std::optional<std::string>> set(std::string_view k, std::string_view v) override {
        return inner_->set(k, v);
    }
    std::optional<std::string> get(std::string_view k) const override {
        // Only get hides the key. get_keys still lists it, which imitates a record deleted between
        // the listing and the read.
        if (k == gone_) return std::nullopt;
        return inner_->get(k);
    }
    std::vector<std::string> get_keys(std::optional<std::string_view> p) const override {
        return inner_->get_keys(p);
    }
    commons::error::Result<std::optional<std::string>> remove(std::string_view k) override {
        return inner_->remove(k);
    }
    commons::error::Result<std::optional<std::string>> lookup(std::string_view k) const override {
        return inner_->lookup(k);
    }
    commons::error::Result<void> replace_all(std::span<const Entry> e) override {
        return inner_->replace_all(e);
    }
    commons::error::Result<void> apply(std::span<const Change> c) override { return inner_->apply(c); }
    commons::error::Result<std::vector<Row>> rows() const override { return inner_->rows(); }

  private:
    std::shared_ptr<Storage> inner_;
    std::string gone_;
};

class LinkRepository : public ::testing::Test {
  protected:
    // store is initialised from temp, so temp must stay declared above it.
    testkit::storage::TempStore temp;
    std::shared_ptr<commons::storage::Storage> store = temp.store();
};

TEST_F(LinkRepository, SavesCompactJsonUnderTheHubKeyAndLoadsItBack) {
    ASSERT_TRUE(store);
    LogicBlockLinkRepository repo(store);
    ASSERT_TRUE(repo.save("H", link("l1", "a", 1, "b", 2)));
    // The exact text fixes the key layout, the order of the members and the absence of blanks, all
    // of which stored data depends on.
    EXPECT_EQ(store->get("qhub/H/logic/links/l1"),
              R"({"id":"l1","src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":2}})");
    // A stored link without an id of its own is given its derived id.
    ASSERT_TRUE(store->set("qhub/H/logic/links/legacy",
                           R"({"src":{"blockId":"a","channelId":1},"dst":{"blockId":"b","channelId":1}})"));

    commons::logger::Capture logs(commons::logger::Level::Debug);
    // A second repository starts with an empty map, so whatever it returns was read from the
    // store.
    LogicBlockLinkRepository fresh(store);
    fresh.init("H");
    EXPECT_THAT(ids(fresh.get_all()), ElementsAre("9a2fd9cf-7c96-340b-b05f-a246ec971d29", "l1"));
    // init logs the first three lines; the fourth comes from the get_all call in the check above.
    EXPECT_THAT(logs.messages(kLogTarget),
                ElementsAre("LogicBlockLinkRepository:init", "LogicBlockLinkRepository:get_all",
                            "LogicBlockLinkRepository:get_all - 2", "LogicBlockLinkRepository:get_all"));
}

TEST_F(LinkRepository, AVanishedValueIsLoggedAndTheOtherLinksLoad) {
    // Both ends are written as arrays here, a form that must read like the object form with
    // blockId and channelId.
    ASSERT_TRUE(store->set("qhub/H/logic/links/l1", R"({"id":"l1","src":["a",1],"dst":["b",1]})"));
    ASSERT_TRUE(store->set("qhub/H/logic/links/l2", R"({"id":"l2","src":["a",2],"dst":["b",2]})"));
    commons::logger::Capture logs(commons::logger::Level::Debug);
    LogicBlockLinkRepository repo(std::make_shared<VanishingStore>(store, "qhub/H/logic/links/l2"));
    repo.init("H");
    EXPECT_THAT(ids(repo.get_all()), ElementsAre("l1"));
    EXPECT_TRUE(logs.contains("Value not found for link: qhub/H/logic/links/l2"));
    // The count is of records read, not of keys listed: two keys, one value.
    EXPECT_TRUE(logs.contains("LogicBlockLinkRepository:get_all - 1"));
    // A missing value leaves nothing to clean up, so it is not remembered as skipped.
    EXPECT_THAT(repo.skipped_keys(), IsEmpty());
}

TEST_F(LinkRepository, AnUnreadableRecordIsSkippedNamedAndLeftInTheStore) {
    // The channel is -1, outside the range of a u32, and the expected message names that value.
    ASSERT_TRUE(store->set("qhub/H/logic/links/bad", R"({"id":"bad","src":{"blockId":"a","channelId":-1}})"));
    ASSERT_TRUE(store->set("qhub/H/logic/links/l1", R"({"id":"l1","src":["a",1],"dst":["b",1]})"));
    commons::logger::Capture logs(commons::logger::Level::Error);
    LogicBlockLinkRepository repo(store);
    repo.init("H");
    EXPECT_THAT(ids(repo.get_all()), ElementsAre("l1"));
    EXPECT_THAT(logs.messages(kLogTarget),
                ElementsAre("Skipped unreadable stored record qhub/H/logic/links/bad: Unable to deserialize "
                            "LogicBlockLink: invalid value: integer `-1`, expected u32"));
    EXPECT_THAT(repo.skipped_keys(), ElementsAre("qhub/H/logic/links/bad"));
    // init leaves the unreadable record stored; only the explicit remove_skipped call deletes it.
    EXPECT_TRUE(store->get("qhub/H/logic/links/bad"));
    ASSERT_TRUE(repo.remove_skipped("H"));
    EXPECT_FALSE(store->get("qhub/H/logic/links/bad"));
}

// The hub names differ only by case or by an underscore. Under an SQL LIKE match the prefix of A_
// would also fit AB, and AB could fit ab, so each hub must end up with its own link alone.
TEST_F(LinkRepository, AHubReadsOnlyKeysThatBeginWithItsPrefixByteForByte) {
    auto like = std::make_shared<testkit::storage::LikeStore>(store);
    ASSERT_TRUE(like->set("qhub/AB/logic/links/mine", R"({"id":"mine","src":["a",1],"dst":["b",1]})"));
    ASSERT_TRUE(like->set("qhub/ab/logic/links/lower", R"({"id":"lower","src":["a",1],"dst":["b",1]})"));
    ASSERT_TRUE(like->set("qhub/A_/logic/links/wild", R"({"id":"wild","src":["a",1],"dst":["b",1]})"));
    // Writes made through like are visible in store as well, so both are checked on the same three
    // records.
    for (const auto& s : std::vector<std::shared_ptr<commons::storage::Storage>>{store, like}) {
        LogicBlockLinkRepository repo(s);
        repo.init("AB");
        EXPECT_THAT(ids(repo.get_all()), ElementsAre("mine")) << s->debug_text();
        // Reuses the repository on purpose: the link of AB must be gone after the second init.
        repo.init("A_");
        EXPECT_THAT(ids(repo.get_all()), ElementsAre("wild")) << s->debug_text();
    }
}

TEST_F(LinkRepository, DeleteFromBlockRemovesEveryLinkAtEitherEndOnce) {
    auto counting = std::make_shared<FailingStore>(store);
    LogicBlockLinkRepository repo(counting);
    ASSERT_TRUE(repo.save("H", link("self", "a", 1, "a", 2)));
    ASSERT_TRUE(repo.save("H", link("out", "a", 1, "b", 1)));
    ASSERT_TRUE(repo.save("H", link("in", "c", 1, "a", 3)));
    ASSERT_TRUE(repo.save("H", link("other", "b", 1, "c", 1)));
    const std::size_t before = counting->writes();

    // A block without links must not cause a single write.
    ASSERT_TRUE(repo.delete_from_block("H", BlockId{"lonely"}));
    EXPECT_EQ(counting->writes(), before);
    ASSERT_TRUE(repo.delete_from_block("H", BlockId{"a"}));
    // Three links touch block a: self, out and in. self has it at both ends but is removed once,
    // hence 3 writes and not 4.
    EXPECT_EQ(counting->writes(), before + 3);
    EXPECT_THAT(ids(repo.get_all()), ElementsAre("other"));
    EXPECT_EQ(store->get_keys("qhub/H/logic/links/"), std::vector<std::string>{"qhub/H/logic/links/other"});
}

TEST_F(LinkRepository, StoreErrorsNameTheLinkByItsDisplayForm) {
    // One write succeeds and later ones fail: l1 is stored, then saving l2 and removing l1 both
    // fail.
    auto failing = std::make_shared<FailingStore>(store, 1);
    LogicBlockLinkRepository repo(failing);
    ASSERT_TRUE(repo.save("H", link("l1", "a", 1, "b", 2)));
    auto saved = repo.save("H", link("l2", "a", 1, "b", 3));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "DB error saving logic block ID: VirtualIOLink(a:1 -> b:3), error: disk I/O error (injected)");
    auto removed = repo.remove("H", link("l1", "a", 1, "b", 2));
    ASSERT_FALSE(removed);
    EXPECT_EQ(
        removed.error().message(),
        "DB error deleting logic block ID: VirtualIOLink(a:1 -> b:2), error: disk I/O error (injected)");
    auto from_block = repo.delete_from_block("H", BlockId{"b"});
    ASSERT_FALSE(from_block);
    // delete_from_block hands on the error of the failing remove unchanged.
    EXPECT_EQ(from_block.error().message(), removed.error().message());
    // l2 never reached the map, and l1 stayed in it because its removal failed.
    EXPECT_THAT(ids(repo.get_all()), ElementsAre("l1"));
    EXPECT_TRUE(store->get("qhub/H/logic/links/l1"));
}

TEST_F(LinkRepository, EveryFailingDeleteFromBlockLeavesMemoryAsTheStoreReadsBack) {
    const auto fill = [](LogicBlockLinkRepository& repo) {
        // A failed ASSERT_TRUE leaves only this lambda, not the test that calls it.
        for (const auto& l : {link("l1", "a", 1, "b", 1), link("l2", "b", 1, "a", 1),
                              link("l3", "a", 2, "c", 1), link("l4", "c", 1, "d", 1)})
            ASSERT_TRUE(repo.save("H", l));
    };
    // Filling takes 4 writes and deleting block a takes 3 more, for l1, l2 and l3. Limits 4 to 6
    // thus stop the deletion after 0, 1 or 2 removals, and 7 lets it finish.
    for (std::size_t n = 4; n <= 7; ++n) {
        testkit::storage::TempStore t;
        LogicBlockLinkRepository repo(std::make_shared<FailingStore>(t.store(), n));
        fill(repo);
        auto done = repo.delete_from_block("H", BlockId{"a"});
        EXPECT_EQ(done.has_value(), n == 7) << "failing from write " << n;
        // Reads the underlying store without the failing wrapper, so it shows what was really
        // stored.
        LogicBlockLinkRepository reloaded(t.store());
        reloaded.init("H");
        // Which links go first depends on the map's order, so the ids are compared with the
        // reloaded ones and not with a fixed list.
        EXPECT_EQ(ids(repo.get_all()), ids(reloaded.get_all())) << "failing from write " << n;
        // With n = 5 one removal succeeds and 3 links remain; with n = 7 only l4 does.
        EXPECT_EQ(repo.get_all().size(), 4 - (n - 4)) << "failing from write " << n;
    }
}

}  // namespace
