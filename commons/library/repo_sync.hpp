// The library repository on disk: its clone, the first clone at start-up and
// the re-clone on request. Both clone into the temporary place and move the
// new tree in only once it is complete: a failed or cut re-clone never leaves
// the application without its library, and a first clone that is cut, by a
// signal, a kill or a power cut, never leaves an empty one that later starts
// would take for a library and never clone again.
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
// The name lookup is part of connecting, over every transport: a name server
// that never answers ends the clone at the connect bound or at the stop.
// A clone cut short leaves its partial tree where it was cloning.
//
// A user and password in the installation's URL stay there: the clone's
// saved remote (.git/config) holds the URL without them, no FETCH_HEAD is
// written, and the SSH child reads the URL from a pipe, not from its
// environment or arguments. Only the log shows the URL, with the password
// masked.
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

// Connecting: the name lookup, TCP, and the TLS or SSH handshake.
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

// The first clone, when nothing is at the resources directory, or only what
// a first clone cut short in an earlier version left (a `.git` alone, with no
// commit), which is moved aside first; anything else there, a library
// placed by hand included, is never refreshed at start-up. One that fails
// leaves nothing behind, so that the next start clones again. The caller
// holds the configuration's write lock.
commons::error::Result<void> init_remote_repo(const Config& config);

// Replaces the library by a fresh clone. The caller holds the configuration's
// write lock.
commons::error::Result<void> sync_remote_repo(const Config& config);

}  // namespace commons::config
