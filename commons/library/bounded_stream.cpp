// The bounded socket stream. Its failure texts other than the bounds' are
// those of libgit2's own socket stream, so that a refused or unresolvable
// remote reads as it always did.
#include "commons/library/bounded_stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <system_error>
#include <thread>

#include <git2.h>
#include <git2/sys/stream.h>

#include "commons/tls/https_client.hpp"

namespace commons::config {

namespace {

using Clock = std::chrono::steady_clock;

// The scope that stream_init takes bounds, stop token and owner from. BoundedStreams sets it in
// its constructor and puts the earlier value back in its destructor; while it is null, a new
// stream keeps its default bounds and has no stop.
thread_local BoundedStreams* current = nullptr;

// Record types of TLS: the stream sees only bytes, and a TLS client's first
// record is a handshake one, its first application-data record comes once the
// handshake is done.
constexpr unsigned char kTlsHandshake = 0x16;
constexpr unsigned char kTlsApplicationData = 0x17;

// Ready covers errors and hang-ups on the socket too, so the caller learns of those from its next
// socket call. Failed means poll itself failed, with the reason in errno.
enum class Waited { Ready, TimedOut, Stopped, Failed };

// getaddrinfo can be neither bounded nor stopped, so it runs on a thread of
// its own and the connect waits on its end beside the bound and the stop. A
// connect that gives up leaves the thread to finish alone: the thread owns a
// share of this record and touches nothing else, so it may outlive the
// stream, the clone and libgit2. It ends within the resolver's own time-outs.
struct NameLookup {
    std::string host;
    std::string port;
    int done_fd = -1;  // readable once the lookup ended
    std::atomic<bool> done{false};
    // `rc` and `info` are plain fields written by the lookup thread; they may be read only after
    // `done` has been seen true.
    int rc = 0;
    addrinfo* info = nullptr;

    NameLookup(std::string h, std::string p) : host(std::move(h)), port(std::move(p)) {}
    ~NameLookup() {
        // Runs in whichever of the connect and the lookup thread drops its share last, so
        // `done_fd` cannot be closed while run() has yet to write to it.
        if (info != nullptr) ::freeaddrinfo(info);
        if (done_fd >= 0) ::close(done_fd);
    }
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // The lookup under way, or the errno of what could not be made.
    static std::expected<std::shared_ptr<NameLookup>, int> start(const std::string& host,
                                                                 const std::string& port) {
        auto lookup = std::make_shared<NameLookup>(host, port);
        lookup->done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (lookup->done_fd < 0) return std::unexpected(errno);
        try {
            // The lambda holds its own shared_ptr copy, which keeps the record alive until run()
            // returns. If no thread can be made, the constructor throws and the record goes with
            // its descriptor.
            std::thread([lookup] { lookup->run(); }).detach();
        } catch (const std::system_error& e) {
            return std::unexpected(e.code().value());
        }
        return lookup;
    }

    void run() {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_family = AF_UNSPEC;
        rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &info);
        // `done` is stored before the descriptor is written: a connect woken by the descriptor
        // must find the result already published, or found() would report a failure.
        done.store(true, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(done_fd, &one, sizeof one);
    }

    // What the lookup found once it ended; nullptr when it failed (`rc` says why).
    const addrinfo* found() const {
        // The list belongs to the record, so the caller must keep its shared_ptr while it walks
        // the addresses.
        if (!done.load(std::memory_order_acquire) || rc != 0) return nullptr;
        return info;
    }
};

struct Stream {
    git_stream parent{};  // first, as libgit2 requires
    std::string host;
    std::string port;
    int fd = -1;
    BoundedStreams* owner = nullptr;
    // These defaults hold only for a stream opened while no BoundedStreams lives on the thread.
    CloneBounds bounds{std::chrono::seconds(10), std::chrono::seconds(60)};
    std::stop_token stop;
    std::unique_ptr<StopWake> wake;
    // Moves only forward, driven by write(). A first byte of 0x16 leads to Handshake and a later
    // write starting with 0x17 to Open; any other first byte, such as the 'G' of a plain GET,
    // leads straight to Open.
    enum class Phase { Fresh, Handshake, Open } phase = Phase::Fresh;
    Clock::time_point connect_deadline{};

    ~Stream() {
        if (fd >= 0) ::close(fd);
    }

    // Waits for `events` on `socket` until `deadline` or the stop.
    Waited wait(int socket, short events, Clock::time_point deadline) const {
        // Each turn checks the stop and the time again, so an interrupted poll, an expired one and
        // a wake-up by the stop descriptor alone just go round and are decided at the top.
        for (;;) {
            if (stop.stop_requested()) return Waited::Stopped;
            // Rounded up, so that 0.4 ms left becomes a poll of 1 ms; rounding down would give 0
            // and report the time-out early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Waited::TimedOut;
            pollfd fds[2] = {{socket, events, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
            // Without a stop descriptor only the socket is polled. Poll takes an int of
            // milliseconds, so a longer wait is cut to INT_MAX and continued by the next turn.
            const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1,
                                 static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (n < 0) {
                if (errno == EINTR) continue;
                return Waited::Failed;
            }
            if (n == 0) continue;
            if (fds[0].revents != 0) return Waited::Ready;
        }
    }

    // The deadline of the wait that begins now.
    Clock::time_point deadline() const {
        // All handshake waits share the one deadline set in connect(), so a remote that trickles
        // bytes cannot stretch it. Otherwise each wait gets the full silence bound afresh.
        return phase == Phase::Handshake ? connect_deadline : Clock::now() + bounds.silence;
    }

    // The reason is stored twice: as libgit2's error and in the owning scope, where the first one
    // noted stays and clone_repo prefers it to libgit2's message. A Fresh stream without a
    // descriptor is still connecting; one with a descriptor is charged with silence.
    int cut(Waited why) {
        std::string text;
        if (why == Waited::Stopped)
            text = stopped_text(host);
        else if (phase == Phase::Handshake || (phase == Phase::Fresh && fd < 0))
            text = connect_cut_text(host, bounds);
        else
            text = silence_cut_text(host, bounds);
        git_error_set_str(GIT_ERROR_NET, text.c_str());
        if (owner != nullptr) owner->note_cut(std::move(text));
        return -1;
    }

    static int fail(int klass, const std::string& text) {
        git_error_set_str(klass, text.c_str());
        return -1;
    }

    // One deadline spans the name lookup, every address tried and a TLS handshake that follows.
    // With a bound of 10 s, a lookup of 4 s leaves 6 s for all the rest.
    int connect() {
        if (stop.stop_requested()) return cut(Waited::Stopped);
        connect_deadline = Clock::now() + bounds.connect;
        auto lookup = NameLookup::start(host, port);
        if (!lookup)
            return fail(GIT_ERROR_OS, fmt::format("failed to resolve address for {}: {}", host,
                                                  std::strerror(lookup.error())));
        if (const Waited waited = wait((*lookup)->done_fd, POLLIN, connect_deadline);
            waited != Waited::Ready) {
            if (waited == Waited::Failed)
                return fail(GIT_ERROR_OS,
                            fmt::format("failed to resolve address for {}: {}", host, std::strerror(errno)));
            return cut(waited);
        }
        const addrinfo* info = (*lookup)->found();
        if (info == nullptr)
            return fail(GIT_ERROR_NET, fmt::format("failed to resolve address for {}: {}", host,
                                                   ::gai_strerror((*lookup)->rc)));

        int last_errno = 0;
        // Addresses are tried in the resolver's order. A refused one gives way to the next, but a
        // time-out ends the connect, since the shared deadline leaves no time for another.
        for (const addrinfo* p = info; p != nullptr; p = p->ai_next) {
            // Non-blocking mode makes connect, send and recv return instead of hanging, so that
            // waiting happens in wait(), under the bound and the stop.
            const int s =
                ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, p->ai_protocol);
            if (s < 0) {
                last_errno = errno;
                continue;
            }
            if (::connect(s, p->ai_addr, p->ai_addrlen) == 0) {
                fd = s;
                break;
            }
            if (errno == EINPROGRESS) {
                const Waited waited = wait(s, POLLOUT, connect_deadline);
                if (waited == Waited::Ready) {
                    // A socket turns writable when its connect fails as well, so SO_ERROR decides:
                    // a refused connection arrives here as Ready with ECONNREFUSED.
                    int error = 0;
                    socklen_t size = sizeof error;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                        fd = s;
                        break;
                    }
                    last_errno = error != 0 ? error : errno;
                } else {
                    ::close(s);
                    if (waited == Waited::Failed)
                        return fail(GIT_ERROR_OS,
                                    fmt::format("failed to connect to {}: {}", host, std::strerror(errno)));
                    return cut(waited);
                }
            } else {
                last_errno = errno;
            }
            ::close(s);
        }
        // Only the last address's error is reported; those of earlier addresses have been
        // overwritten.
        if (fd < 0)
            return fail(GIT_ERROR_OS,
                        fmt::format("failed to connect to {}: {}", host, std::strerror(last_errno)));
        return 0;
    }

    // Sends all of `len` or fails, never reporting a partial count. The phase is settled from the
    // first byte before anything is sent, so the waits below already use the right deadline; an
    // empty write leaves it alone.
    ssize_t write(const char* data, size_t len) {
        if (len > 0) {
            const auto first = static_cast<unsigned char>(data[0]);
            if (phase == Phase::Fresh)
                phase = first == kTlsHandshake ? Phase::Handshake : Phase::Open;
            else if (phase == Phase::Handshake && first == kTlsApplicationData)
                phase = Phase::Open;
        }
        size_t done = 0;
        while (done < len) {
            // MSG_NOSIGNAL turns a connection closed by the remote into an EPIPE error; without it
            // SIGPIPE would by default end the process.
            const ssize_t n = ::send(fd, data + done, len - done, MSG_NOSIGNAL);
            if (n >= 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return fail(GIT_ERROR_OS, fmt::format("error sending data: {}", std::strerror(errno)));
            // deadline() is asked again for each wait, so once the stream is Open, a remote that
            // keeps taking some bytes is not cut.
            if (const Waited waited = wait(fd, POLLOUT, deadline()); waited != Waited::Ready) {
                if (waited == Waited::Failed)
                    return fail(GIT_ERROR_OS, fmt::format("error sending data: {}", std::strerror(errno)));
                return cut(waited);
            }
        }
        return static_cast<ssize_t>(len);
    }

    // Returns what one recv gives, which may be less than `len`; 0, the remote's orderly close, is
    // passed on as it is. It waits only when nothing is there yet.
    ssize_t read(void* data, size_t len) {
        for (;;) {
            const ssize_t n = ::recv(fd, data, len, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return fail(GIT_ERROR_OS,
                            fmt::format("error receiving data from socket: {}", std::strerror(errno)));
            if (const Waited waited = wait(fd, POLLIN, deadline()); waited != Waited::Ready) {
                if (waited == Waited::Failed)
                    return fail(GIT_ERROR_OS,
                                fmt::format("error receiving data from socket: {}", std::strerror(errno)));
                return cut(waited);
            }
        }
    }
};

// The cast back holds only while `parent` is the first member of Stream.
Stream* self(git_stream* s) { return reinterpret_cast<Stream*>(s); }

int stream_connect(git_stream* s) { return self(s)->connect(); }
ssize_t stream_read(git_stream* s, void* data, size_t len) { return self(s)->read(data, len); }
ssize_t stream_write(git_stream* s, const char* data, size_t len, int) { return self(s)->write(data, len); }
int stream_close(git_stream* s) {
    Stream* st = self(s);
    if (st->fd >= 0) ::close(st->fd);
    // Marks the descriptor as closed, so that the destructor run by stream_free does not close a
    // number that may by then belong to something else.
    st->fd = -1;
    return 0;
}
void stream_free(git_stream* s) { delete self(s); }

int stream_init(git_stream** out, const char* host, const char* port) {
    auto st = std::make_unique<Stream>();
    st->parent.version = GIT_STREAM_VERSION;
    st->parent.connect = stream_connect;
    st->parent.read = stream_read;
    st->parent.write = stream_write;
    st->parent.close = stream_close;
    st->parent.free = stream_free;
    st->host = host;
    st->port = port != nullptr ? port : "";
    // Bounds and stop token are copied, but `owner` stays a bare pointer that cut() writes
    // through, so the scope must outlive the streams opened in it.
    if (BoundedStreams* owner = current) {
        st->owner = owner;
        st->bounds = owner->bounds();
        st->stop = owner->stop();
    }
    // Made after `stop` is set: built earlier, it would watch an empty token and never wake a
    // wait.
    st->wake = std::make_unique<StopWake>(st->stop);
    *out = &st.release()->parent;
    return 0;
}

}  // namespace

std::string connect_cut_text(std::string_view host, const CloneBounds& bounds) {
    return fmt::format("could not connect to {} within {}", host, commons::tls::bound_text(bounds.connect));
}

std::string silence_cut_text(std::string_view host, const CloneBounds& bounds) {
    return fmt::format("the library clone from {} received nothing for {}", host,
                       commons::tls::bound_text(bounds.silence));
}

std::string stopped_text(std::string_view host) {
    return fmt::format("the library clone from {} was stopped", host);
}

// Runs on the thread that requests the stop. Nothing reads the counter back, so the descriptor
// stays readable for every later poll.
void StopWake::Signal::operator()() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

StopWake::StopWake(std::stop_token stop) {
    if (!stop.stop_possible()) return;
    // The descriptor must exist before the callback is registered, because a token already stopped
    // runs the callback at once, inside emplace.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without one, a wait still sees the stop at its next wake-up.
    if (fd_ >= 0) on_stop_.emplace(std::move(stop), Signal{fd_});
}

StopWake::~StopWake() {
    // The callback goes first: destroying it waits for a run under way on another thread, which
    // could otherwise write to a closed or reused descriptor.
    on_stop_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool takes_bounded_stream(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("git://");
}

// `previous_` takes the old `current` in the initialiser list, before the body overwrites it.
BoundedStreams::BoundedStreams(CloneBounds bounds, std::stop_token stop)
    : bounds_(bounds), stop_(std::move(stop)), previous_(current) {
    current = this;
    git_stream_registration registration{GIT_STREAM_VERSION, stream_init, nullptr};
    git_stream_register(GIT_STREAM_STANDARD, &registration);
}

BoundedStreams::~BoundedStreams() {
    // A null registration hands new sockets back to libgit2's own stream.
    git_stream_register(GIT_STREAM_STANDARD, nullptr);
    current = previous_;
}

}  // namespace commons::config
