/*
 * Mints and verifies the simulated hub's signed tokens. Issuing runs through mint, which gathers
 * the claims, encodes header and payload, and appends the MAC that sign computes over that text.
 * check goes the other way: it signs the received text again with the same key, and reads the
 * claims once the two MACs agree. Both sides work on the token part of State, which holds the key,
 * the two epochs and the exchanged refresh tokens, so a new key or a raised epoch makes earlier
 * tokens fail.
 */
#include "testkit/hubsim/tokens.hpp"

#include <array>
#include <set>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "commons/json/text.hpp"
#include "commons/json/value.hpp"
#include "commons/text/base64.hpp"

namespace testkit::hubsim {

namespace json = commons::json;
namespace text = commons::text;

namespace {

// check covers these bytes with the MAC but doesn't parse them, so the algorithm named here has no
// say in how a token is verified.
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

std::string b64url(std::string_view bytes) {
    return text::base64_encode(bytes, text::Base64Alphabet::Url, text::Base64Padding::Unpadded);
}

// The MAC covers the encoded text, not the decoded JSON, so both sides must pass exactly the
// characters before the second dot. SHA-256 fills 32 bytes of the buffer, which come out as 43
// base64url characters.
std::string sign(const State& state, std::string_view signed_part) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), state.tokens.signing_key.data(), static_cast<int>(state.tokens.signing_key.size()),
         reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac.data(), &len);
    return b64url(std::string_view(reinterpret_cast<const char*>(mac.data()), len));
}

// Zero-padded to at least 16 hex digits, so 255 becomes 00000000000000ff.
std::string new_id(State& state) { return fmt::format("{:016x}", state.tokens.random()); }

// The set hands its names over sorted, so equal roles give equal JSON; an empty set becomes an
// empty array, not a missing claim.
json::Value texts(const std::set<std::string>& list) {
    std::vector<json::Value> items;
    for (const auto& s : list) items.push_back(json::Value::from_string(s));
    return json::Value::array(std::move(items));
}

// The roles the user's groups allow and deny, each named once.
std::pair<std::set<std::string>, std::set<std::string>> rights(const State& state, std::string_view user) {
    std::set<std::string> allow, deny;
    for (const auto& a : state.accounts) {
        // A name without an account matches nothing and ends with two empty sets, not an error.
        if (a.user.username != user) continue;
        for (std::uint32_t g : a.user.groups)
            for (const auto& group : state.groups) {
                if (group.id != g) continue;
                // A role that one group allows and another denies lands in both sets; the conflict
                // is left to the reader of the token.
                for (const auto& p : group.allow) allow.insert(p.role);
                for (const auto& p : group.deny) deny.insert(p.role);
            }
    }
    return {allow, deny};
}

std::string mint(State& state, std::string_view user, TokenKind kind, std::uint64_t now) {
    const bool access = kind == TokenKind::Access;
    std::vector<json::Member> claims;
    const auto put = [&](std::string key, json::Value v) {
        claims.push_back({std::move(key), std::move(v), {}});
    };
    put("iss", json::Value::from_string("qhub"));
    put("iat", json::Value::from_u64(now));
    // With now = 1000 an access token expires at 1900 and a refresh token at 2593000.
    put("exp", json::Value::from_u64(now + (access ? kAccessLifetime : kRefreshLifetime)));
    put("sub", json::Value::from_string(state.hub_id()));
    put("user", json::Value::from_string(std::string(user)));
    if (access) {
        auto [allow, deny] = rights(state, user);
        put("allow", texts(allow));
        put("deny", texts(deny));
    }
    // For a refresh token this id is the key check looks up among the exchanged ones.
    put("jti", json::Value::from_string(new_id(state)));
    put("knd", json::Value::from_string(access ? "access" : "refresh"));
    // Stamping the current epoch lets one raised number refuse every earlier token of that kind,
    // without a list of them.
    put("ep", json::Value::from_u64(access ? state.tokens.access_epoch : state.tokens.refresh_epoch));
    std::string signed_part =
        b64url(kHeader) + "." + b64url(json::compact(json::Value::object(std::move(claims))));
    return signed_part + "." + sign(state, signed_part);
}

// The pointer refers into claims, so it must not outlive them; a missing claim and one of another
// kind both give null.
const std::string* text_claim(const json::Value& claims, std::string_view key) {
    const json::Value* v = claims.find(key);
    return v != nullptr && v->kind() == json::Kind::String ? &v->as_string() : nullptr;
}

std::optional<std::uint64_t> number_claim(const json::Value& claims, std::string_view key) {
    const json::Value* v = claims.find(key);
    if (v == nullptr || v->kind() != json::Kind::Unsigned) return std::nullopt;
    return v->as_u64();
}

}  // namespace

TokenPair issue_pair(State& state, std::string_view user, std::uint64_t now) {
    // Braced initialisers run left to right, so the access token draws its id first; a seeded
    // generator therefore gives repeatable pairs.
    return {mint(state, user, TokenKind::Access, now), mint(state, user, TokenKind::Refresh, now)};
}

std::string issue_refresh(State& state, std::string_view user, std::uint64_t now) {
    return mint(state, user, TokenKind::Refresh, now);
}

std::optional<Checked> check(const State& state, std::string_view token, TokenKind kind, std::uint64_t now) {
    const auto first = token.find('.');
    // Adding 1 to npos would wrap to 0 and search from the start again, hence the case split. For
    // "ab.cd.ef" first is 2 and second is 5: "ab.cd" is signed, "cd" is the payload and "ef" the
    // MAC.
    const auto second = token.find('.', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const std::string_view signed_part = token.substr(0, second);
    const std::string expected = sign(state, signed_part);
    const std::string_view given = token.substr(second + 1);
    // The sizes are compared first because CRYPTO_memcmp reads the same count from both sides; its
    // running time doesn't depend on where they differ.
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
        return std::nullopt;
    auto payload = text::base64_decode(token.substr(first + 1, second - first - 1), text::Base64Alphabet::Url,
                                       text::Base64Padding::Unpadded);
    if (!payload) return std::nullopt;
    auto claims =
        json::parse(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
    if (!claims || claims->kind() != json::Kind::Object) return std::nullopt;

    const std::string* user = text_claim(*claims, "user");
    const std::string* id = text_claim(*claims, "jti");
    const std::string* knd = text_claim(*claims, "knd");
    const auto exp = number_claim(*claims, "exp");
    const auto ep = number_claim(*claims, "ep");
    if (!user || !id || !knd || !exp || !ep) return std::nullopt;
    const bool access = kind == TokenKind::Access;
    if (*knd != (access ? "access" : "refresh")) return std::nullopt;
    // The expiry second itself is already too late: a token with exp 1900 passes at 1899 and fails
    // at 1900.
    if (now >= *exp) return std::nullopt;
    if (*ep < (access ? state.tokens.access_epoch : state.tokens.refresh_epoch)) return std::nullopt;
    if (!access) {
        // A refresh token recorded as exchanged at 100 still passes at 129 and fails at 130, which
        // lets a client repeat an exchange; strict mode drops that grace.
        if (auto r = state.tokens.rotated.find(*id); r != state.tokens.rotated.end()) {
            if (state.tokens.strict || now >= r->second + kRotationGrace) return std::nullopt;
        }
    }
    // Copies both strings, since claims and the pointers into them end with this call.
    return Checked{*user, *id};
}

std::string random_key() {
    std::array<unsigned char, 32> key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        std::random_device rd;
        for (auto& b : key) b = static_cast<unsigned char>(rd());
    }
    // The key is raw bytes and may contain zeros, so the length is passed explicitly.
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

}  // namespace testkit::hubsim
