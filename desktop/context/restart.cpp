/*
 * Reads the running program's path and arguments from /proc and replaces the process image with
 * them. exec_self gathers both before it changes anything, so a failed read returns an error and
 * leaves the process as it was.
 */
#include "desktop/context/restart.hpp"

#include <fmt/format.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qnly::context {

using commons::error::fail;
using commons::error::InternalError;

commons::error::Result<std::string> self_executable() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminator and cuts a long path silently, so a result that fills all 4096
    // bytes counts as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return fail(fmt::format("cannot read the program path: {}", std::strerror(errno)));
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

commons::error::Result<std::vector<std::string>> self_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return fail("cannot read the program arguments");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // Arguments are divided by zero bytes; two in a row give an empty argument, which is kept.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    if (args.empty()) return fail("cannot read the program arguments");
    return args;
}

InternalError exec_self() {
    auto exe = self_executable();
    if (!exe) return exe.error();
    auto args = self_arguments();
    if (!args) return args.error();
    std::vector<char*> argv;
    // These pointers borrow from args, which must stay alive and unchanged until execv.
    for (auto& a : *args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A new image discards unwritten stdio buffers, so they are flushed first.
    std::fflush(nullptr);
    // Descriptors opened without close-on-exec (store, sockets) must not reach the new image.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execv(exe->c_str(), argv.data());
    return InternalError(fmt::format("cannot restart {}: {}", *exe, std::strerror(errno)));
}

}  // namespace qnly::context
