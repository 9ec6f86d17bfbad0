/*
 * Mints token texts and keeps one current access and refresh token for a fake hub. The handlers
 * compare the bearer text with the current token as a whole string; they do not decode it or look
 * at its claims, so a token goes stale by being replaced and not by its "exp". install() mints the
 * first pair and registers the refresh route, protect() wraps a reply in the access check, and a
 * refresh replaces both tokens. The handlers share ownership of the state, so it lives as long as
 * they do.
 */
#include "testkit/hub_auth/hub_auth.hpp"

#include <fmt/format.h>

#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/text/base64.hpp"

namespace testkit::hub_auth {

namespace json = commons::json;
using testkit::fake_server::RecordedRequest;
using testkit::fake_server::Reply;

namespace {

// Unpadded, as JWT parts are: "{}" becomes "e30", not "e30=".
std::string b64url(std::string_view bytes) {
    return commons::text::base64_encode(bytes, commons::text::Base64Alphabet::Url,
                                        commons::text::Base64Padding::Unpadded);
}

json::Value texts(const std::vector<std::string>& list) {
    std::vector<json::Value> items;
    for (const auto& s : list) items.push_back(json::Value::from_string(s));
    return json::Value::array(std::move(items));
}

}  // namespace

// The payload is encoded unchecked and the signature is appended as given, so the caller passes it
// already encoded. A payload "{}" with no signature ends in ".e30.", the last dot included.
std::string mint_payload(std::string_view payload, std::string_view signature) {
    return b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(payload) + "." + std::string(signature);
}

// An optional claim is left out only when it is unset; a list that is set but empty is written as
// [].
std::string mint(const Claims& claims, std::string_view signature) {
    std::vector<json::Member> members;
    const auto put = [&](std::string key, json::Value value) {
        members.push_back({std::move(key), std::move(value), {}});
    };
    put("iss", json::Value::from_string(claims.iss));
    put("iat", json::Value::from_u64(claims.iat));
    put("exp", json::Value::from_u64(claims.exp));
    put("sub", json::Value::from_string(claims.sub));
    put("user", json::Value::from_string(claims.user));
    if (claims.allow) put("allow", texts(*claims.allow));
    if (claims.deny) put("deny", texts(*claims.deny));
    if (claims.nonce) put("jti", json::Value::from_string(*claims.nonce));
    return mint_payload(json::compact(json::Value::object(std::move(members))), signature);
}

std::shared_ptr<HubAuth> HubAuth::install(testkit::fake_server::FakeServer& server, std::string hub_id,
                                          std::string user) {
    std::shared_ptr<HubAuth> auth(new HubAuth(std::move(hub_id), std::move(user)));
    {
        std::lock_guard lock(auth->mutex_);
        auth->access_ = auth->mint_locked("access");
        auth->refresh_ = auth->mint_locked("refresh");
    }
    // The handler holds its own share, so the state stays alive even if the caller drops the
    // returned pointer.
    server.on("GET", kRefreshRoute,
              [auth](const RecordedRequest& request) { return auth->on_refresh(request); });
    return auth;
}

// The caller must hold `mutex_`, which is not recursive, so nothing called here may lock it again.
// The serial grows with each token of either kind: the first pair gets "access-1" and "refresh-2",
// the first refresh "access-3" and "refresh-4". As the times are fixed, this number is what makes
// two tokens of one kind differ.
std::string HubAuth::mint_locked(std::string_view kind) {
    Claims claims;
    claims.sub = hub_id_;
    claims.user = user_;
    claims.nonce = fmt::format("{}-{}", kind, ++serial_);
    if (kind == "access") {
        claims.allow = std::vector<std::string>{"*"};
        claims.deny = std::vector<std::string>{};
    }
    return mint(claims, "c2ln");
}

std::string HubAuth::access_token() const {
    std::lock_guard lock(mutex_);
    return access_;
}

std::string HubAuth::refresh_token() const {
    std::lock_guard lock(mutex_);
    return refresh_;
}

// The refresh token stays valid, so a client that gets 401 can still fetch a new pair. This does
// not count as a refresh.
void HubAuth::expire_access() {
    std::lock_guard lock(mutex_);
    access_ = mint_locked("access");  // nobody holds this one yet
}

std::size_t HubAuth::refreshes() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
}

namespace {

std::optional<std::string> bearer_of(const RecordedRequest& request) {
    auto value = request.header("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    // A prefix test, and case-sensitive: "Bearer abc" gives "abc", while another scheme or no
    // header gives nothing.
    if (!value || value->rfind(scheme, 0) != 0) return std::nullopt;
    return value->substr(scheme.size());
}

Reply unauthorized() {
    return Reply::json(401, R"({"type":"about:blank","title":"Unauthorized","status":401,"instance":1})");
}

}  // namespace

testkit::fake_server::Handler HubAuth::protect(Reply reply) {
    // The current token is read on each request, so a route registered before a refresh follows
    // the rotation. access_token() takes the lock itself, so it must not be held here.
    return [self = shared_from_this(), reply = std::move(reply)](const RecordedRequest& request) {
        // An empty optional is unequal to every string, so a request without a bearer token gets
        // 401 as well.
        if (bearer_of(request) != self->access_token()) return unauthorized();
        return reply;
    };
}

Reply HubAuth::on_refresh(const RecordedRequest& request) {
    // Check and rotation happen under one lock: of two requests with the same refresh token, the
    // second finds it replaced and gets 401.
    std::lock_guard lock(mutex_);
    if (bearer_of(request) != refresh_) return unauthorized();
    // Rotation: the refresh token just used is never accepted again.
    access_ = mint_locked("access");
    refresh_ = mint_locked("refresh");
    ++refreshes_;
    // Doubled braces are literal ones for fmt, and quoted() brings the quotation marks, so the
    // placeholders have none.
    return Reply::json(200, fmt::format(R"({{"token_type":"Bearer","access_token":{},"refresh_token":{}}})",
                                        json::quoted(access_), json::quoted(refresh_)));
}

}  // namespace testkit::hub_auth
