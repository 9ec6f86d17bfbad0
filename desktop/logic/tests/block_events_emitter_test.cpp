// Run results reach the page in order: every state event, then every register.
#include "desktop/logic/block_events_emitter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/logger/log.hpp"
#include "testkit/app/fake_app.hpp"

namespace {

using namespace qnly::logic::block_events_emitter;
using commons::logic::block::BlockId;
using commons::logic::block::VirtualIOPointerValueDirection;
using qulang::number::Number;
using VV = commons::descriptors::varval::VariableValue;

// Builds an Output-direction state carrying a whole number; the expected JSON below shows that
// number as a quoted decimal, so -2 becomes "-2".
VirtualIOPointerValue value(std::string block, std::uint32_t ch, std::int64_t v) {
    return {{BlockId{std::move(block)}, ch}, VirtualIOPointerValueDirection::Output, VV(Number::Int(v))};
}

// Joins event name and payload with one space, in the order the fake app recorded them, so a
// single matcher pins both the order and the exact JSON text.
std::vector<std::string> lines(const testkit::app::FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& e : app.emitted()) out.push_back(e.event + " " + e.payload);
    return out;
}

TEST(BlockEventsEmitter, EmptyResultEmitsNothing) {
    testkit::app::FakeApp app;
    LogicBlockEventsEmitterAppHandle emitter(app);
    emitter.emit({}, {});
    EXPECT_TRUE(app.emitted().empty());
}

// The expected strings fix key order and spelling too: a state nests blockId and channelId under
// pointer, while a register carries a flat block_id.
TEST(BlockEventsEmitter, StatesInListOrderThenRegisters) {
    testkit::app::FakeApp app;
    LogicBlockEventsEmitterAppHandle emitter(app);
    emitter.emit({value("a", 1, 1), value("b", 2, -2), value("c", 3, 3)}, {{BlockId{"r"}, -5}});
    EXPECT_THAT(
        lines(app),
        ::testing::ElementsAre(
            R"(logic_state {"pointer":{"blockId":"a","channelId":1},"direction":"output","value":"1"})",
            R"(logic_state {"pointer":{"blockId":"b","channelId":2},"direction":"output","value":"-2"})",
            R"(logic_state {"pointer":{"blockId":"c","channelId":3},"direction":"output","value":"3"})",
            R"(logic_register {"block_id":"r","value":"-5"})"));
}

// Passes two callbacks in place of the app, so that chosen values can be refused while the others
// are recorded.
TEST(BlockEventsEmitter, FailedValueIsLoggedOnceAndTheRestStillGoOut) {
    std::vector<std::string> sent;
    LogicBlockEventsEmitterAppHandle emitter(
        [&](std::string_view event, const VirtualIOPointerValue& v) -> commons::error::Result<void> {
            // Refuses the middle of three states: "a" shows that sending worked before the
            // failure, and "c" that it went on afterwards.
            if (v.pointer.block_id.value == "b") return commons::error::fail("page gone");
            sent.push_back(std::string(event) + " " + v.pointer.block_id.value);
            return {};
        },
        [&](std::string_view event, const LogicBlockRegisterValue& v) -> commons::error::Result<void> {
            // Refuses the first register, so r1 has to arrive after a failure in its own list.
            if (v.value == 0) return commons::error::fail("bad register");
            sent.push_back(std::string(event) + " " + v.block_id.value);
            return {};
        });
    // Must be alive before emit runs, since the messages checked below are logged during that
    // call.
    commons::logger::Capture capture;
    emitter.emit({value("a", 1, 1), value("b", 1, 2), value("c", 1, 3)},
                 {{BlockId{"r0"}, 0}, {BlockId{"r1"}, 1}});
    // Five values go in and two are refused, which leaves three sends, with the states still ahead
    // of the register.
    EXPECT_THAT(sent, ::testing::ElementsAre("logic_state a", "logic_state c", "logic_register r1"));
    // One message for each refused value, naming the event and the error text but not the block.
    EXPECT_THAT(capture.messages("qnly::logic::block_events_emitter"),
                ::testing::ElementsAre("Unable to emit logic_state change: page gone",
                                       "Unable to emit logic_register change: bad register"));
}

// The last accepted name covers dash, slash, colon, underscore and digit at once; the rejected
// ones are empty or hold a space, a non-ASCII letter or a dot.
TEST(BlockEventsEmitter, EventNames) {
    for (const char* ok : {"logic_state", "logic_register", "a-b/c:d_1"})
        EXPECT_TRUE(is_valid_event_name(ok)) << ok;
    for (const char* bad : {"", "logic state", "é", "a.b"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

}  // namespace
