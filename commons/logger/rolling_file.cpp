/*
 * Appends formatted lines to an open descriptor and rolls the file once its size passes the limit.
 * `open` creates the directory and the file and hands the descriptor to the appender; `append`
 * formats a record, and `append_line` writes it, counts its bytes and rolls when needed, under the
 * mutex. A roll closes the descriptor, lets the roller shift the numbered files by renaming, then
 * opens the active path again. Errors met while appending or rolling are not returned to the
 * caller.
 */
#include "commons/logger/rolling_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commons/logger/line_format.hpp"
#include "commons/posix/private_dirs.hpp"

namespace commons::logger {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndexSlot = "{}";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The file descriptor and its size, or the I/O error's text.
error::Result<std::pair<int, std::uint64_t>> open_for_append(const fs::path& file) {
    // O_APPEND puts each write at the current end, so two appenders open on the same file, as
    // during a configuration swap, don't overwrite each other.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, posix::kPrivateFileMode);
    if (fd < 0) return error::fail(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so it is saved first.
        int err = errno;
        ::close(fd);
        return error::fail(errno_text(err));
    }
    return std::pair<int, std::uint64_t>{fd, static_cast<std::uint64_t>(st.st_size)};
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A write may take just part of the data: if 6 of 10 bytes go out, the loop continues with
        // the other 4.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void report(std::string_view what) {
    std::fprintf(stderr, "log file error: %.*s\n", int(what.size()), what.data());
}

}  // namespace

error::Result<FixedWindowRoller> FixedWindowRoller::build(std::string pattern, std::uint32_t base,
                                                          std::uint32_t count) {
    if (pattern.find(kIndexSlot) == std::string::npos) return error::fail("pattern does not contain `{}`");
    // Subtracting keeps the test itself from overflowing: base UINT32_MAX is accepted with count 1
    // and refused with count 2. Count 0 is let through first because count - 1 would wrap.
    if (count > 0 && base > UINT32_MAX - (count - 1))
        return error::fail("base index plus count is out of range");
    return FixedWindowRoller(std::move(pattern), base, count);
}

fs::path FixedWindowRoller::path_for(std::uint32_t index) const {
    std::string out = pattern_;
    out.replace(out.find(kIndexSlot), kIndexSlot.size(), std::to_string(index));
    return out;
}

error::Result<void> FixedWindowRoller::roll(const fs::path& active) const {
    std::error_code ec;
    if (count_ == 0) {
        fs::remove(active, ec);
        if (ec) return error::fail(ec.message());
        return {};
    }
    fs::path oldest = path_for(base_ + count_ - 1);
    // Removing a file that isn't there is no error, so a window not yet full passes.
    fs::remove(oldest, ec);
    if (ec) return error::fail(ec.message());
    // Highest index first, so each target name is free: with base 0 and count 3, 2 is removed, 1
    // becomes 2, 0 becomes 1, and the active file then becomes 0.
    for (std::uint32_t i = count_ - 1; i > 0; --i) {
        fs::path from = path_for(base_ + i - 1);
        if (!fs::exists(from, ec)) continue;
        fs::rename(from, path_for(base_ + i), ec);
        if (ec) return error::fail(ec.message());
    }
    fs::path newest = path_for(base_);
    if (newest.has_parent_path() && !fs::is_directory(newest.parent_path(), ec))
        ec = posix::create_private_directories(newest.parent_path());
    if (ec) return error::fail(ec.message());
    fs::rename(active, newest, ec);
    if (ec) return error::fail(ec.message());
    return {};
}

error::Result<std::shared_ptr<RollingFileAppender>> RollingFileAppender::open(fs::path file,
                                                                              std::uint64_t size_limit,
                                                                              FixedWindowRoller roller) {
    std::error_code ec;
    if (file.has_parent_path() && !fs::is_directory(file.parent_path(), ec)) {
        ec = posix::create_private_directories(file.parent_path());
        if (ec) return error::fail(ec.message());
    }
    auto opened = QNLY_TRY(open_for_append(file));
    return std::shared_ptr<RollingFileAppender>(
        new RollingFileAppender(std::move(file), size_limit, std::move(roller), opened.first, opened.second));
}

RollingFileAppender::RollingFileAppender(fs::path file, std::uint64_t size_limit, FixedWindowRoller roller,
                                         int fd, std::uint64_t size)
    : file_(std::move(file)), size_limit_(size_limit), roller_(std::move(roller)), fd_(fd), size_(size) {}

RollingFileAppender::~RollingFileAppender() {
    if (fd_ >= 0) ::close(fd_);
}

void RollingFileAppender::append(const Record& record) { append_line(format_file_line(record, local_now())); }

void RollingFileAppender::append_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        auto reopened = open_for_append(file_);
        if (!reopened) return;  // already reported when it first failed
        std::tie(fd_, size_) = *reopened;
    }
    if (!write_all(fd_, line)) {
        report(errno_text(errno));
        return;
    }
    size_ += line.size();
    // Checked after the write, so a file can exceed the limit by its last line; a file of exactly
    // the limit isn't rolled yet.
    if (size_ > size_limit_) roll_locked();
}

void RollingFileAppender::roll_locked() {
    ::close(fd_);
    // Marks the descriptor as gone, so after a failed reopen neither the destructor nor the next
    // record uses a closed number.
    fd_ = -1;
    // On a failed roll the active file keeps growing rather than losing records.
    if (auto rolled = roller_.roll(file_); !rolled) report(rolled.error().message());
    // After a good roll this creates an empty file; after a failed one it picks up the old file
    // with its size, so the next record tries the roll again.
    auto reopened = open_for_append(file_);
    if (!reopened) {
        report(reopened.error().message());
        return;
    }
    std::tie(fd_, size_) = *reopened;
}

}  // namespace commons::logger
