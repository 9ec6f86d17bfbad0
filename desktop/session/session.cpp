/*
 * Keeps the hub address, identity and tokens in a Core that the Session shares with a background
 * task. A caller gets a TokenData copy with a sender and the current generation; a refreshed pair
 * that comes back over the channel is saved and kept only if its generation still matches. Changes
 * of identity or tokens take `persist` first and `mutex` second, and settings are read and written
 * under `persist` alone, so readers never wait for storage. Until start() has set the sender, no
 * token data is given out.
 */
#include "desktop/session/session.hpp"

#include <utility>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/token/token.hpp"
#include "desktop/settings/local_settings.hpp"

namespace qnly::session {

using commons::tls::TokenData;
using commons::tls::TokenPair;
using commons::tls::WebUrl;
using qnly::settings::LocalSettings;

namespace {

constexpr const char* kTarget = "qnly::session";

// Parsed once and then copied. The result is dereferenced unchecked, so kInitialUrl has to be a
// URL that parses.
WebUrl initial_url() {
    static const WebUrl url = *WebUrl::parse(kInitialUrl);
    return url;
}

// An empty saved token (one the credential store could not open) is no token.
std::optional<std::string> present(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// Held by shared_ptr because the token task keeps its own reference and may outlive the Session.
struct Session::Core {
    std::mutex persist;               // outer: a change of hub, user or tokens with its saving
    mutable std::shared_mutex mutex;  // inner: guards every field below
    std::optional<std::string> qhub_id;
    std::optional<std::string> user;
    std::optional<std::string> refresh_token;
    std::optional<std::string> access_token;
    WebUrl url = initial_url();
    WebUrl ws_url = initial_url();
    // Bumped whenever hub or user changes and on invalidate: a refreshed pair
    // taken from credentials of an earlier generation is never kept.
    std::uint64_t generation = 0;
    // Empty before start() and after the destructor. Each TokenData carries a copy, and the
    // channel stays open while any copy lives.
    std::optional<commons::tls::TokenSender> sender;
    std::shared_ptr<commons::tls::RefreshGate> gate;

    // Caller holds `mutex`.
    void set_identity(std::optional<std::string> hub, std::optional<std::string> name) {
        // Compared before the moves below empty the arguments. Setting the same hub and user again
        // keeps the generation, so pairs under way stay valid.
        if (hub != qhub_id || name != user) ++generation;
        qhub_id = std::move(hub);
        user = std::move(name);
    }
    // Caller holds `mutex`.
    std::optional<TokenData> token_data() const {
        // Only the refresh token and the sender are required; a missing access token is passed on
        // as missing.
        if (!refresh_token || !sender) return std::nullopt;
        return TokenData{*refresh_token, access_token, *sender, generation, gate};
    }
    // Caller holds `mutex`. An unset hub or user matches nothing.
    bool holds(std::string_view hub, std::string_view name) const {
        return qhub_id && user && *qhub_id == hub && *user == name;
    }
};

namespace {

void run_token_task(commons::concurrency::Receiver<TokenPair> receiver,
                    std::shared_ptr<LocalSettings> settings, std::shared_ptr<Session::Core> core) {
    // Ends when the last sender is gone, the copies inside TokenData included.
    while (auto pair = receiver.recv()) {
        // Held from the generation check to the storing: a sign-in or invalidate waits for it, so
        // the identity cannot change in between.
        std::lock_guard persist(core->persist);
        std::optional<std::string> qhub_id;
        std::optional<std::string> user;
        std::uint64_t generation = 0;
        {
            std::shared_lock lock(core->mutex);
            qhub_id = core->qhub_id;
            user = core->user;
            generation = core->generation;
        }
        if (!qhub_id) {
            QLOG_ERROR(kTarget, "no qhub_id in session");
            continue;
        }
        if (!user) {
            QLOG_ERROR(kTarget, "no user in session");
            continue;
        }
        // A pair requested at generation 4 is dropped if a change of hub has since made it 5;
        // keeping it would mix two sign-ins.
        if (pair->generation != generation) {
            QLOG_ERROR(kTarget, "dropped a refreshed token pair of an earlier session");
            continue;
        }
        // A failed save is only logged. The new pair is still taken below, so the running session
        // goes on with it.
        if (auto saved =
                settings->update_auth_tokens(*qhub_id, *user, pair->refresh_token, pair->access_token);
            !saved)
            QLOG_ERROR(kTarget, "failed to persist auth: {}", saved.error().message());
        std::unique_lock lock(core->mutex);
        core->access_token = std::move(pair->access_token);
        core->refresh_token = std::move(pair->refresh_token);
    }
}

}  // namespace

Session::Session(std::shared_ptr<LocalSettings> settings, std::shared_ptr<commons::tls::HttpsClient> client,
                 std::filesystem::path storage_directory)
    : storage_directory_(std::move(storage_directory)),
      settings_(std::move(settings)),
      client_(std::move(client)),
      core_(std::make_shared<Core>()) {}

Session::~Session() {
    std::optional<commons::tls::TokenSender> sender;
    std::unique_lock lock(core_->mutex);
    // Swapped out so that the sender is destroyed after the unlock; closing the channel may wake
    // the token task, which takes this mutex.
    sender.swap(core_->sender);
    lock.unlock();
}

void Session::start(commons::concurrency::ThreadPool& pool) {
    // A second start() makes a new channel; the task of the first one ends once its last sender is
    // gone.
    auto [sender, receiver] = commons::concurrency::Channel<TokenPair>::bounded(kTokenChannelCapacity);
    std::optional<commons::tls::TokenSender> old;
    {
        std::unique_lock lock(core_->mutex);
        old = std::move(core_->sender);
        core_->sender = std::move(sender);
        core_->gate = std::make_shared<commons::tls::RefreshGate>();
    }
    old.reset();  // outside the lock: the last sender wakes the old task
    // The task waits on its channel for the life of the process: a blocking
    // thread, so that no pool worker is taken from the commands.
    (void)pool.spawn_blocking([receiver = std::move(receiver), settings = settings_, core = core_]() mutable {
        // Moves the captures on, which is why the lambda is mutable.
        run_token_task(std::move(receiver), std::move(settings), std::move(core));
    });
}

WebUrl Session::get_url() const {
    std::shared_lock lock(core_->mutex);
    return core_->url;
}

void Session::set_url(WebUrl url) {
    std::unique_lock lock(core_->mutex);
    core_->url = std::move(url);
}

WebUrl Session::get_ws_url() const {
    std::shared_lock lock(core_->mutex);
    return core_->ws_url;
}

void Session::set_ws_url(WebUrl url) {
    std::unique_lock lock(core_->mutex);
    core_->ws_url = std::move(url);
}

std::optional<std::string> Session::get_qhub_id() const {
    std::shared_lock lock(core_->mutex);
    return core_->qhub_id;
}

void Session::set_qhub_id(std::string id) {
    // Keeps the new hub from slipping in between the token task's generation check and its saving.
    std::lock_guard persist(core_->persist);
    std::unique_lock lock(core_->mutex);
    core_->set_identity(std::move(id), core_->user);
}

std::optional<std::string> Session::get_user() const {
    std::shared_lock lock(core_->mutex);
    return core_->user;
}

void Session::set_user(std::string name) {
    std::lock_guard persist(core_->persist);
    std::unique_lock lock(core_->mutex);
    core_->set_identity(core_->qhub_id, std::move(name));
}

void Session::set_refresh_token(std::string token) {
    std::lock_guard persist(core_->persist);
    std::unique_lock lock(core_->mutex);
    core_->refresh_token = std::move(token);
}

bool Session::is_disconnect_intentional() const { return disconnect_intentional_.load(); }

std::optional<TokenData> Session::to_token_data() const {
    std::shared_lock lock(core_->mutex);
    return core_->token_data();
}

// Prefers what is saved and makes that hub and user the session's own. If nothing is saved or the
// reading fails, the tokens in memory serve only when they already belong to this hub and user.
std::optional<TokenData> Session::get_token_data(std::string_view qhub_id, std::string_view user) {
    std::lock_guard persist(core_->persist);
    auto saved = settings_->get_auth_info(qhub_id, user);
    if (!saved) QLOG_ERROR(kTarget, "failed to get auth info: {}", saved.error().message());
    std::unique_lock lock(core_->mutex);
    if (saved && *saved) {
        auto& env = **saved;
        core_->set_identity(std::string(qhub_id), std::string(user));
        // An empty saved token clears the one in memory, and the call then answers nothing.
        core_->refresh_token = present(std::move(env.refresh_token));
        if (env.access_token) core_->access_token = std::move(env.access_token);
    } else if (!core_->holds(qhub_id, user)) {
        // Another hub's tokens must never answer for this one.
        return std::nullopt;
    }
    return core_->token_data();
}

// Writes to the settings only and reads nothing of Core. The entry's hub and user come from the
// access token, and the address also serves as alias. Callers hold `persist`.
void Session::save_sign_in(const std::string& refresh_token, const commons::qhub::token::AccessToken& access,
                           std::string_view address) const {
    qnly::settings::EnvInfo env;
    env.id = {access.get_qhub_id(), access.get_user()};
    env.alias = std::string(address);
    env.address = std::string(address);
    env.access_token = access.get_token();
    env.refresh_token = refresh_token;
    if (auto saved = settings_->update_auth_info(env); !saved)
        QLOG_ERROR(kTarget, "failed to persist auth: {}", saved.error().message());
    QLOG_INFO(kTarget, "Updating session after sign in");
}

// Caller holds `mutex`. The user stays as it is, so sign_in() sets it beforehand.
void Session::take_sign_in(WebUrl url, std::string refresh_token,
                           const commons::qhub::token::AccessToken& access) {
    core_->set_identity(access.get_qhub_id(), core_->user);
    core_->access_token = access.get_token();
    core_->refresh_token = std::move(refresh_token);
    core_->url = std::move(url);
}

void Session::update(WebUrl url, std::string refresh_token, const commons::qhub::token::AccessToken& access,
                     std::string_view address) {
    std::lock_guard persist(core_->persist);
    // Comes before take_sign_in, which moves the refresh token away.
    save_sign_in(refresh_token, access, address);
    {
        std::unique_lock lock(core_->mutex);
        take_sign_in(std::move(url), std::move(refresh_token), access);
    }
    disconnect_intentional_.store(false);
}

std::optional<TokenData> Session::sign_in(std::string user, WebUrl url, std::string refresh_token,
                                          const commons::qhub::token::AccessToken& access,
                                          std::string_view address) {
    std::lock_guard persist(core_->persist);
    // Nothing the saving reads is the session's: it may come before the user is taken.
    save_sign_in(refresh_token, access, address);
    std::optional<TokenData> out;
    {
        std::unique_lock lock(core_->mutex);
        core_->set_identity(core_->qhub_id, std::move(user));
        take_sign_in(std::move(url), std::move(refresh_token), access);
        // Read under the same lock as the change, so the caller gets the tokens of this sign-in
        // and no later one.
        out = core_->token_data();
    }
    disconnect_intentional_.store(false);
    return out;
}

void Session::invalidate(bool user_asked) {
    std::lock_guard persist(core_->persist);
    std::optional<std::string> qhub_id;
    std::optional<std::string> user;
    {
        std::unique_lock lock(core_->mutex);
        qhub_id = core_->qhub_id;
        user = core_->user;
        core_->set_identity(std::nullopt, std::nullopt);
        // With an identity held the count rises by two, which does no harm, as generations are
        // only compared for equality.
        ++core_->generation;  // also when nothing was held: pairs in flight are stale
        core_->access_token.reset();
        core_->refresh_token.reset();
    }
    // Uses the copies made above, since the session's own hub and user are already cleared.
    if (qhub_id && user) {
        if (auto cleared = settings_->clear_access_token(*qhub_id, *user); !cleared)
            QLOG_ERROR(kTarget, "failed to clear access token: {}", cleared.error().message());
    }
    disconnect_intentional_.store(user_asked);
}

bool Session::note_connect(std::uint64_t disconnects_before) {
    // A disconnect counts itself before its invalidate takes `persist`: either
    // its count shows here, or its flag is set after this.
    std::lock_guard persist(core_->persist);
    // If the count was 3 when the connect began and is 4 now, a disconnect came in between; the
    // flag is left alone and the caller is told.
    if (connect_gate_.disconnects() != disconnects_before) return false;
    disconnect_intentional_.store(false);
    return true;
}

// Reads URL and tokens under one lock. For an address that is not secure the tokens stay empty,
// which the callers report as no session.
Snapshot Session::snapshot() const {
    std::shared_lock lock(core_->mutex);
    Snapshot out{core_->url, std::nullopt};
    // Credentials travel over https and wss only: never to "http://localhost".
    if (core_->url.is_secure()) out.token_data = core_->token_data();
    return out;
}

}  // namespace qnly::session
