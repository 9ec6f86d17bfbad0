// What a fresh machine costs by how deep its operand stack goes: per
// iteration a machine is made through the flat interface, runs a loop that
// leaves `results` values behind as expression statements, and is destroyed,
// as a stage run makes and drops its own. Only the core library is linked,
// so the same source builds against any tree of it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qlng/flat.hpp"

namespace {

std::vector<std::uint8_t> compile(const std::string& source) {
    qlng_compiler* compiler = compiler_create();
    std::uint32_t length = 0;
    const std::uint8_t* image = compiler_compile(compiler, source.c_str(), &length);
    std::vector<std::uint8_t> copy;
    if (image != nullptr) copy.assign(image, image + length);
    compiler_destroy(compiler);
    return copy;
}

// `results` calls of a native as statements, each result left on the stack.
std::string leaving(std::int64_t results, const char* statement) {
    return "i = 0\nwhile (i < " + std::to_string(results) + ") {\n  " + statement + "\n  i = i + 1\n}\n";
}

void run_fresh(benchmark::State& state, const char* statement) {
    const auto results = state.range(0);
    const auto image = compile(leaving(results, statement));
    if (image.empty()) {
        state.SkipWithError("compile failed");
        return;
    }
    for (auto _ : state) {
        qlng_vm* vm = vm_create();
        const std::int32_t rc = vm_execute(vm, static_cast<std::uint32_t>(image.size()), image.data());
        vm_destroy(vm);
        if (rc != QLNG_RESULT_OK) {
            state.SkipWithError(("run failed: " + std::to_string(rc)).c_str());
            return;
        }
    }
}

void fresh_native(benchmark::State& state) { run_fresh(state, "math::abs(1)"); }
// The same loop with nothing called: what the loop and the stack cost alone.
void fresh_constant(benchmark::State& state) { run_fresh(state, "1"); }

void sizes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : {100, 300, 3'000, 30'000, 300'000}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(fresh_native)->Apply(sizes);
BENCHMARK(fresh_constant)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
