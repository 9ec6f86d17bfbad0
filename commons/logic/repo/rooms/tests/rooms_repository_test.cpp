/*
 * Runs the room repository against a temporary store, either directly or through stores that fail,
 * match loosely or hold callers back. Most tests write raw JSON under
 * `qhub/{hub}/logic/rooms/{id}`, call the repository, and then look into the store itself, so that
 * both the answer and what was really kept are checked. Error and debug lines are compared whole
 * through a capture, which must exist before the call that logs them. The last two tests go
 * through the shared holder, whose read and write sides decide who may store the default room.
 */
#include "commons/logic/repo/rooms/rooms_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "testkit/storage/failing_store.hpp"
#include "testkit/storage/forwarding_store.hpp"
#include "testkit/storage/like_store.hpp"
#include "testkit/storage/temp_store.hpp"

namespace {

using namespace commons::logic::repo::rooms;
using commons::datetime::DateTime;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testkit::storage::FailingStore;

// The values go in unescaped, so they must hold no quotes or backslashes. The empty `blocks` has
// to be there: a record without it does not read.
std::string room_json(std::string_view id, std::string_view date, std::string_view name = "R") {
    return std::string(R"({"id":")") + std::string(id) + R"(","name":")" + std::string(name) +
           R"(","create_date":")" + std::string(date) + R"(","blocks":[]})";
}

// Keeps the order of the rooms, so the callers' `ElementsAre` checks the sorting as well as the
// content.
std::vector<std::string> names(const std::vector<LogicGroup>& rooms) {
    std::vector<std::string> out;
    for (const auto& r : rooms) out.push_back(r.name);
    return out;
}

// Holds the first `held` room listings until all of them have arrived, so
// that they run side by side; later listings pass at once.
class MeetingStore final : public testkit::storage::ForwardingStore {
  public:
    // `held` must equal the number of listings the test starts at once; with fewer, each held one
    // sits out the full wait.
    MeetingStore(std::shared_ptr<Storage> inner, int held) : ForwardingStore(std::move(inner)), held_(held) {}

    // With `held_` 2 the first listing raises `arrived_` to 1 and waits, and the second raises it
    // to 2 and wakes it. A third finds 2 < 2 false and passes at once. That matters because the
    // repeated listing runs alone under the write side, where no partner could ever join it.
    std::vector<std::string> get_keys(std::optional<std::string_view> prefix) const override {
        if (prefix && prefix->find("/logic/rooms/") != std::string_view::npos) {
            std::unique_lock lock(mutex_);
            if (arrived_ < held_) {
                ++arrived_;
                met_.notify_all();
                // Bounded: a listing that never comes must not hang the test.
                met_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= held_; });
            }
        }
        // Reached with the mutex released, so the listings that met really do read the inner store
        // side by side.
        return ForwardingStore::get_keys(prefix);
    }

  private:
    // The members below are mutable because `get_keys` is const and yet has to count its callers.
    const int held_;
    mutable std::mutex mutex_;
    mutable std::condition_variable met_;
    mutable int arrived_ = 0;  // guarded by mutex_
};

class RoomRepository : public ::testing::Test {
  protected:
    // Must stay above `store`, which is initialised from it.
    testkit::storage::TempStore temp;
    std::shared_ptr<commons::storage::Storage> store = temp.store();
};

// The first call has to create the room, the second has to find it.
TEST_F(RoomRepository, AHubWithoutRoomsGetsTheDefaultRoomOnceAndKeepsIt) {
    ASSERT_TRUE(store);
    LogicGroupRepository repo(store);
    // Debug level, because the one line expected below is a debug line; an Error capture would
    // miss it.
    commons::logger::Capture logs(commons::logger::Level::Debug);
    auto first = repo.get_all("H");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->at(0).name, "Group #0");
    EXPECT_THAT(logs.messages(kLogTarget), ElementsAre("LogicRoomRepository:get_all"));
    // The id is known only from the answer, so the expected key is built from it.
    const std::string key = "qhub/H/logic/rooms/" + first->at(0).id.value;
    EXPECT_EQ(store->get_keys("qhub/H/"), std::vector<std::string>{key});
    // The stored text is the compact JSON of the very room that was answered.
    EXPECT_EQ(store->get(key), commons::json::compact(first->at(0).serialize()));

    // Equality of the whole list, id and date included, shows that the room was read back and not
    // made anew.
    auto second = repo.get_all("H");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
}

TEST_F(RoomRepository, RoomsComeOldestFirstAndEqualTimesInListingOrder) {
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/a", room_json("a", "2024-05-01T12:00:00Z", "late")));
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/b", room_json("b", "2024-05-01T10:00:00Z", "tie-1")));
    // 08:00 at offset -02:00 is 10:00 UTC, the same instant as room b. Compared as text it would
    // sort first; compared as a time it ties, and listing order puts b before c.
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/c", room_json("c", "2024-05-01T08:00:00-02:00", "tie-2")));
    // One millisecond before the tie, so fractions of a second must count in the comparison.
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/d", room_json("d", "2024-05-01T09:59:59.999Z", "early")));
    LogicGroupRepository repo(store);
    auto rooms = repo.get_all("H");
    ASSERT_TRUE(rooms);
    EXPECT_THAT(names(*rooms), ElementsAre("early", "tie-1", "tie-2", "late"));
}

TEST_F(RoomRepository, AnUnreadableRoomIsSkippedNamedAndLeftInTheStore) {
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/a", room_json("a", "2024-05-01T12:00:00Z")));
    // Valid JSON without `blocks`: it passes the parser and fails only in the reader, whose text
    // is expected in the log line.
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/bad", R"({"id":"bad","name":"x"})"));
    // Error level keeps out the debug line that `get_all` writes on entry.
    commons::logger::Capture logs(commons::logger::Level::Error);
    LogicGroupRepository repo(store);
    auto rooms = repo.get_all("H");
    ASSERT_TRUE(rooms);
    EXPECT_THAT(names(*rooms), ElementsAre("R"));
    EXPECT_THAT(logs.messages(kLogTarget),
                ElementsAre("Skipped unreadable stored record qhub/H/logic/rooms/bad: Unable to deserialize "
                            "LogicGroup: missing field `blocks`"));
    EXPECT_THAT(repo.skipped_keys(), ElementsAre("qhub/H/logic/rooms/bad"));
    EXPECT_TRUE(store->get("qhub/H/logic/rooms/bad"));
}

TEST_F(RoomRepository, OnlyUnreadableRoomsStillGiveTheDefaultRoom) {
    // Not even JSON, so this one fails in the parser rather than in the reader.
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/bad", "{"));
    LogicGroupRepository repo(store);
    auto rooms = repo.get_all("H");
    ASSERT_TRUE(rooms);
    EXPECT_THAT(names(*rooms), ElementsAre("Group #0"));
    // The unreadable record and the new default room; the default does not replace what could not
    // be read.
    EXPECT_EQ(store->get_keys("qhub/H/logic/rooms/").size(), 2u);
    EXPECT_THAT(repo.skipped_keys(), ElementsAre("qhub/H/logic/rooms/bad"));

    ASSERT_TRUE(repo.remove_skipped("H"));
    EXPECT_THAT(repo.skipped_keys(), IsEmpty());
    EXPECT_FALSE(store->get("qhub/H/logic/rooms/bad"));
    // With the bad record gone, the stored default is the only room left, and it is answered again
    // without a second one being made.
    auto again = repo.get_all("H");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *rooms);
}

TEST_F(RoomRepository, SaveAndDeleteAnswerWhatTheStoreHeldBefore) {
    LogicGroupRepository repo(store);
    const LogicGroup room{BlockId{"g"}, "first", DateTime{}, {}};
    auto none = repo.save("H", room);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // The same id gives the same key, so this overwrites the first room and answers it.
    auto previous = repo.save("H", LogicGroup{BlockId{"g"}, "second", DateTime{}, {}});
    // Two levels: the result says whether the store worked, the optional inside whether a room was
    // there before.
    ASSERT_TRUE(previous && previous->has_value());
    EXPECT_EQ(**previous, room);
    auto removed = repo.remove("H", BlockId{"g"});
    ASSERT_TRUE(removed && removed->has_value());
    EXPECT_EQ((*removed)->name, "second");
    // Removing what is not there succeeds and answers no room.
    auto absent = repo.remove("H", BlockId{"g"});
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
}

TEST_F(RoomRepository, AnUnreadablePreviousTextIsLoggedAndTheChangeSucceeds) {
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/g", "garbage"));
    LogicGroupRepository repo(store);
    commons::logger::Capture logs(commons::logger::Level::Error);
    const LogicGroup room{BlockId{"g"}, "fresh", DateTime{}, {}};
    auto saved = repo.save("H", room);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_FALSE(saved->has_value());
    EXPECT_EQ(store->get("qhub/H/logic/rooms/g"), commons::json::compact(room.serialize()));

    // Proper JSON with a number for `name`, so `remove` meets a reader error where `save` above
    // met a parser error.
    ASSERT_TRUE(store->set("qhub/H/logic/rooms/g", R"({"name":5})"));
    auto removed = repo.remove("H", BlockId{"g"});
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(removed->has_value());
    EXPECT_FALSE(store->get("qhub/H/logic/rooms/g"));
    // One line from the save and one from the remove, both with the same prefix before the
    // differing cause.
    EXPECT_THAT(logs.messages(kLogTarget),
                ElementsAre("Previous room record qhub/H/logic/rooms/g did not read: Unable to deserialize "
                            "LogicGroup: expected value at line 1 column 1",
                            "Previous room record qhub/H/logic/rooms/g did not read: Unable to deserialize "
                            "LogicGroup: invalid type: integer `5`, expected a string"));
}

TEST_F(RoomRepository, StoreErrorsUseTheRoomTexts) {
    auto failing = std::make_shared<FailingStore>(store, 0);
    LogicGroupRepository repo(failing);
    auto saved = repo.save("H", LogicGroup{BlockId{"g"}, "r", DateTime{}, {}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "DB error saving logic group ID: g , error: disk I/O error (injected)");
    auto removed = repo.remove("H", BlockId{"g"});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(),
              "DB error deleting logic room ID: g, error: disk I/O error (injected)");
    // The listing yields no room, so `get_all` goes on to store the default one, and it is that
    // save which fails.
    auto listed = repo.get_all("H");
    ASSERT_FALSE(listed);
    // Only the start is compared, since the default room's id is not known here.
    EXPECT_THAT(listed.error().message(), ::testing::StartsWith("DB error saving logic group ID: "));
    // Asks the inner store directly: none of the three failed calls left anything behind.
    EXPECT_THAT(store->get_keys(std::nullopt), IsEmpty());
}

TEST_F(RoomRepository, AHubReadsOnlyKeysThatBeginWithItsPrefixByteForByte) {
    auto like = std::make_shared<testkit::storage::LikeStore>(store);
    // Three hubs that a case-blind match with `_` as wildcard would mix up: `AB` would take in
    // `ab`, and `A_` would take in all three. The foreign rooms are not newer than the wanted one
    // by accident of order: any leak shows as an extra name.
    ASSERT_TRUE(like->set("qhub/AB/logic/rooms/m", room_json("m", "2024-01-01T00:00:00Z", "mine")));
    ASSERT_TRUE(like->set("qhub/ab/logic/rooms/l", room_json("l", "2023-01-01T00:00:00Z", "lower")));
    ASSERT_TRUE(like->set("qhub/A_/logic/rooms/w", room_json("w", "2022-01-01T00:00:00Z", "wild")));
    // `like` wraps `store`, so both see the same three records and differ only in how they match a
    // prefix.
    for (const auto& s : std::vector<std::shared_ptr<commons::storage::Storage>>{store, like}) {
        LogicGroupRepository repo(s);
        auto ab = repo.get_all("AB");
        ASSERT_TRUE(ab);
        EXPECT_THAT(names(*ab), ElementsAre("mine")) << s->debug_text();
        auto wild = repo.get_all("A_");
        ASSERT_TRUE(wild);
        EXPECT_THAT(names(*wild), ElementsAre("wild")) << s->debug_text();
    }
}

TEST_F(RoomRepository, AListingStoresNothingAndTheSharedOneStoresTheDefaultOnce) {
    ASSERT_TRUE(store);
    SharedLogicGroupRepository shared(store);
    // Goes to the repository past the shared lock, which is fine while only one thread is running.
    EXPECT_THAT(shared.repository.list("H"), IsEmpty());
    EXPECT_THAT(store->get_keys("qhub/H/"), IsEmpty());
    auto first = shared.get_all("H");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->at(0).name, "Group #0");
    EXPECT_EQ(shared.repository.list("H"), *first);
    auto again = shared.get_all("H");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
}

// Two listings that both find no room under the read side: only one of them
// may store the default room, and both answer that one.
TEST_F(RoomRepository, TwoListingsAtOnceOnAHubWithoutRoomsStoreOneDefaultRoom) {
    ASSERT_TRUE(store);
    // Two listings are held, one for each thread below, so both have begun before either can store
    // a default.
    SharedLogicGroupRepository shared(std::make_shared<MeetingStore>(store, 2));
    // Each thread fills its own slot and the slots are read only after both joins, so they need no
    // lock.
    std::optional<Result<std::vector<LogicGroup>>> got[2];
    std::thread a([&] { got[0] = shared.get_all("H"); });
    std::thread b([&] { got[1] = shared.get_all("H"); });
    a.join();
    b.join();
    for (const auto& g : got) {
        ASSERT_TRUE(g && *g);
        ASSERT_EQ((*g)->size(), 1u);
    }
    // The thread that gets the write side second must find the first one's room there instead of
    // storing its own.
    EXPECT_EQ((*got[0])->at(0).id.value, (*got[1])->at(0).id.value);
    EXPECT_EQ(store->get_keys("qhub/H/logic/rooms/").size(), 1u);
}

}  // namespace
