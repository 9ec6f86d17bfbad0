/*
 * Pins the exact text in which run results are written. Two tests walk tables that pair a value
 * with its expected JSON and compare whole strings, so key order, key case and spacing are fixed
 * along with the values. The last test does the same for the debug rendering of one terminal
 * value.
 */
#include "commons/logic/block/run_results.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace commons::logic::block;
using qulang::number::Number;

// The pointer is fixed to channel 1 of one block, so cases built here differ only in direction and
// value; a case that needs another pointer spells the struct out.
VirtualIOPointerValue terminal(VirtualIOPointerValueDirection dir, VariableValue v) {
    return VirtualIOPointerValue{{BlockId{"b7"}, 1}, dir, std::move(v)};
}

TEST(RunResultWrite, TerminalValueIsAlwaysAJsonString) {
    using D = VirtualIOPointerValueDirection;
    // Numbers become quoted decimal text: Float(2.0) loses its fraction and reads 2, Bool(true)
    // reads 1. The expected texts are raw strings, so their \n is a backslash and an n, the JSON
    // escape of the real line break in the value.
    const std::vector<std::pair<VirtualIOPointerValue, std::string>> cases = {
        {terminal(D::Output, VariableValue(std::string("on"))),
         R"({"pointer":{"blockId":"b7","channelId":1},"direction":"output","value":"on"})"},
        {terminal(D::Input, VariableValue(Number::Int(21))),
         R"({"pointer":{"blockId":"b7","channelId":1},"direction":"input","value":"21"})"},
        {terminal(D::Input, VariableValue(Number::Float(2.5))),
         R"({"pointer":{"blockId":"b7","channelId":1},"direction":"input","value":"2.5"})"},
        {terminal(D::Input, VariableValue(Number::Float(2.0))),
         R"({"pointer":{"blockId":"b7","channelId":1},"direction":"input","value":"2"})"},
        {terminal(D::Input, VariableValue(Number::Bool(true))),
         R"({"pointer":{"blockId":"b7","channelId":1},"direction":"input","value":"1"})"},
        {terminal(D::Output, VariableValue(Number::Bool(false))),
         R"({"pointer":{"blockId":"b7","channelId":1},"direction":"output","value":"0"})"},
        {terminal(D::Output, VariableValue(Number::Int(std::numeric_limits<std::int64_t>::min()))),
         R"({"pointer":{"blockId":"b7","channelId":1},"direction":"output","value":"-9223372036854775808"})"},
        {terminal(D::Output, VariableValue(std::string("say \"hi\"\n"))),
         R"({"pointer":{"blockId":"b7","channelId":1},"direction":"output","value":"say \"hi\"\n"})"},
        {VirtualIOPointerValue{{BlockId{"b\"1"}, 0}, D::Input, VariableValue(Number::Int(-4))},
         R"({"pointer":{"blockId":"b\"1","channelId":0},"direction":"input","value":"-4"})"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(value.to_json_text(), text);
}

TEST(RunResultWrite, RegisterValueUsesBlockIdSnakeCaseAndDecimalText) {
    // The key here is block_id, whereas the pointer of a terminal value writes blockId; readers of
    // the two forms cannot share a key name.
    const std::vector<std::pair<LogicBlockRegisterValue, std::string>> cases = {
        {{BlockId{"b2"}, -3}, R"({"block_id":"b2","value":"-3"})"},
        {{BlockId{"b2"}, 0}, R"({"block_id":"b2","value":"0"})"},
        {{BlockId{"b2"}, 1000}, R"({"block_id":"b2","value":"1000"})"},
        {{BlockId{"b2"}, std::numeric_limits<std::int64_t>::max()},
         R"({"block_id":"b2","value":"9223372036854775807"})"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(value.to_json_text(), text);
}

TEST(RunResultWrite, DebugRenderingFollowsTheTable) {
    const auto v = terminal(VirtualIOPointerValueDirection::Output, VariableValue(Number::Float(0.5)));
    // Unlike the JSON, this form shows the BlockId wrapper and leaves the direction unquoted,
    // while the value stays quoted text.
    EXPECT_EQ(
        commons::json::debug(v),
        R"(VirtualIOPointerValue { pointer: VirtualIOPointer { block_id: BlockId("b7"), channel_id: 1 }, )"
        R"(direction: output, value: "0.5" })");
}

}  // namespace
