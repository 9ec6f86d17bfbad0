// A tag-first "h" frame with 256 registers: reading it as a message should
// cost at most twice the plain parse of the same text into a tree.
#include <benchmark/benchmark.h>

#include <string>

#include "commons/json/value.hpp"
#include "commons/qhub/message/ws_message.hpp"

namespace {

// Both orders hold the same record and come to the same length, so the two frame benchmarks differ
// only in where the tag stands.
std::string module_frame(bool tag_first) {
    std::string record =
        R"({"i":"0A1B2C3D","n":"Hall","ra":[["Light",3],["Fan",4]],"up":123456789,"ls":1700000000,)"
        R"("t":2,"fw":72623842526276557,"fwt":1700000000,"hw":72623842526276557,"pd":1600000000,"r":[)";
    for (int i = 0; i < 256; ++i) {
        if (i > 0) record += ",";
        // The values run from -4000 (i = 0) to 5435 (i = 255) and turn positive at i = 109 (33),
        // so numbers of both signs and several lengths are read.
        record += R"({"i":)" + std::to_string(i) + R"(,"v":)" + std::to_string(i * 37 - 4000) + "}";
    }
    record += R"(],"c":[{"k":1,"v":0},{"k":2,"v":null}]})";
    return tag_first ? R"({"t":"h","v":)" + record + "}" : R"({"v":)" + record + R"(,"t":"h"})";
}

// The baseline for the two frame benchmarks: it reads the tag-first text into a tree without
// making a message of it.
void BM_PlainParse(benchmark::State& state) {
    const std::string frame = module_frame(true);
    for (auto _ : state) {
        auto tree = commons::json::parse(frame);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_FrameTagFirst(benchmark::State& state) {
    const std::string frame = module_frame(true);
    for (auto _ : state) {
        auto message = commons::qhub::WsMessage::from_text(frame);
        // A frame that is refused early would look fast, so a failure marks the run as failed.
        if (!message) state.SkipWithError(message.error().message().c_str());
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

// Here the reader meets the whole record before the tag that says what it is.
void BM_FrameContentFirst(benchmark::State& state) {
    const std::string frame = module_frame(false);
    for (auto _ : state) {
        auto message = commons::qhub::WsMessage::from_text(frame);
        if (!message) state.SkipWithError(message.error().message().c_str());
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

BENCHMARK(BM_PlainParse);
BENCHMARK(BM_FrameTagFirst);
BENCHMARK(BM_FrameContentFirst);

}  // namespace

BENCHMARK_MAIN();
