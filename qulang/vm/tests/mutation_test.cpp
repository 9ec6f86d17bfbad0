// Bounded random mutations of scripts and images: compiling and running them
// must never crash, whatever code comes back. Runs execute in a child process
// with a timer, since a mutated loop may never end; the child's own
// sanitizers turn any memory fault into a failing exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qlng/crc32.hpp"
#include "qulang/lib/compiler.hpp"
#include "qulang/vm/virtual_machine.hpp"

namespace {

using qulang::vm::VirtualMachine;

// Reads the scripts directly inside the corpus directory, without going into subdirectories, and
// adds one of its own.
std::vector<std::string> seed_scripts() {
    std::vector<std::string> seeds;
    const std::filesystem::path dir = std::filesystem::path(QNLY_SOURCE_DIR) / "qulang" / "corpus";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".qnly") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        seeds.push_back(text.str());
    }
    // Directory order is unspecified, and seeds are picked by index, so without sorting the fixed
    // random seed would not give the same mutants again.
    std::sort(seeds.begin(), seeds.end());
    // This seed has a function f with two parameters, the name and argument count that run_one
    // calls.
    seeds.push_back(
        "extern fn f(a, b) {\n"
        "  m = map::new()\n"
        "  map::put(m, \"k\", array::new(a, b))\n"
        "  return array::get_at(map::get(m, \"k\"), 1)\n"
        "}\n");
    return seeds;
}

// Many of these open a block, string or comment without closing it, which random bytes would
// seldom manage.
const char* const kFragments[] = {
    "(",  ")",     "{",     "}\n",     "\n",        "while (true) {\n",    "fn ", "extern ", "\"", "\"\"\"",
    "0x", "-",     "::",    "return ", "break\n",   "9223372036854775807", ".",   "/*",      "//", "=",
    "+=", " and ", " shl ", "~",       "str::fmt(", "array::new(",         ","};

// Applies one to four edits to its own copy: overwrite a byte, insert a fragment, erase a piece or
// repeat one.
std::string mutate_source(std::string s, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        // The position may equal the size, which lets a fragment go at the very end; the other
        // edits do nothing there.
        const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
            case 0:
                if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(rng() % 256);
                break;
            case 1: s.insert(pos, kFragments[rng() % std::size(kFragments)]); break;
            case 2:
                if (pos < s.size()) s.erase(pos, 1 + rng() % 8);
                break;
            default:
                // Repeats up to 16 bytes in place: "abc" at position 1 with length 2 becomes
                // "abcbc". substr stops at the end of the text.
                if (pos < s.size()) s.insert(pos, s.substr(pos, 1 + rng() % 16));
                break;
        }
    }
    return s;
}

// Flips bytes after the magic; keeps the checksum valid half of the time so
// the loader and interpreter see the damage.
std::vector<std::uint8_t> mutate_image(std::vector<std::uint8_t> image, std::mt19937& rng) {
    // Four leading bytes and four of checksum leave nothing in between to damage.
    if (image.size() <= 8) return image;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
        // For 20 bytes this gives 4 to 19, so the checksum itself can be hit as well.
        const std::size_t pos = 4 + rng() % (image.size() - 4);
        image[pos] =
            rng() % 3 == 0 ? static_cast<std::uint8_t>(rng() % 40) : static_cast<std::uint8_t>(rng());
    }
    // Cuts off at most size - 1 bytes, so one byte is left at least; a deep cut can reach into the
    // magic.
    if (rng() % 2 == 0) image.resize(image.size() - rng() % image.size());
    // The size is tested again because the cut may have left fewer than four bytes, and size - 4
    // would then wrap around.
    if (rng() % 2 == 0 && image.size() > 4) {
        const std::uint32_t crc = qlng::hash::crc32(image.data(), image.size() - 4);
        // Writes the checksum with its high byte first, over whatever the last four bytes now are.
        for (int i = 0; i < 4; ++i)
            image[image.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    return image;
}

// The results are dropped because an error code is a fine outcome; only a crash counts. f runs on
// the machine that has just run main, so a failed main must leave it usable.
void run_one(const std::vector<std::uint8_t>& image) {
    VirtualMachine vm;
    (void)vm.execute(image);
    std::vector<qulang::vm::UnmanagedValue> args;
    args.emplace_back(std::uint16_t{3});
    args.emplace_back(std::string_view("s"));
    (void)vm.execute_fun(image, "f", std::move(args));
}

// Runs main and a function of every image in child processes (forking an
// instrumented process is slow, so one child takes many images). The child
// reports each index before running it; a timer ends one that never stops,
// and the next child resumes after it. Gives the index and reason of the
// first image that crashed, if any.
std::optional<std::pair<std::size_t, std::string>> first_crash(
    const std::vector<std::vector<std::uint8_t>>& images) {
    std::size_t next = 0;
    while (next < images.size()) {
        int fds[2];
        if (pipe(fds) != 0) return std::pair{next, std::string("pipe failed")};
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            for (std::size_t i = next; i < images.size(); ++i) {
                // The index goes straight to the pipe without a buffer, so the parent can still
                // read it after a crash in the run below.
                if (write(fds[1], &i, sizeof i) != sizeof i) _exit(3);
                // Seeds finish in milliseconds; only a mutated endless loop meets this.
                itimerval limit{};
                limit.it_value.tv_usec = 300'000;
                // Setting the timer again replaces the old one, so each image gets its own 300 ms.
                // SIGALRM is not handled, so it ends the child.
                setitimer(ITIMER_REAL, &limit, nullptr);
                run_one(images[i]);
            }
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test process.
            _exit(0);
        }
        // While the parent held a write end open, the read loop below would not see the end of the
        // pipe.
        close(fds[1]);
        std::size_t last = next, index = 0;
        bool any = false;
        // Reads until the child is gone, before waiting for it, since a full pipe would block the
        // child. The last index is the image that was running at the end.
        while (read(fds[0], &index, sizeof index) == sizeof index) {
            last = index;
            any = true;
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
        if (!any) return std::pair{next, std::string("child reported nothing")};
        // The looping image is skipped: if it was 41, the next child starts at 42. Since an index
        // was read, next grows each time and the outer loop ends.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            next = last + 1;
            continue;
        }
        // A fault found by a sanitizer shows as an exit status, a plain crash as a signal.
        return std::pair{last, WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                 : "signal " + std::to_string(WTERMSIG(status))};
    }
    return std::nullopt;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

TEST(QulangMutation, MutatedScriptsCompileOrFailCleanly) {
    const auto seeds = seed_scripts();
    ASSERT_FALSE(seeds.empty());
    // A fixed seed, used through plain remainders instead of library distributions, repeats the
    // same mutants on each run.
    std::mt19937 rng(20261215);
    std::vector<std::string> sources;
    std::vector<std::vector<std::uint8_t>> images;
    for (int i = 0; i < 1000; ++i) {
        const std::string source = mutate_source(seeds[rng() % seeds.size()], rng);
        qulang::Compiler compiler;
        const auto image = compiler.compile(source);
        if (!image) {
            const int code = compiler.get_compile_error_code();
            // A NUL byte in the source is recognised by its message, the other errors by their
            // code.
            const bool known = (code >= 100 && code <= 112) || (code >= 200 && code <= 204) ||
                               image.error().starts_with("nul byte found");
            EXPECT_TRUE(known) << "code " << code << " for:\n" << source;
            continue;
        }
        // Both lists grow together, so the index from first_crash finds the source as well as the
        // image.
        sources.push_back(source);
        images.push_back(*image);
    }
    // Without this check, mutants that all fail to compile would pass with nothing run.
    EXPECT_GT(images.size(), 20u) << "the mutations should leave some scripts valid";
    const auto crash = first_crash(images);
    EXPECT_FALSE(crash) << crash->second << " for:\n" << sources[crash->first];
}

TEST(QulangMutation, MutatedImagesAreRefusedOrRunWithoutCrashing) {
    const auto seeds = seed_scripts();
    std::vector<std::vector<std::uint8_t>> images;
    for (const auto& s : seeds) {
        qulang::Compiler compiler;
        if (auto image = compiler.compile(s)) images.push_back(*image);
    }
    ASSERT_FALSE(images.empty());
    std::mt19937 rng(7);
    std::vector<std::vector<std::uint8_t>> mutated;
    for (int i = 0; i < 3000; ++i) mutated.push_back(mutate_image(images[rng() % images.size()], rng));
    const auto crash = first_crash(mutated);
    // The streamed text is evaluated only on failure, so crash is not dereferenced when empty.
    EXPECT_FALSE(crash) << crash->second << " for image " << hex(mutated[crash->first]);
}

}  // namespace
