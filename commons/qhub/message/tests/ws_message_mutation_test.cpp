// A bounded, seeded mutation run over valid frames: what the libFuzzer target
// does under clang, kept small enough for every test run.
#include "commons/qhub/message/ws_message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using commons::qhub::WsMessage;

// Between them the seeds use each of the five tags, tag first and content first, the object and
// array frames, the map form of a tag, a skipped key and an escaped letter. Mutations start close
// to these paths instead of failing at the first byte.
const std::vector<std::string> kSeeds = {
    R"({"t":"h","v":{"i":"M1","n":"x","ra":[["L",3]],"up":5,"ls":1,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[{"i":3,"v":1}],"c":[[1,null]]}})",
    R"({"v":["M1",5,1,2,[[3,-7]]],"x":[{"y":null}],"t":{"r":null}})",
    R"(["e",{"t":1,"k":[0,1,2],"c":3,"m":"A","d":[{"n":1,"v":"-5"}]}])",
    R"(["c",{"i":"M1","up":5,"ls":1,"t":2,"c":[{"k":1,"v":0}]}])",
    R"({"t":"a","v":{"m":"M1","i":3,"n":"\u004cight"}})",
};

// Weighted towards characters that change structure: brackets, quotes, the backslash, letters that
// begin null, true, false or an escape, and number parts. The newline matters because the error
// must stay on one line even when the frame does not.
const std::string kAlphabet = "{}[]:,\"\\ntfu0123456789-.eE \n";

TEST(WsMessageMutations, AnyMutationGivesAMessageOrAOneLineError) {
    // The fixed seed repeats the same run with the same build, so a printed frame can be
    // reproduced.
    std::mt19937 rng(20261216);
    std::size_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string frame = kSeeds[rng() % kSeeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // An erase can empty the frame, and the modulo by its size below would then divide by
        // zero.
        for (int e = 0; e < edits && !frame.empty(); ++e) {
            const std::size_t at = rng() % frame.size();
            switch (rng() % 4) {
                case 0: frame.erase(at, 1 + rng() % 3); break;
                case 1: frame.insert(at, 1, kAlphabet[rng() % kAlphabet.size()]); break;
                case 2: frame[at] = static_cast<char>(rng() % 256); break;
                // substr makes a copy of up to 15 characters first, so the frame can be inserted
                // into itself.
                default: frame.insert(at, frame.substr(rng() % frame.size(), rng() % 16)); break;
            }
        }
        auto message = WsMessage::from_text(frame);
        if (message) {
            ++accepted;
            continue;
        }
        const std::string& text = message.error().message();
        ASSERT_FALSE(text.empty()) << frame;
        ASSERT_EQ(text.find('\n'), std::string::npos) << frame;
        ASSERT_NE(text.find(" at line "), std::string::npos) << text;
    }
    // The mutations are mild enough that some frames still read.
    EXPECT_GT(accepted, 0u);
}

// The frames are never closed, so the limit has to stop the reader long before it reaches the end
// of the text. The unknown key "x" sends the nesting through the skipping path.
TEST(WsMessageMutations, DeepNestingIsRefusedNotRecursedInto) {
    for (const std::string open : {"[", "{\"x\":"}) {
        std::string frame = "{\"x\":";
        for (int i = 0; i < 100000; ++i) frame += open;
        auto message = WsMessage::from_text(frame);
        ASSERT_FALSE(message);
        EXPECT_NE(message.error().message().find("recursion limit exceeded"), std::string::npos);
    }
}

}  // namespace
