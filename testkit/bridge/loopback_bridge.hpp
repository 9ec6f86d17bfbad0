// Runs the loopback bridge executable on a given HOME and talks to it over
// 127.0.0.1 as a browser would: raw HTTP requests, the /events stream, the
// log file. Every wait is bounded; the child is ended with its object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit::bridge {

// The first start creates an installation and clones its library.
inline constexpr std::chrono::seconds kStartTimeout{120};

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// One connection: sends the raw request, reads until the bridge closes it.
std::optional<Reply> send_request(std::uint16_t port, const std::string& raw);

std::string request(std::string_view method, std::string_view target, std::string_view headers,
                    std::string_view body);

std::string read_text(const std::filesystem::path& path);
// The same file as bytes (a DER certificate, say).
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// The bridge as a child: its ready line read from a pipe, its standard error in a file.
class Process {
  public:
    // `env` adds to (or replaces in) the cleaned environment the child gets.
    Process(const std::string& executable, const std::filesystem::path& home,
            std::vector<std::string> extra = {}, std::vector<std::pair<std::string, std::string>> env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool ready() const { return port_ != 0; }
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    const std::string& ready_line() const { return line_; }
    std::string stderr_text() const { return read_text(err_path_); }
    std::string auth() const { return "Authorization: Bearer " + token_ + "\r\n"; }

    // One /ipc call with the message text as written.
    std::optional<Reply> ipc_text(std::string_view message) const;

    // The exit status once the process ended by itself.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  private:
    void read_ready_line();

    std::filesystem::path err_path_;
    static inline int starts_ = 0;
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string line_;
    std::uint16_t port_ = 0;
    std::string token_;
};

// The log file of an installation under that HOME, once there is one.
std::optional<std::filesystem::path> log_file(const std::filesystem::path& home);

// Polls the log until it holds the text (the logger may write a moment later).
bool log_shows(const std::filesystem::path& home, std::string_view text);

// Reads from an open event stream until the text arrives or the time runs out.
class EventStream {
  public:
    EventStream(std::uint16_t port, const std::string& raw);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    const std::string& received() const { return received_; }

  private:
    int fd_ = -1;
    std::string received_;
};

// The data lines of every event of that name received so far, in order.
std::vector<std::string> event_data(const std::string& stream, std::string_view name);

}  // namespace testkit::bridge
