/*
 * Supplies scripts with doubles from a 64-bit Mersenne Twister. A thread creates and seeds its
 * engine on its first draw, and later draws only advance that engine.
 */
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

#include "commons/logger/log.hpp"
#include "qulang/number/number.hpp"
#include "qulang/stdimpl/natives.hpp"
#include "qulang/value/host_args.hpp"

namespace qulang::stdimpl::random {
namespace {

// One generator per thread, so no lock is taken; seeded from the kernel.
std::mt19937_64& generator() {
    thread_local std::mt19937_64 engine = [] {
        std::array<std::uint32_t, 8> seed{};
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<unsigned char*>(seed.data());
        // getrandom may deliver fewer bytes than asked, so the loop collects until all 32 are
        // there; an error leaves it early.
        while (got < sizeof(seed)) {
            const ssize_t n = getrandom(bytes + got, sizeof(seed) - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A partly filled seed is not kept: all eight words are drawn anew from the standard
        // library's device.
        if (got < sizeof(seed)) {
            std::random_device device;
            for (auto& word : seed) word = device();
        }
        std::seed_seq sequence(seed.begin(), seed.end());
        return std::mt19937_64(sequence);
    }();
    return engine;
}

}  // namespace

std::int32_t random(std::uint8_t, qlng_value*, qlng_value* ret, void*) {
    if (ret == nullptr) {
        QLOG_ERROR(kTarget, "math::random: ret_val argument is required");
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    // The upper 53 bits scaled by 2^-53: exactly representable, below 1.
    const std::uint64_t word = generator()();
    // For example, a word of 2^63 shifts to 2^52 and gives 0.5; the largest word gives 1 - 2^-53.
    const double v = static_cast<double>(word >> 11) * 0x1.0p-53;
    value_set_number(ret, number::Number::Float(v));
    return 0;
}

}  // namespace qulang::stdimpl::random
