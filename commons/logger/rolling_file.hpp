// A log file rolled by size into a fixed window of numbered files: the
// newest rolled file has the base index, the oldest is removed on the next
// roll. Rolling and writing happen under one lock, so a record is never split
// across two files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "commons/logger/appender.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::logger {

class FixedWindowRoller {
  public:
    // `pattern` holds "{}" where the index goes.
    static error::Result<FixedWindowRoller> build(std::string pattern, std::uint32_t base,
                                                  std::uint32_t count);

    std::filesystem::path path_for(std::uint32_t index) const;

    // Moves every rolled file up one index (dropping the oldest) and the
    // active file to the base index. With a window of 0 the active file is
    // removed.
    error::Result<void> roll(const std::filesystem::path& active) const;

    std::uint32_t count() const { return count_; }

  private:
    FixedWindowRoller(std::string pattern, std::uint32_t base, std::uint32_t count)
        : pattern_(std::move(pattern)), base_(base), count_(count) {}

    std::string pattern_;
    std::uint32_t base_;
    std::uint32_t count_;
};

class RollingFileAppender final : public Appender {
  public:
    // Opens `file` for appending (creating it and its directory when missing).
    static error::Result<std::shared_ptr<RollingFileAppender>> open(std::filesystem::path file,
                                                                    std::uint64_t size_limit,
                                                                    FixedWindowRoller roller);
    ~RollingFileAppender() override;
    RollingFileAppender(const RollingFileAppender&) = delete;
    RollingFileAppender& operator=(const RollingFileAppender&) = delete;

    void append(const Record& record) override;
    // Writes one already formatted line (with its line end).
    void append_line(std::string_view line);

  private:
    RollingFileAppender(std::filesystem::path file, std::uint64_t size_limit, FixedWindowRoller roller,
                        int fd, std::uint64_t size);
    void roll_locked();

    const std::filesystem::path file_;
    const std::uint64_t size_limit_;
    const FixedWindowRoller roller_;
    std::mutex mutex_;    // guards fd_ and size_
    int fd_;              // -1 after a failed reopen; retried on the next record
    std::uint64_t size_;  // bytes in the active file
};

}  // namespace commons::logger
