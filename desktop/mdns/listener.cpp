/*
 * Asks for hubs on each non-loopback IPv4 interface, then receives answers on one thread that runs
 * an io_context until the listener ends. Control passes from discover to listen, which arms a
 * timer and a read wait; readable data goes through drain and handle to Shared::add, which stores
 * new hubs and calls the emitter. Shared holds the list and the emitter, reached from several
 * threads under locks, while Runtime holds the task's own state. The thread keeps its own
 * reference to Runtime, and through it to Shared, so both outlive a listener that has to let the
 * thread go.
 */
#include "desktop/mdns/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "commons/logger/log.hpp"
#include "desktop/mdns/dns_message.hpp"
#include "desktop/mdns/socket.hpp"

namespace qnly::mdns::listener {

namespace {

namespace asio = boost::asio;
using commons::posix::UniqueFd;
using model::QuenolyServerInfo;

constexpr std::string_view kTarget = "qnly::mdns::listener";
// Also bounds how long a failed read wait stays unarmed, since the tick is what retries it.
constexpr auto kIdleTick = std::chrono::seconds(5);
constexpr auto kSendWait = std::chrono::milliseconds(1000);
// Twice this at most before an ending listener lets a stuck task go: the
// application's exit never waits a second for it.
constexpr auto kStopWait = std::chrono::milliseconds(400);

std::string os_error(int code) { return std::system_category().message(code); }

SocketAddress local_address(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return {};
    return SocketAddress{Ipv4Address::from_u32(ntohl(local.sin_addr.s_addr)), ntohs(local.sin_port)};
}

// Sends once and waits for the send to complete; its outcome is not examined.
void send_query(int fd, std::span<const std::uint8_t> query) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kGroup.to_u32());
    to.sin_port = htons(kPort);
    // A full send buffer or an interrupted call gets one more try, after up to 1000 ms of waiting
    // for room. Other errors give up at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >=
            0)
            return;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, static_cast<int>(kSendWait.count()));
    }
}

}  // namespace

struct MdnsListener::Shared {
    // The list: the read-write lock, then the mutex (see the header's lock order).
    mutable std::shared_mutex list_lock;
    mutable std::mutex list_mutex;
    std::vector<QuenolyServerInfo> servers;  // guarded by list_lock and list_mutex
    bool full_logged = false;                // guarded by list_lock and list_mutex

    std::mutex emit_mutex;
    Emitter emitter;  // guarded by emit_mutex; emptied by the destructor

    void add(QuenolyServerInfo info);
};

// Holding the list locks from the duplicate check to the push keeps the two one step, so a device
// key is listed and emitted once.
void MdnsListener::Shared::add(QuenolyServerInfo info) {
    std::unique_lock write(list_lock);
    std::lock_guard guard(list_mutex);
    const auto key = info.device_key();
    for (const QuenolyServerInfo& known : servers)
        if (known.device_key() == key) return;
    // Known hubs have already returned above, so only a new one is refused here: with 256 listed,
    // the 257th is dropped. The flag keeps repeated answers from filling the log.
    if (servers.size() >= kMaxServers) {
        if (!full_logged)
            QLOG_WARN(kTarget, "mDNS list holds {} hubs: further hubs are dropped", kMaxServers);
        full_logged = true;
        return;
    }
    servers.push_back(info);
    // The list locks are still held here, so events leave in list order. An emitter that called
    // get_servers on this listener would lock itself out.
    std::lock_guard emitting(emit_mutex);
    if (!emitter) return;
    try {
        emitter(kEvent, model::to_json_text(info));
    } catch (...) {
        // Only while shutting down can the UI side refuse; the hub stays listed.
        QLOG_ERROR(kTarget, "mDNS event could not be emitted");
    }
}

struct MdnsListener::Runtime {
    explicit Runtime(std::shared_ptr<Shared> list) : shared(std::move(list)) {}

    std::shared_ptr<Shared> shared;
    // Declared before the socket and the timer, which are built on it and must be destroyed before
    // it.
    asio::io_context io;
    // Everything below is touched only on the task's thread.
    asio::ip::udp::socket socket{io};
    asio::steady_timer timer{io};
    std::vector<Ipv4Interface> interfaces;  // for the on-link check; refreshed every tick
    std::array<std::uint8_t, kReceiveBuffer> buffer{};
    bool waiting = false;      // a readiness wait is pending
    bool wait_failed = false;  // retry the wait at the next tick, not at once

    // Set by the destructor's thread and read by the task between its steps, hence atomic.
    std::atomic<bool> stopping{false};
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;  // guarded by done_mutex
    std::thread thread;

    void discover();
    void listen(UniqueFd fd);
    void arm_wait();
    void arm_tick();
    void drain();
    void handle(std::span<const std::uint8_t> bytes, const sockaddr_in& from);
    bool on_link(const Ipv4Address& peer) const;
};

// A failure that returns early leaves nothing armed, so the io.run that follows finds no work and
// the thread ends. The listener then stays usable with an empty list.
void MdnsListener::Runtime::discover() {
    auto fail = [](const commons::error::InternalError& e) {
        QLOG_ERROR(kTarget, "mDNS listener error: {}", e.message());
    };
    auto listed = list_interfaces();
    if (!listed) return fail(listed.error());
    interfaces = std::move(*listed);
    auto query = build_service_query(kServiceType);
    if (!query) return fail(query.error());

    // Listen before asking, so that no answer can come before anyone hears it.
    auto listening = create_listening_socket(interfaces);
    if (!listening) return fail(listening.error());

    // All senders are made before the first query goes out. Each is bound to its interface's own
    // address, so the query is sent once from each of them.
    std::vector<UniqueFd> senders;
    for (const Ipv4Interface& itf : interfaces) {
        if (itf.loopback) continue;
        auto sender = create_socket(SocketAddress{itf.address, kPort});
        if (!sender) {
            fail(sender.error());  // this interface only; the others still ask
            continue;
        }
        senders.push_back(std::move(*sender));
    }
    for (UniqueFd& sender : senders) {
        // One send may wait on a full buffer, so an ending listener is noticed between sends.
        if (stopping) break;
        send_query(sender.get(), *query);
        sender.reset();
    }
    listen(std::move(*listening));
}

// Takes over the descriptor and arms the first waits; the caller must then run io for them to
// complete. Coming from start_listener the interface list is still empty, and without it on_link
// would refuse each datagram.
void MdnsListener::Runtime::listen(UniqueFd fd) {
    if (interfaces.empty()) {
        if (auto listed = list_interfaces()) interfaces = std::move(*listed);
    }
    const int raw = fd.get();
    boost::system::error_code ec;
    // Until assign succeeds fd remains the owner and closes the descriptor on the error path.
    // Afterwards the asio socket owns it, so fd must release it or it would be closed twice.
    socket.assign(asio::ip::udp::v4(), raw, ec);
    if (ec) {
        QLOG_ERROR(kTarget, "mDNS listener error: {}", ec.message());
        return;
    }
    (void)fd.release();
    QLOG_DEBUG(kTarget, "Listening on {}", local_address(raw).to_string());
    if (stopping) return;
    arm_tick();
    arm_wait();
}

// The timer has no expiry at first, so the first wait completes at once and later ones after 5
// seconds. A failed listing keeps the previous interfaces.
void MdnsListener::Runtime::arm_tick() {
    timer.async_wait([this](const boost::system::error_code& ec) {
        if (ec || stopping) return;
        QLOG_DEBUG(kTarget, "mDNS timed out");
        if (auto listed = list_interfaces()) interfaces = std::move(*listed);
        if (wait_failed) {
            wait_failed = false;
            arm_wait();
        }
        // Must come before the re-arm: a wait on the expiry already passed would complete at once,
        // over and over.
        timer.expires_after(kIdleTick);
        arm_tick();
    });
}

// Waits for readiness only; drain does the reading. The flag keeps a single wait pending, even
// though both the tick and the wait's own handler call this.
void MdnsListener::Runtime::arm_wait() {
    if (waiting || !socket.is_open()) return;
    waiting = true;
    socket.async_wait(asio::socket_base::wait_read, [this](const boost::system::error_code& ec) {
        waiting = false;
        if (ec == asio::error::operation_aborted || stopping) return;
        if (ec) {
            QLOG_ERROR(kTarget, "mDNS error: {}", ec.message());
            // Re-arming here could spin on an error that persists, so the next tick does it.
            wait_failed = true;
            return;
        }
        drain();
        arm_wait();
    });
}

// Reads until the socket has nothing left, then returns to let the wait be armed again.
// MSG_DONTWAIT keeps the last read from blocking the thread, whatever mode the descriptor is in.
void MdnsListener::Runtime::drain() {
    for (;;) {
        sockaddr_in from{};
        iovec part{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &part;
        msg.msg_iovlen = 1;
        // MSG_TRUNC: the result is the datagram's real length even when it is cut.
        const ssize_t got = ::recvmsg(socket.native_handle(), &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                QLOG_ERROR(kTarget, "mDNS error: {}", os_error(errno));
            return;
        }
        // An empty datagram is legal in UDP and does not mean the end of the stream.
        if (got == 0) continue;
        // A datagram of 9000 bytes still fits; one of 9001 is dropped whole, since a cut message
        // cannot be parsed reliably.
        if ((msg.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(got) > buffer.size()) {
            QLOG_DEBUG(kTarget, "mDNS datagram of {} bytes dropped: larger than {} bytes", got,
                       buffer.size());
            continue;
        }
        handle(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)), from);
    }
}

// With no interfaces known this is false for every peer.
bool MdnsListener::Runtime::on_link(const Ipv4Address& peer) const {
    for (const Ipv4Interface& itf : interfaces)
        if (itf.on_link(peer)) return true;
    return false;
}

void MdnsListener::Runtime::handle(std::span<const std::uint8_t> bytes, const sockaddr_in& from) {
    // RFC 6762 §11: only answers from the local link are taken.
    const auto peer = Ipv4Address::from_u32(ntohl(from.sin_addr.s_addr));
    if (from.sin_family != AF_INET || !on_link(peer)) {
        QLOG_DEBUG(kTarget, "mDNS datagram from {} dropped: not on a local link", peer.to_string());
        return;
    }
    auto parsed = parse_datagram(bytes);
    // An error and an empty result are both dropped without a log line.
    if (!parsed || !*parsed) return;
    // Results are independent: a hub with a missing record is logged and the others in the same
    // message are still added.
    for (auto& info : QuenolyServerInfo::from_records(**parsed)) {
        if (!info) {
            QLOG_ERROR(kTarget, "{}", info.error().message());
            continue;
        }
        shared->add(std::move(*info));
    }
}

MdnsListener::MdnsListener(Emitter emitter)
    : shared_(std::make_shared<Shared>()), runtime_(std::make_shared<Runtime>(shared_)) {
    shared_->emitter = std::move(emitter);
}

// The emitter goes first. Taking its lock waits for a call in progress, and add finds it empty
// from then on, even if the task outlives the listener.
MdnsListener::~MdnsListener() {
    {
        std::lock_guard emitting(shared_->emit_mutex);
        shared_->emitter = nullptr;
    }
    auto rt = runtime_;
    rt->stopping = true;
    if (!rt->thread.joinable()) return;
    // The socket and the timer belong to the task's thread, so closing them is posted there. If
    // discover is still busy, the handler waits in the queue until io.run starts.
    asio::post(rt->io, [rt] {
        boost::system::error_code ignored;
        rt->socket.close(ignored);
        rt->timer.cancel();
    });
    std::unique_lock lock(rt->done_mutex);
    if (!rt->done_changed.wait_for(lock, kStopWait, [&] { return rt->done; })) {
        // The posted close has not ended the task within 400 ms; stop makes run return without
        // waiting for pending operations. It gets another 400 ms.
        rt->io.stop();
        rt->done_changed.wait_for(lock, kStopWait, [&] { return rt->done; });
    }
    // Read while the lock is held, since the task writes it under the same mutex.
    const bool finished = rt->done;
    lock.unlock();
    // A task stuck past both waits keeps its own references and can emit nothing.
    if (finished)
        rt->thread.join();
    else
        rt->thread.detach();
}

// A second call, or one after start_listener, does nothing, because the thread is already
// joinable.
void MdnsListener::init() {
    if (runtime_->thread.joinable()) return;
    auto rt = runtime_;
    rt->thread = std::thread([rt] {
        rt->discover();
        rt->io.run();
        // Set last, after run has returned, so that a destructor seeing it can join with almost no
        // wait.
        std::lock_guard lock(rt->done_mutex);
        rt->done = true;
        rt->done_changed.notify_all();
    });
}

void MdnsListener::start_listener(UniqueFd socket) {
    if (runtime_->thread.joinable()) return;
    auto rt = runtime_;
    // A lambda's captures are const when it runs, and the descriptor must be moved out; the shared
    // pointer makes that possible.
    rt->thread = std::thread([rt, fd = std::make_shared<UniqueFd>(std::move(socket))] {
        rt->listen(std::move(*fd));
        rt->io.run();
        std::lock_guard lock(rt->done_mutex);
        rt->done = true;
        rt->done_changed.notify_all();
    });
}

// Returns a copy, so the caller can read it after the locks are gone while the task goes on
// adding.
std::vector<QuenolyServerInfo> MdnsListener::get_servers() const {
    std::shared_lock read(shared_->list_lock);
    std::lock_guard guard(shared_->list_mutex);
    return shared_->servers;
}

}  // namespace qnly::mdns::listener
