// Local settings over the key-value store. Every change of the environment
// list holds the settings' environment lock over read, change and write, so
// that a token refresh and a rename arriving together both persist.
#include "desktop/settings/local_settings.hpp"

#include <mutex>

#include <fmt/format.h>

#include "commons/logger/log.hpp"
#include "commons/secrets/secret_store.hpp"
#include "commons/secrets/token_sealer.hpp"
#include "desktop/settings/env_info_json.hpp"

namespace qnly::settings {

namespace json = commons::json;
using commons::logger::Level;
using commons::secrets::TokenSealer;

namespace {

constexpr const char* kTarget = "qnly::settings";
constexpr const char* kPersisted = "persisted auth session";

// The log targets handed to create_logger_config whenever the level changes.
const std::vector<std::string>& logger_targets() {
    static const std::vector<std::string> targets = {"qnly", "qnly_app", "commons", "qulang"};
    return targets;
}

// An environment as stored: protected values that do not open here (another
// machine's, or a key the credential store cannot give this run) are written
// back as they were rather than destroyed, until a new token replaces them.
struct StoredEnv {
    EnvInfo info;
    // Set only when a sealed access token failed to open; info.access_token is then empty. The
    // writer prefers this text over the one in `info`, so code that replaces or clears the token
    // must reset this member too.
    std::optional<std::string> unopened_access;
    // The same rule for the refresh token, where info.refresh_token is left as an empty string.
    std::optional<std::string> unopened_refresh;
};

// The associated data of a protected token: the member and the identity,
// length-prefixed so that no two identities give the same text.
std::string token_context(std::string_view member, const EnvInfoId& id) {
    // Sizes are in bytes. Identity "a/b" with user "c" ends in "3:a/b/1:c", while "a" with "b/c"
    // ends in "1:a/3:b/c"; without the lengths both would read "a/b/c". Sealing and opening must
    // use the same text, so a change to this format leaves tokens already stored unopenable.
    return fmt::format("{}/{}/{}:{}/{}:{}", kEnvsKey, member, id.qhub_id.value.size(), id.qhub_id.value,
                       id.username.size(), id.username);
}

// Separates each token into one that can be used and one that can only be carried along. A token
// that is not sealed passes through unchanged, so lists holding plain tokens still load, and the
// next write seals them.
StoredEnv open_tokens(EnvInfo info, TokenSealer& sealer) {
    StoredEnv env{std::move(info), std::nullopt, std::nullopt};
    auto& access = env.info.access_token;
    if (access && TokenSealer::is_sealed(*access)) {
        auto opened = sealer.open(*access, token_context("access_token", env.info.id));
        // The sealed text has to be moved out before the next line overwrites it with the empty
        // result.
        if (!opened) env.unopened_access = std::move(*access);
        access = std::move(opened);
    }
    auto& refresh = env.info.refresh_token;
    if (TokenSealer::is_sealed(refresh)) {
        auto opened = sealer.open(refresh, token_context("refresh_token", env.info.id));
        if (!opened) env.unopened_refresh = std::move(refresh);
        // The refresh token is not optional, so a failed open shows as an empty string;
        // unopened_refresh tells that case from a token that really is empty.
        refresh = opened ? std::move(*opened) : std::string();
    }
    return env;
}

// None when the text is not a list of environments.
std::optional<std::vector<StoredEnv>> parse_envs(std::string_view text, TokenSealer& sealer) {
    auto list = json::read_text<std::vector<EnvInfo>>(text);
    if (!list) return std::nullopt;
    std::vector<StoredEnv> out;
    out.reserve(list->size());
    for (auto& info : *list) out.push_back(open_tokens(std::move(info), sealer));
    return out;
}

// For a change: a store that cannot answer fails the change, so that a saved
// list is never replaced by one built from nothing; an unreadable list is empty.
Result<std::vector<StoredEnv>> read_for_change(const Storage& store, TokenSealer& sealer) {
    // Unlike the get used by read_quietly, lookup can report a store failure, and that failure
    // ends the change here.
    auto text = QNLY_TRY(store.lookup(kEnvsKey));
    auto envs = parse_envs(text.value_or(""), sealer);
    return envs ? std::move(*envs) : std::vector<StoredEnv>{};
}

// For reads only. A store failure looks the same as a missing key here, so a list obtained this
// way must not be written back.
std::optional<std::vector<StoredEnv>> read_quietly(const Storage& store, TokenSealer& sealer) {
    auto text = store.get(kEnvsKey);
    return parse_envs(text.value_or(""), sealer);
}

// The sealing step before the list's own writer: a token that opened here is
// sealed anew, one that did not is written back as it was read.
Result<EnvInfo> sealed(const StoredEnv& env, TokenSealer& sealer) {
    // Works on a copy, so the caller's list keeps its opened tokens.
    EnvInfo out = env.info;
    // Three cases: a token that did not open goes back as read, an opened or new one is sealed,
    // and an absent one stays absent.
    if (env.unopened_access)
        out.access_token = *env.unopened_access;
    else if (out.access_token)
        out.access_token = QNLY_TRY(sealer.seal(*out.access_token, token_context("access_token", out.id)));
    // There is no absent case here: an empty refresh token goes through the sealer as well, unless
    // an unopened text takes its place.
    out.refresh_token =
        env.unopened_refresh
            ? *env.unopened_refresh
            : QNLY_TRY(sealer.seal(out.refresh_token, token_context("refresh_token", out.id)));
    return out;
}

Result<std::string> envs_text(const std::vector<StoredEnv>& envs, TokenSealer& sealer) {
    std::vector<EnvInfo> list;
    list.reserve(envs.size());
    // One token that fails to seal fails the whole text, so a list is never written with an entry
    // missing or unprotected.
    for (const auto& env : envs) list.push_back(QNLY_TRY(sealed(env, sealer)));
    return json::write_text(list);
}

Result<void> write_envs(Storage& store, const std::vector<StoredEnv>& envs, TokenSealer& sealer) {
    // The text is complete before the store is touched, so a sealing failure leaves the stored
    // list as it was.
    auto text = QNLY_TRY(envs_text(envs, sealer));
    QNLY_TRY(store.set(kEnvsKey, text));
    return {};
}

// Gives a pointer into the vector, valid only until the vector grows or shrinks. With duplicate
// identities the first entry wins.
StoredEnv* first_match(std::vector<StoredEnv>& envs, std::string_view qhub_id, std::string_view username) {
    for (auto& env : envs)
        if (env.info.id.qhub_id.value == qhub_id && env.info.id.username == username) return &env;
    return nullptr;
}

// Takes the list by value: get_environments moves its list in, while get_auth_info passes a copy
// because it searches the original afterwards. The unopened texts are dropped, so the result is
// for reading and not for writing back.
std::vector<EnvInfo> infos(std::vector<StoredEnv> envs) {
    std::vector<EnvInfo> out;
    out.reserve(envs.size());
    for (auto& env : envs) out.push_back(std::move(env.info));
    return out;
}

// A stored list that still holds plain tokens (written before tokens were
// protected), rewritten in protected form; none when nothing needs it.
Result<std::optional<std::string>> protect_plain_tokens(std::string_view text, TokenSealer& sealer) {
    // Read without opening anything, so a list that is already protected is recognised without
    // using the sealer's key.
    auto raw = json::read_text<std::vector<EnvInfo>>(text);
    if (!raw) return std::optional<std::string>();
    bool plain = false;
    for (const auto& info : *raw) {
        if (info.access_token && !TokenSealer::is_sealed(*info.access_token)) plain = true;
        // An empty refresh token does not count as plain, so it alone does not cause a rewrite.
        if (!info.refresh_token.empty() && !TokenSealer::is_sealed(info.refresh_token)) plain = true;
    }
    if (!plain) return std::optional<std::string>();
    // One plain token rewrites the whole list. With one plain token, one that opens and one that
    // does not, the first two are sealed and the third keeps its stored text.
    auto envs = parse_envs(text, sealer);
    if (!envs) return std::optional<std::string>();
    return std::optional<std::string>(QNLY_TRY(envs_text(*envs, sealer)));
}

}  // namespace

// `sealer` may be null; token_sealer then makes one at first need.
LocalSettings::LocalSettings(commons::logger::LoggerOptions options, std::shared_ptr<Storage> store,
                             commons::logger::LoggerHandle logger, std::shared_ptr<TokenSealer> sealer)
    : options_(std::move(options)),
      store_(std::move(store)),
      logger_(std::move(logger)),
      sealer_(std::move(sealer)) {}

LocalSettings::~LocalSettings() = default;

std::shared_ptr<TokenSealer> LocalSettings::token_sealer() const {
    // Has its own mutex because callers differ: most already hold env_lock_, while
    // import_to_storage asks for the sealer before taking it. Where both are held, env_lock_ comes
    // first.
    std::lock_guard lock(sealer_mutex_);
    if (!sealer_) sealer_ = std::make_shared<TokenSealer>(commons::secrets::secret_service_store());
    return sealer_;
}

Appearance LocalSettings::get_mode() const {
    auto text = store_->get(kModeKey);
    if (!text) return Appearance::Light;
    // Text that is not a known mode falls back to Light, as an unset key does.
    return json::read_text<Appearance>(*text).value_or(Appearance::Light);
}

Result<void> LocalSettings::update_mode(Appearance mode) {
    // Stored as JSON, so Dark is kept with its quotes, as get_mode expects. Language and font size
    // are stored as bare text.
    QNLY_TRY(store_->set(kModeKey, json::to_compact(to_json(mode))));
    return {};
}

Result<void> LocalSettings::update_lang(std::string_view lang) {
    QNLY_TRY(store_->set(kLangKey, lang));
    return {};
}

std::string LocalSettings::get_font_size() const {
    return store_->get(kFontSizeKey).value_or(std::string(kDefaultFontSize));
}

Result<void> LocalSettings::update_font_size(std::string_view size) {
    QNLY_TRY(store_->set(kFontSizeKey, size));
    return {};
}

std::optional<std::string> LocalSettings::get_blocks_dir() const { return store_->get(kBlocksDirKey); }

Result<void> LocalSettings::update_blocks_dir(std::string_view dir) {
    QNLY_TRY(store_->set(kBlocksDirKey, dir));
    return {};
}

void LocalSettings::update_logger() {
    // Only a stored "true" has an effect; otherwise the logger keeps the level it already has.
    if (store_->get(kLogVerboseKey) == std::optional<std::string>("true")) update_logger_level(Level::Debug);
}

void LocalSettings::update_logger_level(Level level) {
    // The level is changed on a copy, so options_ keeps the values given to the constructor.
    auto options = options_;
    options.level = level;
    auto config = commons::logger::create_logger_config(options, logger_targets());
    // When no configuration can be made, the logger goes on with its current one and the caller is
    // not told.
    if (!config) return;
    logger_.set_config(std::move(*config));
}

Result<void> LocalSettings::update_logger_verbose(bool verbose) {
    // Stored first, so a failed write leaves the running level unchanged and in step with the
    // stored flag.
    QNLY_TRY(store_->set(kLogVerboseKey, verbose ? "true" : "false"));
    update_logger_level(verbose ? Level::Debug : Level::Info);
    // Logged at Info after the switch, so the line passes at either of the two levels.
    QLOG_INFO(kTarget, "Log level changed to {}", verbose ? "Debug" : "Info");
    return {};
}

// None when the list cannot be read. A token that did not open appears as an absent access token
// or an empty refresh token.
std::optional<std::vector<EnvInfo>> LocalSettings::get_environments() const {
    std::lock_guard lock(env_lock_);
    auto envs = read_quietly(*store_, *token_sealer());
    if (!envs) return std::nullopt;
    return infos(std::move(*envs));
}

Result<void> LocalSettings::update_qhub_server(const HubServerInfo& server) {
    std::lock_guard lock(env_lock_);
    auto envs = QNLY_TRY(read_for_change(*store_, *token_sealer()));
    // Only the alias is taken from `server`; address and identity stay as saved. With no match the
    // list is written back with the same entries.
    if (auto* env = first_match(envs, server.id, server.user)) env->info.alias = server.alias;
    return write_envs(*store_, envs, *token_sealer());
}

Result<void> LocalSettings::delete_qhub_server(const HubServerInfo& server) {
    std::lock_guard lock(env_lock_);
    auto envs = QNLY_TRY(read_for_change(*store_, *token_sealer()));
    // Removes each matching entry, where the updates change only the first.
    std::erase_if(envs, [&](const StoredEnv& env) {
        return env.info.id.qhub_id.value == server.id && env.info.id.username == server.user;
    });
    return write_envs(*store_, envs, *token_sealer());
}

// Neither an unreadable list nor an unknown identity is an error: both give an empty optional.
Result<std::optional<EnvInfo>> LocalSettings::get_auth_info(std::string_view qhub_id,
                                                            std::string_view username) const {
    std::lock_guard lock(env_lock_);
    auto envs = read_quietly(*store_, *token_sealer()).value_or(std::vector<StoredEnv>{});
    // Copies, since the search below still needs `envs`.
    std::vector<EnvInfo> list = infos(envs);
    QLOG_DEBUG(kTarget, "auth info {}", debug_text(list));
    if (auto* env = first_match(envs, qhub_id, username)) return std::optional<EnvInfo>(env->info);
    return std::optional<EnvInfo>();
}

Result<void> LocalSettings::update_auth_info(const EnvInfo& env) {
    std::lock_guard lock(env_lock_);
    auto envs = QNLY_TRY(read_for_change(*store_, *token_sealer()));
    if (auto* saved = first_match(envs, env.id.qhub_id.value, env.id.username)) {
        // The alias is left alone on purpose of the merge: a name set through update_qhub_server
        // outlives a new sign-in, and env.alias is used only for a new entry.
        saved->info.address = env.address;
        saved->info.refresh_token = env.refresh_token;
        saved->info.access_token = env.access_token;
        // Without these resets, an old token that did not open would be written in place of the
        // new one.
        saved->unopened_access.reset();
        saved->unopened_refresh.reset();
    } else {
        envs.push_back(StoredEnv{env, std::nullopt, std::nullopt});
    }
    QNLY_TRY(write_envs(*store_, envs, *token_sealer()));
    QLOG_DEBUG(kTarget, "{}", kPersisted);
    return {};
}

Result<void> LocalSettings::update_auth_tokens(std::string_view qhub_id, std::string_view username,
                                               std::string_view refresh_token,
                                               std::optional<std::string_view> access_token) {
    QLOG_DEBUG(kTarget, "update_auth_tokens");
    std::lock_guard lock(env_lock_);
    auto envs = QNLY_TRY(read_for_change(*store_, *token_sealer()));
    // Copied into an owned string because the list outlives the view. No access token here means
    // the saved one is cleared, not kept.
    std::optional<std::string> access =
        access_token ? std::optional<std::string>(*access_token) : std::nullopt;
    if (auto* saved = first_match(envs, qhub_id, username)) {
        saved->info.refresh_token = std::string(refresh_token);
        saved->info.access_token = std::move(access);
        saved->unopened_access.reset();
        saved->unopened_refresh.reset();
    } else {
        // An identity not saved yet starts with no alias and the relay address "cloud"; a saved
        // one keeps its own alias and address.
        EnvInfo added{EnvInfoId{std::string(qhub_id), std::string(username)}, "", "cloud", std::move(access),
                      std::string(refresh_token)};
        QLOG_DEBUG(kTarget, "update_auth_tokens {}", debug_text(added));
        envs.push_back(StoredEnv{std::move(added), std::nullopt, std::nullopt});
    }
    QNLY_TRY(write_envs(*store_, envs, *token_sealer()));
    QLOG_DEBUG(kTarget, "{}", kPersisted);
    return {};
}

Result<void> LocalSettings::clear_access_token(std::string_view qhub_id, std::string_view username) {
    QLOG_DEBUG(kTarget, "clear_access_token");
    std::lock_guard lock(env_lock_);
    auto envs = QNLY_TRY(read_for_change(*store_, *token_sealer()));
    if (auto* saved = first_match(envs, qhub_id, username)) {
        // Both forms have to go: clearing only `info` would let the writer put an unopened token
        // back. The refresh token stays, as does its unopened text.
        saved->info.access_token.reset();
        saved->unopened_access.reset();
    }
    QNLY_TRY(write_envs(*store_, envs, *token_sealer()));
    QLOG_DEBUG(kTarget, "{}", kPersisted);
    return {};
}

Result<std::string> LocalSettings::export_storage() const {
    // Held across reading the rows and storing the rewritten list, so no environment change can
    // fall between them and be overwritten.
    std::lock_guard lock(env_lock_);
    auto rows = QNLY_TRY(store_->rows());
    json::Json list = json::Json::array();
    for (auto& [key, value] : rows) {
        // A row without a value is exported as empty text, so the export does not tell the two
        // apart.
        std::string text = std::move(value).value_or("");
        // An export never carries a plain token, even one an older store wrote.
        if (key == kEnvsKey) {
            if (auto rewritten = QNLY_TRY(protect_plain_tokens(text, *token_sealer()))) {
                // A failed write here is only logged, because the export can go on with the
                // protected text. A failure to seal, by contrast, ends the export.
                if (auto stored = store_->set(kEnvsKey, *rewritten); !stored)
                    QLOG_WARN(kTarget, "could not store the protected environments: {}",
                              stored.error().message());
                text = std::move(*rewritten);
            }
        }
        list.push_back(to_json(ExportItem{std::move(key), std::move(text)}));
    }
    return json::to_compact(list);
}

Result<void> LocalSettings::import_to_storage(std::string_view text) {
    auto items = QNLY_TRY(json::read_text<std::vector<ExportItem>>(text));
    // Entries are collected first and the store is touched only at the end, so one bad item
    // rejects the import with the stored settings intact.
    std::vector<Storage::Entry> entries;
    entries.reserve(items.size());
    for (auto& item : items) {
        if (item.key == kEnvsKey) {
            // A list that cannot be read could not have its tokens protected.
            if (auto read = json::read_text<std::vector<EnvInfo>>(item.value); !read)
                return commons::error::fail(
                    fmt::format(fmt::runtime(kImportEnvsError), read.error().message()));
            // A list that is already protected keeps its text byte for byte, including tokens
            // sealed with a key this machine does not have.
            if (auto rewritten = QNLY_TRY(protect_plain_tokens(item.value, *token_sealer())))
                item.value = std::move(*rewritten);
        }
        entries.emplace_back(std::move(item.key), std::move(item.value));
    }
    // Taken only for the replacement, which keeps it from landing between the read and the write
    // of an environment change.
    std::lock_guard lock(env_lock_);
    // Logs the keys alone, since the values include the environment list with its tokens.
    for (const auto& [key, value] : entries) QLOG_DEBUG(kTarget, "LOADING {}", key);
    return store_->replace_all(entries);
}

}  // namespace qnly::settings
