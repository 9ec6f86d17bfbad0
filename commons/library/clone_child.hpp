// An SSH clone in a child process: this same executable, exec'd with the job
// in its environment and the URL on its standard input, runs the clone before
// main and reports over a pipe when it starts to connect, when the SSH
// handshake is done and whenever bytes arrive; the parent kills it at the
// bounds or at the stop. See repo_sync.hpp for why SSH goes this way.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "commons/library/bounded_stream.hpp"
#include "commons/result/internal_error.hpp"

struct git_remote_callbacks;

namespace commons::config {

// Whether libgit2 takes `url` to its SSH transport: an ssh URL, or one with a
// colon and no scheme of its own (user@host:path).
bool runs_in_child(std::string_view url);

// The remote's host name alone: never a user or password of the URL.
std::string remote_host(std::string_view url);

// The URL as the log may show it: a password given in it masked as "***".
std::string url_for_log(std::string_view url);

// The URL without its user and password, as a clone's saved remote keeps it.
std::string url_without_credentials(std::string_view url);

// The longest wait for the child's first report: its own start-up, which the
// remote's bounds must not be charged with, and which a busy machine slows.
inline constexpr std::chrono::milliseconds kCloneStartBound{std::chrono::seconds(30)};

// The clone's libgit2 steps, with `callbacks` on its fetch; below 0 on failure
// (git_error_last says why).
using CloneSteps = int (*)(const std::filesystem::path& destination, const std::string& url,
                           const git_remote_callbacks& callbacks);

commons::error::Result<void> clone_in_child(const std::filesystem::path& destination, std::string_view url,
                                            CloneBounds bounds, std::stop_token stop);

// In a process started by clone_in_child, runs its job and ends the process;
// elsewhere returns at once. Called before main.
void serve_clone_job(CloneSteps steps);

}  // namespace commons::config
