// Core::mutex guards the state, the clock, the faults and the logs; the
// server thread takes it for each request, control calls for each change.
#include "testkit/hubsim/hub_sim.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commons/firmware/metadata.hpp"
#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/json/value.hpp"
#include "testkit/firmware_server/firmware_server.hpp"
#include "testkit/hubsim/firmware_image.hpp"
#include "testkit/hubsim/handlers.hpp"
#include "testkit/hubsim/state.hpp"
#include "testkit/hubsim/tokens.hpp"

namespace testkit::hubsim {

using commons::error::Result;
using testkit::fake_server::RecordedRequest;
using testkit::fake_server::Reply;
using testkit::fake_server::WsAnswer;
using testkit::fake_server::WsSession;

// Runs a simulated hub in process: a fake server answers HTTP requests and WebSocket upgrades from
// one in-memory state, which control calls can alter and disturb with faults. A request reaches
// serve(), which uses up a queued fault or calls handle(), logs the outcome and gives the
// resulting frames to push(). An upgrade reaches upgrade(), whose accepted session gets the module
// frames and then joins the list push() sends to. Meanwhile ping_loop() runs on its own thread
// until stop() wakes and joins it. Methods of Core other than upgrade(), serve() and ping_loop()
// expect the mutex to be held already.
struct HubSim::Core : std::enable_shared_from_this<HubSim::Core> {
    mutable std::mutex mutex;  // guards everything below
    State state;
    // While set, it replaces the wall clock entirely and clock_offset has no effect.
    std::optional<std::uint64_t> fixed_clock;
    std::int64_t clock_offset = 0;
    // Keyed by method, a space and the path, as in "GET /x"; add_fault() and serve() must build
    // the key alike or the fault never fires.
    std::map<std::string, std::deque<Fault>> faults;
    std::deque<UpgradeFault> upgrade_faults;
    std::vector<SeenRequest> seen;
    std::vector<std::string> frames;
    std::vector<std::shared_ptr<WsSession>> sessions;
    bool silent = false;
    bool holding = false;
    // Texts waiting for hold_frames(false), in sending order. The weak pointer keeps a waiting
    // text from prolonging its session's life.
    std::vector<std::pair<std::weak_ptr<WsSession>, std::string>> held;
    bool stopping = false;
    std::condition_variable stop_changed;

    // The mutex is not recursive, so this reads the clock without locking. With no fixed clock, a
    // wall time of 1000 and an offset of -200 give 800.
    std::uint64_t now_locked() const {
        if (fixed_clock) return *fixed_clock;
        auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        return static_cast<std::uint64_t>(wall + clock_offset);
    }

    std::optional<Fault> take_fault(const std::string& key) {
        auto it = faults.find(key);
        if (it == faults.end() || it->second.empty()) return std::nullopt;
        // Copied before the count drops, since the entry may be popped next. A fault with times 2
        // is left at 1 by the first call and removed by the second, after which the next queued
        // fault takes its turn.
        Fault f = it->second.front();
        if (--it->second.front().times == 0) it->second.pop_front();
        return f;
    }

    WsAnswer upgrade(const RecordedRequest& r) {
        std::lock_guard lock(mutex);
        // Faults come before the token check, so even an upgrade with a bad token uses one up.
        if (!upgrade_faults.empty()) {
            UpgradeFault f = upgrade_faults.front();
            if (--upgrade_faults.front().times == 0) upgrade_faults.pop_front();
            // A stalled upgrade gets no status, so it is logged as 0.
            seen.push_back({r.method, r.target, f.kind == UpgradeFault::Kind::Refuse ? f.status : 0});
            if (f.kind == UpgradeFault::Kind::Stall) return WsAnswer::stall();
            return WsAnswer::refuse(f.status, problem_answer(f.status, problem::kGeneric).body);
        }
        auto header = r.header("Authorization");
        // "Bearer " is 7 characters long, so a size above 7 means at least one character of token
        // follows. The length and prefix tests must precede substr(7).
        const bool live = header && header->size() > 7 && header->starts_with("Bearer ") &&
                          check(state, header->substr(7), TokenKind::Access, now_locked());
        if (!live) {
            seen.push_back({r.method, r.target, 401});
            return WsAnswer::refuse(401, problem_answer(401, problem::kToken).body);
        }
        seen.push_back({r.method, r.target, 101});
        WsAnswer answer = WsAnswer::accept();
        // The callback may run after the hub is gone; a weak pointer lets it notice that and do
        // nothing instead of keeping the core alive.
        std::weak_ptr<Core> weak = weak_from_this();
        answer.on_open = [weak](std::shared_ptr<WsSession> session) {
            auto core = weak.lock();
            if (!core) return;
            // The full state of every module first, then whatever is written.
            std::lock_guard lock(core->mutex);
            // Sending the opening frames and joining the list happen under one lock, so no push
            // can slip between them and be missed or arrive first. A silent hub skips the frames
            // but still registers the session.
            if (!core->silent)
                for (auto& frame : module_frames(core->state)) core->send(session, std::move(frame));
            core->sessions.push_back(std::move(session));
        };
        return answer;
    }

    // Every session hears from the hub at least once a ping period, and every
    // module reports itself seen once a status period, as live modules do.
    void ping_loop(std::chrono::milliseconds ping_period,
                   std::optional<std::chrono::milliseconds> status_period) {
        using Clock = std::chrono::steady_clock;
        auto next_ping = Clock::now() + ping_period;
        // Without a status period the deadline is never reached, which is also what keeps the
        // later dereference of status_period valid.
        auto next_status = status_period ? Clock::now() + *status_period : Clock::time_point::max();
        std::unique_lock lock(mutex);
        for (;;) {
            // The wait releases the mutex, so requests proceed between ticks. It returns true only
            // when stopping is set; a timeout or a spurious wake-up falls through to the deadline
            // checks.
            if (stop_changed.wait_until(lock, std::min(next_ping, next_status), [this] { return stopping; }))
                return;
            const auto now = Clock::now();
            if (now >= next_ping) {
                // Counted from now rather than from the missed deadline, so a late wake-up causes
                // one ping and not a burst of them.
                next_ping = now + ping_period;
                std::erase_if(sessions, [](const auto& session) { return session->ended(); });
                if (!silent)
                    for (auto& session : sessions) session->ping();
            }
            if (now >= next_status) {
                next_status = now + *status_period;
                // Under a fixed clock the state and the frame log stay unchanged unless a request
                // or a control call alters them.
                if (!fixed_clock) push_status();
            }
        }
    }

    // Changes the stored state as well as sending it, so later reads see the same ls as the frames
    // carried.
    void push_status() {
        const std::uint64_t seen_at = now_locked();
        for (auto& m : state.modules) m.ls = seen_at;
        push(module_frames(state));
    }

    void send(const std::shared_ptr<WsSession>& session, std::string text) {
        if (holding)
            held.emplace_back(session, std::move(text));
        else
            session->send_text(std::move(text));
    }

    // Under the lock, so every session sees the writes in their order. A
    // restarting hub sends nothing more: its sessions just go.
    void push(std::vector<std::string> texts, bool drop = false) {
        // Ended sessions are removed here and on each ping, which keeps the list from growing as
        // clients come and go.
        std::erase_if(sessions, [](const auto& session) { return session->ended(); });
        for (auto& f : texts) {
            if (!drop && !silent)
                for (auto& session : sessions) send(session, f);
            // Logged even when silent, held or dropping, so the log tells what the hub produced
            // and not what clients received. The move must follow the loop that copies the text to
            // each session.
            frames.push_back(std::move(f));
        }
        if (drop) {
            for (auto& session : sessions) session->drop();
            sessions.clear();
        }
    }

    Reply serve(const RecordedRequest& r) {
        std::lock_guard lock(mutex);
        auto fault = take_fault(r.method + " " + r.path());
        // These two return before handle() runs, so the request leaves the state untouched and is
        // logged with status 0.
        if (fault && (fault->kind == Fault::Kind::Stall || fault->kind == Fault::Kind::Drop)) {
            seen.push_back({r.method, r.target, 0});
            return fault->kind == Fault::Kind::Stall ? Reply::stall() : Reply::drop();
        }
        Answer answer;
        if (fault && fault->kind == Fault::Kind::Status) {
            answer = problem_answer(fault->status, fault->instance, fault->code);
        } else if (fault && fault->kind == Fault::Kind::Body) {
            answer = Answer{fault->status, {{"Content-Type", "text/plain"}}, fault->body, {}};
        } else {
            // Delay and Trickle faults also come through here: the write takes effect and its
            // frames are pushed at once, and only the reply is slowed.
            answer = handle(
                state, now_locked(),
                Request{r.method, r.target, r.header("Authorization"), r.header(kTransactionHeader), r.body});
        }
        seen.push_back({r.method, r.target, answer.status});
        // Still under the lock that covered handle(), so frames leave in the order of the state
        // changes they describe.
        push(std::move(answer.frames), answer.drop_sessions);
        Reply reply;
        reply.status = answer.status;
        reply.headers = std::move(answer.headers);
        reply.body = std::move(answer.body);
        if (fault && fault->kind == Fault::Kind::Delay) reply.delay = fault->pause;
        if (fault && fault->kind == Fault::Kind::Trickle) {
            // A piece size of 0 is raised to 1, so that each piece carries something.
            reply.trickle_piece = std::max<std::size_t>(fault->piece, 1);
            reply.trickle_pause = fault->pause;
        }
        return reply;
    }
};

Result<std::unique_ptr<HubSim>> HubSim::start(Options options) {
    auto core = std::make_shared<Core>();
    auto state = State::from_fixture(options.fixture ? *options.fixture : builtin_seed());
    if (!state) return std::unexpected(std::move(state).error());
    core->state = std::move(*state);
    if (options.password)
        for (auto& a : core->state.accounts) a.password = *options.password;
    core->state.tokens.signing_key = options.signing_key.empty() ? random_key() : options.signing_key;
    // Shared by the images served below and by firmware_image(), so both are made with the same
    // key.
    core->state.firmware_key = random_key();
    if (options.random_seed) core->state.tokens.random.seed(*options.random_seed);
    core->state.tokens.strict = options.strict;
    // Must be set before the loop below, which reads it through now_locked(). No lock is needed
    // yet, as no other thread can reach the core.
    core->fixed_clock = options.fixed_clock;
    // Seen now, not when the fixture was written: a module unheard of for long shows offline.
    for (auto& m : core->state.modules) m.ls = core->now_locked();

    auto server = testkit::fake_server::FakeServer::start(std::move(options.tls));
    if (!server) return std::unexpected(std::move(server).error());
    // The server's handlers hold the core weakly; once it is gone, requests are dropped and
    // upgrades refused with 503.
    std::weak_ptr<Core> weak = core;
    (*server)->set_fallback([weak](const RecordedRequest& r) {
        auto c = weak.lock();
        return c ? c->serve(r) : Reply::drop();
    });
    (*server)->on_websocket(kWebSocketPath, [weak](const RecordedRequest& r) {
        auto c = weak.lock();
        return c ? c->upgrade(r) : WsAnswer::refuse(503);
    });
    std::unique_ptr<testkit::firmware_server::FakeFirmwareServer> firmware;
    if (options.firmware_tls) {
        auto started = testkit::firmware_server::FakeFirmwareServer::start(std::move(*options.firmware_tls));
        if (!started) return std::unexpected(std::move(started).error());
        firmware = std::move(*started);
        for (const auto& [channel, catalogue] : core->state.firmware) {
            auto group = commons::json::read<commons::cloud::firmware::FirmwareGroup>(
                commons::json::Value::from_string(channel), commons::json::Origin::Text);
            if (!group) continue;  // the fixture reader vouched for every channel
            const std::string text = commons::json::compact(catalogue);
            firmware->set_catalogue(*group, text);
            // Entries come in either of their forms; the reader gives both alike.
            auto entries = commons::firmware::mdata::read_catalogue(text);
            // A catalogue that cannot be read is still served as set above, only without images.
            if (!entries) continue;
            for (const auto& entry : *entries)
                firmware->add_image(
                    *group, entry.filename,
                    firmware::make_image(core->state.firmware_key,
                                         {static_cast<std::uint8_t>(entry.component), entry.version.pack()}));
        }
    }
    std::unique_ptr<HubSim> sim(new HubSim());
    sim->firmware_ = std::move(firmware);
    sim->core_ = std::move(core);
    sim->server_ = std::move(*server);
    // Started last, when nothing can fail any more: an early return with a joinable thread would
    // end the program. The thread owns a share of the core, so the core outlives the loop.
    sim->pinger_ = std::thread([c = sim->core_, ping = options.ping_period, status = options.status_period] {
        c->ping_loop(ping, status);
    });
    return sim;
}

HubSim::~HubSim() { stop(); }

// The flag is set under the mutex so the loop cannot miss the wake-up between its check and its
// wait. The inner scope must end before the join, because the loop needs the mutex again to
// return.
void HubSim::stop() {
    if (core_) {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        core_->stop_changed.notify_all();
    }
    if (pinger_.joinable()) pinger_.join();
    if (server_) server_->stop();
    if (firmware_) firmware_->server().stop();
}

std::optional<std::string> HubSim::firmware_host() const {
    if (!firmware_) return std::nullopt;
    return firmware_->host();
}

// Ended sessions linger in the list until the next ping, push or stream fault, so they are left
// out of the count.
std::size_t HubSim::sessions() const {
    std::lock_guard lock(core_->mutex);
    return std::ranges::count_if(core_->sessions, [](const auto& s) { return !s->ended(); });
}

// Acts directly on the sessions open at this moment, bypassing silence, holding and the frame log.
// Sessions opened later are unaffected.
void HubSim::stream_fault(StreamFault fault) {
    std::lock_guard lock(core_->mutex);
    std::erase_if(core_->sessions, [](const auto& session) { return session->ended(); });
    for (auto& session : core_->sessions) {
        switch (fault.kind) {
            case StreamFault::Kind::Close: session->close(fault.code, fault.data); break;
            case StreamFault::Kind::Drop: session->drop(); break;
            case StreamFault::Kind::Text: session->send_text(fault.data); break;
            case StreamFault::Kind::Binary: session->send_binary(fault.data); break;
        }
    }
}

// Withholds pings, pushes and opening frames while requests are still answered. Frames missed
// meanwhile are not sent again when silence ends.
void HubSim::set_silent(bool silent) {
    std::lock_guard lock(core_->mutex);
    core_->silent = silent;
}

void HubSim::hold_frames(bool hold) {
    std::lock_guard lock(core_->mutex);
    core_->holding = hold;
    if (hold) return;
    // Released under the lock, so a new push cannot overtake the waiting texts. Those for ended
    // sessions are discarded.
    for (auto& [weak, text] : core_->held)
        if (auto session = weak.lock(); session && !session->ended()) session->send_text(std::move(text));
    core_->held.clear();
}

// Parsing needs no state and is done before locking. The frame then takes the same path as those
// from requests, so silence and holding apply to it.
Result<void> HubSim::add_event(std::string_view event) {
    auto value = commons::json::parse(event);
    if (!value) return std::unexpected(std::move(value).error());
    std::lock_guard lock(core_->mutex);
    auto frame = testkit::hubsim::add_event(core_->state, std::move(*value));
    if (!frame) return std::unexpected(std::move(frame).error());
    core_->push({std::move(*frame)});
    return {};
}

std::vector<std::uint8_t> HubSim::firmware_image(std::uint8_t kind, std::uint64_t version) const {
    std::lock_guard lock(core_->mutex);
    return firmware::make_image(core_->state.firmware_key, {kind, version});
}

std::uint16_t HubSim::port() const { return server_->port(); }

std::string HubSim::url(std::string_view path) const { return server_->url(path); }

std::string HubSim::hub_id() const {
    std::lock_guard lock(core_->mutex);
    return core_->state.hub_id();
}

std::string HubSim::state() const {
    std::lock_guard lock(core_->mutex);
    return core_->state.to_fixture();
}

// Returns a copy, as the server thread may append to the log once the lock is released. Accepted
// upgrades appear with status 101.
std::vector<SeenRequest> HubSim::requests() const {
    std::lock_guard lock(core_->mutex);
    return core_->seen;
}

// Holds what went through push(); opening frames and texts sent by stream_fault() are not in it.
std::vector<std::string> HubSim::frames() const {
    std::lock_guard lock(core_->mutex);
    return core_->frames;
}

std::uint64_t HubSim::now() const {
    std::lock_guard lock(core_->mutex);
    return core_->now_locked();
}

void HubSim::fix_clock(std::uint64_t unix_seconds) {
    std::lock_guard lock(core_->mutex);
    core_->fixed_clock = unix_seconds;
}

// Moves whichever clock is in use, and a negative value moves it back. On the wall clock the steps
// add up: 60 and then 30 put it 90 seconds ahead.
void HubSim::advance_clock(std::int64_t seconds) {
    std::lock_guard lock(core_->mutex);
    if (core_->fixed_clock)
        *core_->fixed_clock =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(*core_->fixed_clock) + seconds);
    else
        core_->clock_offset += seconds;
}

// Sessions already open stay open, since upgrade() checks the token only once.
void HubSim::expire_access_tokens() {
    std::lock_guard lock(core_->mutex);
    ++core_->state.tokens.access_epoch;
}

void HubSim::revoke_refresh_tokens() {
    std::lock_guard lock(core_->mutex);
    ++core_->state.tokens.refresh_epoch;
    // Access tokens go with the refresh tokens they came with.
    ++core_->state.tokens.access_epoch;
}

void HubSim::set_strict(bool strict) {
    std::lock_guard lock(core_->mutex);
    core_->state.tokens.strict = strict;
}

void HubSim::add_fault(std::string_view method, std::string_view path, Fault fault) {
    // A count of 0 would be decremented past zero on first use and so not be removed then.
    if (fault.times == 0) return;
    std::lock_guard lock(core_->mutex);
    core_->faults[fmt::format("{} {}", method, path)].push_back(std::move(fault));
}

void HubSim::add_upgrade_fault(UpgradeFault fault) {
    if (fault.times == 0) return;
    std::lock_guard lock(core_->mutex);
    core_->upgrade_faults.push_back(fault);
}

// Takes from the same queue as upgrade(), so each use here leaves one fewer for real upgrades.
// Nothing is added to the request log.
std::optional<UpgradeFault> HubSim::take_upgrade_fault() {
    std::lock_guard lock(core_->mutex);
    if (core_->upgrade_faults.empty()) return std::nullopt;
    UpgradeFault f = core_->upgrade_faults.front();
    if (--core_->upgrade_faults.front().times == 0) core_->upgrade_faults.pop_front();
    return f;
}

}  // namespace testkit::hubsim
