// A small set of logic blocks with real scripts, for tests and benchmarks of
// local runs: an input, a pass-through process, a register output, a
// scheduler block and a two-block cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commons/descriptors/block/descriptor.hpp"

namespace testkit::library {

struct SampleBlock {
    commons::descriptors::block::LogicBlockDescriptor descriptor;
    std::string source;
};

// Input: output 1 "value" gets the integer the run was given.
SampleBlock logic_input();
// Process: output 1 "out" gets what arrived on input 1 "in".
SampleBlock logic_pass();
// Output: the register gets the integer that arrived on input 1 "in".
SampleBlock logic_register();
// Scheduler input block: sets output "tick" to true on each main run; its
// next activation is one hour after the time it is asked.
SampleBlock logic_scheduler();

struct SampleLink {
    std::string src;
    std::uint32_t src_channel;
    std::string dst;
    std::uint32_t dst_channel;
};
// Two pass-through blocks, each feeding the other.
std::vector<SampleLink> two_block_cycle(const std::string& a, const std::string& b);

}  // namespace testkit::library
