// Runs under a real address-space limit, each case in a child process of its
// own. Built without the sanitizers (they reserve terabytes of address space
// and could not start under any such limit).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qlng/compiler.hpp"
#include "qlng/flat.hpp"

namespace {

struct VmDeleter {
    void operator()(qlng_vm* vm) const { vm_destroy(vm); }
};
using VmPtr = std::unique_ptr<qlng_vm, VmDeleter>;

std::vector<std::uint8_t> compile(const std::string& source) {
    qlng::Compiler compiler;
    std::uint32_t length = 0;
    const std::uint8_t* image = compiler.compile(source, length);
    return image == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(image, image + length);
}

std::string leaving(long results) {
    return "i = 0\nwhile (i < " + std::to_string(results) + ") {\n  i\n  i = i + 1\n}\n";
}

// The address space the process holds now, in bytes.
std::size_t address_space_in_use() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f == nullptr || std::fscanf(f, "%lu", &pages) != 1) std::abort();
    std::fclose(f);
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// In the child: the machine and image are made first, then the limit leaves
// `room` bytes above what the process holds; the run's outcome is the exit
// status (0 as expected, 1 otherwise, with what it got on stderr).
[[noreturn]] void run_limited(long results, std::size_t room, std::int32_t want_rc, qlng_fault want_fault) {
    const auto image = compile(leaving(results));
    VmPtr vm{vm_create()};
    if (image.empty() || vm == nullptr) std::_Exit(2);
    const rlimit limit{address_space_in_use() + room, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    const std::int32_t rc = vm_execute(vm.get(), static_cast<std::uint32_t>(image.size()), image.data());
    const qlng_fault fault = vm_get_fault(vm.get());
    if (rc == want_rc && fault == want_fault) std::_Exit(0);
    std::fprintf(stderr, "got %d with fault %d\n", rc, static_cast<int>(fault));
    std::_Exit(1);
}

constexpr std::size_t kMb = std::size_t{1} << 20;

// 16 MB to spare: enough for a stack that stays an allocation, not for the
// 40 MB reservation of a deep one. 256 kB: not even for doubling to 30,000
// entries (1.2 MB).
TEST(VmAddressSpaceLimitTest, RefusedMemoryIsTheMemoryFaultAndShallowRunsStillRun) {
    struct Case {
        const char* what;
        long results;
        std::size_t room;
        std::int32_t rc;
        qlng_fault fault;
    };
    const Case cases[] = {
        {"300 results in 16 MB", 300, 16 * kMb, QLNG_RESULT_OK, QLNG_FAULT_NONE},
        {"30,000 results in 16 MB", 30'000, 16 * kMb, QLNG_RESULT_OK, QLNG_FAULT_NONE},
        {"100,000 results in 16 MB: no room to reserve", 100'000, 16 * kMb, QLNG_RESULT_BAD_ARGUMENT,
         QLNG_FAULT_MEMORY},
        {"30,000 results in 256 kB: no room to double", 30'000, kMb / 4, QLNG_RESULT_BAD_ARGUMENT,
         QLNG_FAULT_MEMORY},
        {"100,000 results in 256 MB", 100'000, 256 * kMb, QLNG_RESULT_OK, QLNG_FAULT_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(run_limited(c.results, c.room, c.rc, c.fault), testing::ExitedWithCode(0), "");
    }
}

// 25,000 machines alive at once, each run past its small start and kept
// (about 35 kB each, 0.9 GB in all: too much for the sanitized build). A
// stack that stays an allocation takes none of the process's mappings, so
// their number does not bound how many machines can be alive.
TEST(VmAddressSpaceLimitTest, TwentyFiveThousandMachinesPastTheirSmallStartAllRun) {
    const auto image = compile(leaving(300));
    ASSERT_FALSE(image.empty());
    std::vector<VmPtr> machines;
    machines.reserve(25'000);
    for (int n = 0; n < 25'000; ++n) {
        VmPtr& vm = machines.emplace_back(vm_create());
        ASSERT_NE(vm, nullptr) << n;
        ASSERT_EQ(vm_execute(vm.get(), static_cast<std::uint32_t>(image.size()), image.data()),
                  QLNG_RESULT_OK)
            << n << " with fault " << vm_get_fault(vm.get());
    }
}

}  // namespace
