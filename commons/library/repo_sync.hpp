// The library repository on disk: its clone, the first clone at start-up and
// the re-clone on request. A re-clone swaps the new tree in only once it is
// complete, so a failed one never leaves the application without a library.
//
// A remote that accepts the connection and then sends nothing must not hold
// the start or a sync for good, nor the exit. libgit2 1.5 has no time-out of
// its own, but it takes a socket stream of the caller's (git2/sys/stream.h):
// for the length of a clone over HTTP, HTTPS or git, its standard stream is
// ours (bounded_stream.hpp), whose connect and every wait end at the bounds
// below or as soon as the calling task's stop is requested
// (commons::tls::AbortScope: the runtime's stop at exit). libgit2's own TLS and
// certificate check stay on top of it; the TLS handshake counts as connecting
// until the first application-data record goes out. A clone that keeps
// receiving is never cut, however long it takes. A transport over our HTTPS
// client would have to speak git's smart protocol itself, and a child process
// for every clone would change how every clone runs, the local one of the
// development installation included.
// libgit2 1.5's SSH transport takes the descriptor out of its own socket
// stream, so an SSH clone must never get ours: it runs in a child process
// (this same executable, exec'd; clone_child.hpp) that reports the end of the
// handshake and each arrival of bytes, and is killed at the bounds or the stop.
// Its remote's list of branches counts as one wait, as no report comes then.
// A clone cut short leaves its partial tree where it was cloning.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "commons/config/config.hpp"
#include "commons/library/bounded_stream.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::config {

inline constexpr std::string_view kLibraryBranch = "develop";
inline constexpr std::string_view kRepoLogTarget = "commons::config";

// Connecting, from the resolved address: TCP, and the TLS or SSH handshake.
inline constexpr std::chrono::milliseconds kCloneConnectBound{std::chrono::seconds(10)};
// The longest wait on the remote without a byte received.
inline constexpr std::chrono::milliseconds kCloneSilenceBound{std::chrono::seconds(60)};

// The bounds every later clone runs with; tests shorten them (the bridge's
// knobs QNLY_LIBRARY_CONNECT_BOUND_MS and QNLY_LIBRARY_SILENCE_BOUND_MS).
void set_clone_bounds(CloneBounds bounds);
CloneBounds clone_bounds();

// A single-branch clone of "develop", without tags and with line-ending
// conversion off in the new repository only; the git library's message on
// failure, or the bound's ("could not connect to {host} within 10 s", "the
// library clone from {host} received nothing for 60 s") or the stop's.
commons::error::Result<void> clone_repo(const std::filesystem::path& destination, std::string_view url);

// The first clone. The caller holds the configuration's write lock.
commons::error::Result<void> init_remote_repo(const Config& config);

// Replaces the library by a fresh clone. The caller holds the configuration's
// write lock.
commons::error::Result<void> sync_remote_repo(const Config& config);

}  // namespace commons::config
