// Clearing the logic: what a clear that succeeds leaves, says and logs; that a
// store failing at any write of it leaves the logic as it was; and that a
// process killed during it leaves either the whole logic or the cleared one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/storage/sqlite.hpp"
#include "desktop/logic/interface/state.hpp"
#include "desktop/logic/interface/tests/stored_logic.hpp"
#include "testkit/devinstall/process.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/logic_service/service_fixture.hpp"

namespace {

using namespace service_fixture;
using namespace std::chrono_literals;
using commons::logger::Capture;
using commons::logic::block::LogicConfig;
using qnly::logic::interface::state::LogicBlockStateService;
using testkit::hub_session::HubSession;
namespace state = qnly::logic::interface::state;

// What the page reads back: the rooms, and the blocks and links.
struct Read {
    std::vector<LogicGroup> rooms;
    std::vector<LogicBlock> blocks;     // by id
    std::vector<LogicBlockLink> links;  // by id
};

template <class T>
std::vector<T> read_list(const commons::json::Value& list) {
    std::vector<T> out;
    for (const auto& item : list.items()) {
        auto record = T::deserialize(item);
        EXPECT_TRUE(record) << record.error().message();
        if (record) out.push_back(std::move(*record));
    }
    return out;
}

// The page's two reads of the hub's logic, through the commands.
Read read_back(const qnly::session::Session& session, const LogicBlockStateService& service) {
    Read out;
    const auto rooms = state::logic_get_rooms(session, service);
    EXPECT_TRUE(rooms) << rooms.error();
    const auto linked = state::logic_get_linked_blocks(service);
    EXPECT_TRUE(linked) << linked.error();
    if (!rooms || !linked) return out;
    const auto rooms_value = commons::json::parse(*rooms);
    const auto linked_value = commons::json::parse(*linked);
    EXPECT_TRUE(rooms_value && linked_value);
    if (!rooms_value || !linked_value) return out;
    out.rooms = read_list<LogicGroup>(*rooms_value);
    out.blocks = read_list<LogicBlock>(*linked_value->find("blocks"));
    out.links = read_list<LogicBlockLink>(*linked_value->find("links"));
    std::ranges::sort(out.blocks, {}, [](const LogicBlock& b) { return b.id.value; });
    std::ranges::sort(out.links, {}, &LogicBlockLink::id);
    return out;
}

LogicConfig sorted(LogicConfig config) {
    std::ranges::sort(config.blocks, {}, [](const LogicBlock& b) { return b.id.value; });
    std::ranges::sort(config.links, {}, &LogicBlockLink::id);
    return config;
}

// Equal lists of records, or where they part, as text.
template <class T>
std::string difference(const std::vector<T>& got, const std::vector<T>& want) {
    if (got == want) return {};
    std::string out = std::to_string(got.size()) + " records, not " + std::to_string(want.size());
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (!(got[i] == want[i]))
            return out + "; at " + std::to_string(i) + ": " + commons::json::compact(got[i].serialize()) +
                   " instead of " + commons::json::compact(want[i].serialize());
    return out;
}

// The blocks that no room shows.
std::vector<std::string> blocks_in_no_room(const Read& read) {
    std::set<std::string> shown;
    for (const auto& room : read.rooms)
        for (const auto& member : room.blocks) shown.insert(member.block_id.value);
    std::vector<std::string> out;
    for (const auto& block : read.blocks)
        if (!shown.contains(block.id.value)) out.push_back(block.id.value);
    return out;
}

// The cleared logic: one default room, nothing else.
bool is_cleared(const Read& read) {
    return read.rooms.size() == 1 && read.rooms[0].name == "Group #0" && read.rooms[0].blocks.empty() &&
           read.rooms[0].id.value.size() == 36 && read.blocks.empty() && read.links.empty();
}

class ClearConfiguration : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        auto started = HubSession::start();
        ASSERT_TRUE(started) << started.error().message();
        hub = std::move(*started);
        hub->session()->set_qhub_id(std::string(kHub));
    }
    void TearDown() override {
        hub.reset();
        ServiceTest::TearDown();
    }
    // Every stored record with its text, other hubs' too.
    std::vector<std::pair<std::string, std::string>> stored() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& key : temp.store()->get_keys(std::nullopt))
            out.emplace_back(key, *temp.store()->get(key));
        return out;
    }
    // The sample logic with records that do not read, and another hub's.
    void seed() {
        make_service(temp.store());
        ASSERT_TRUE(service->reset(kHub, stored_logic::two_hundred_blocks()));
        ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/blocks/bad", "{"));
        ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/links/bad", "[1]"));
        ASSERT_TRUE(temp.store()->set("qhub/hub-1/logic/rooms/bad", "nope"));
        ASSERT_TRUE(temp.store()->set("qhub/hub-2/logic/blocks/keep", "{"));
    }

    std::unique_ptr<HubSession> hub;
};

TEST_F(ClearConfiguration, LeavesTheDefaultRoomAloneAnswersItAndLogsAsBefore) {
    seed();
    make_service(temp.store());
    Capture capture(commons::logger::Level::Debug);
    const auto answer = state::logic_clear_configuration(*hub->session(), *service);
    ASSERT_TRUE(answer) << answer.error();
    // The command's line, the room listing with its unreadable record, the link listing.
    std::vector<std::string> lines;
    for (const auto& e : capture.entries()) lines.push_back(e.target + " " + e.message);
    EXPECT_THAT(
        lines,
        ::testing::ElementsAre(
            "qnly::logic::interface::state logic_clear_configuration",
            "commons::logic::repo::rooms LogicRoomRepository:get_all",
            ::testing::StartsWith(
                "commons::logic::repo::rooms Skipped unreadable stored record qhub/hub-1/logic/rooms/bad: "),
            "commons::logic::repo::links LogicBlockLinkRepository:get_all"));

    // The answer is the stored room's text: a fresh version-4 id, "Group #0", now, no members.
    const auto room = commons::logic::block::from_text<LogicGroup>(*answer);
    ASSERT_TRUE(room) << *answer;
    EXPECT_EQ(room->name, "Group #0");
    EXPECT_TRUE(room->blocks.empty());
    ASSERT_EQ(room->id.value.size(), 36u);
    EXPECT_EQ(room->id.value[14], '4');
    EXPECT_EQ(*answer, commons::json::compact(room->serialize()));
    const auto age = commons::datetime::DateTime::now().seconds - room->create_date.seconds;
    EXPECT_TRUE(age >= 0 && age < 3600) << age;
    const std::vector<std::pair<std::string, std::string>> left = {
        {"qhub/hub-1/logic/rooms/" + room->id.value, *answer}, {"qhub/hub-2/logic/blocks/keep", "{"}};
    EXPECT_EQ(stored(), left);
    EXPECT_TRUE(service->get_blocks(kHub).empty());
    EXPECT_TRUE(service->get_block_links(kHub).empty());

    // What the page reads next.
    make_service(temp.store());
    const Read read = read_back(*hub->session(), *service);
    ASSERT_EQ(read.rooms.size(), 1u);
    EXPECT_EQ(read.rooms[0], *room);
    EXPECT_TRUE(is_cleared(read));
}

TEST_F(ClearConfiguration, AFailingStoreAtAnyWriteLeavesTheLogicAsItWas) {
    // The writes a whole clear makes, counted over a store that never fails.
    seed();
    make_service(store);
    const std::size_t from = store->writes();
    ASSERT_TRUE(state::logic_clear_configuration(*hub->session(), *service));
    const std::size_t writes = store->writes() - from;
    ASSERT_GE(writes, 1u);

    for (std::size_t n = 0; n < writes; ++n) {
        SCOPED_TRACE("failing from write " + std::to_string(n) + " of " + std::to_string(writes));
        seed();
        const auto before = stored();
        make_service(std::make_shared<testkit::storage::FailingStore>(temp.store(), n));
        const Read read_before = read_back(*hub->session(), *service);
        const auto answer = state::logic_clear_configuration(*hub->session(), *service);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), testkit::storage::FailingStore::kError);
        ASSERT_EQ(stored(), before);
        // Memory too: the page reads what it read before, and no block is in no room.
        const Read read = read_back(*hub->session(), *service);
        EXPECT_EQ(difference(read.rooms, read_before.rooms), "");
        EXPECT_EQ(difference(read.blocks, read_before.blocks), "");
        EXPECT_EQ(difference(read.links, read_before.links), "");
        EXPECT_EQ(read.blocks.size(), std::size_t(stored_logic::kBlocks));
        EXPECT_TRUE(blocks_in_no_room(read).empty());
    }
}

// The clear in a child process over a store in a folder, killed at a delay
// after it started; the store is reopened and read as the page reads it.
// Whether a kill fell inside the clear's transaction is told by the store's
// rollback journal: SQLite makes it at the transaction's first write and
// deletes it as the commit, so one left by the killed child was open then.
class ClearKilled : public ServiceTest {};

TEST_F(ClearKilled, LeavesTheWholeLogicOrTheClearedOneNeverABlockInNoRoom) {
    auto started = HubSession::start();
    ASSERT_TRUE(started) << started.error().message();
    auto& session = *(*started)->session();
    session.set_qhub_id(std::string(kHub));
    const LogicConfig whole = sorted(stored_logic::two_hundred_blocks());

    // Stored once; each run clears a copy.
    const fs::path seeded = dir / "seeded";
    fs::create_directories(seeded);
    {
        auto logic = stored_logic::open(seeded, dir / "data");
        ASSERT_TRUE(logic);
        ASSERT_TRUE(logic->service->reset(kHub, stored_logic::two_hundred_blocks()));
    }

    enum class Outcome { Before, Inside, After };
    std::map<std::string, int> outcomes;
    int runs = 0;
    // One run: the child killed `delay` after it started its clear.
    const auto run = [&](std::chrono::microseconds delay) -> Outcome {
        SCOPED_TRACE("killed " + std::to_string(delay.count()) + " us after the clear started");
        const fs::path store_dir = dir / ("store-" + std::to_string(runs++));
        fs::copy(seeded, store_dir, fs::copy_options::recursive);
        auto child = testkit::devinstall::Child::spawn(
            {QNLY_CLEAR_CHILD_EXE, store_dir.string(), (dir / "data").string()},
            testkit::devinstall::clean_environment());
        EXPECT_TRUE(child) << child.error().message();
        if (!child) return Outcome::Before;
        // Generous: the child only opens a store and starts a local session.
        const auto guard = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(store_dir / "clearing") && child->running_after(1ms))
            if (std::chrono::steady_clock::now() > guard) {
                ADD_FAILURE() << "the child never started its clear";
                break;
            }
        std::this_thread::sleep_for(delay);
        ::kill(child->pid(), SIGKILL);
        const auto ended = child->wait(60s);
        EXPECT_FALSE(ended.timed_out);
        if (ended.signal == 0) {
            EXPECT_EQ(ended.exit_status, 0) << ended.out << ended.err;
        }
        const bool open_at_kill =
            fs::exists(store_dir / (std::string(commons::storage::sqlite::kDatabaseFile) + "-journal"));
        if (ended.signal == 0) {
            EXPECT_FALSE(open_at_kill) << "a clear that ended left its journal";
        }

        auto reopened = stored_logic::open(store_dir, dir / "data");
        EXPECT_TRUE(reopened);
        if (!reopened) return Outcome::Before;
        const Read read = read_back(session, *reopened->service);
        EXPECT_THAT(blocks_in_no_room(read), ::testing::IsEmpty());
        if (is_cleared(read)) {
            // A clear whose journal was left never committed: it cannot read as cleared.
            EXPECT_FALSE(open_at_kill);
            ++outcomes[ended.signal == 0 ? "cleared, child ended" : "cleared, then killed"];
            return Outcome::After;
        }
        ++outcomes[open_at_kill ? "whole, killed inside the clear's transaction" : "whole, killed before it"];
        EXPECT_EQ(difference(read.rooms, whole.groups), "");
        EXPECT_EQ(difference(read.blocks, whole.blocks), "");
        EXPECT_EQ(difference(read.links, whole.links), "");
        return open_at_kill ? Outcome::Inside : Outcome::Before;
    };

    // From before the clear's first write to after its end, on a fast machine and a slow one.
    const std::chrono::microseconds delays[] = {0us, 50us, 100us, 200us, 400us, 700us, 1ms,   2ms,   3ms,
                                                5ms, 8ms,  12ms,  20ms,  35ms,  60ms,  100ms, 200ms, 400ms};
    std::chrono::microseconds early{0}, late{0};
    int inside = 0;
    for (const auto delay : delays) {
        const Outcome outcome = run(delay);
        if (outcome == Outcome::Before) early = delay;
        if (outcome == Outcome::After && late == 0us) late = delay;
        inside += outcome == Outcome::Inside;
    }
    // A machine fast or steady enough that every kill fell outside: halve the
    // gap between the last kill before the transaction and the first after it.
    for (int more = 0; inside == 0 && more < 24 && late > early + 1us; ++more) {
        const auto delay = early + (late - early) / 2;
        switch (run(delay)) {
            case Outcome::Before: early = delay; break;
            case Outcome::After: late = delay; break;
            case Outcome::Inside: ++inside; break;
        }
    }
    for (const auto& [outcome, count] : outcomes) std::cout << outcome << ": " << count << "\n";
    EXPECT_GE(inside, 1) << "no kill fell inside the clear's transaction (last before it at " << early.count()
                         << " us, first after it at " << late.count() << " us)";
}

}  // namespace
