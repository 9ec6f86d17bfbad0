// The simulated hub's bearer tokens: JWT-shaped (base64url parts without
// padding) with the claims the application reads, signed with HMAC-SHA256 so
// that a token the simulator issued stays good across its restarts when the
// key is kept. Stale and revoked tokens are told apart by epochs, so nothing
// but the key has to survive a restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testkit/hubsim/state.hpp"

namespace testkit::hubsim {

inline constexpr std::uint64_t kAccessLifetime = 900;          // seconds
inline constexpr std::uint64_t kRefreshLifetime = 30 * 86400;  // seconds
inline constexpr std::uint64_t kRotationGrace = 30;  // an exchanged refresh token lives on this long

enum class TokenKind { Access, Refresh };

struct TokenPair {
    std::string access;
    std::string refresh;
};

struct Checked {
    std::string user;
    std::string id;  // "jti"
};

// A new pair for the user, the access token carrying the roles of its groups.
TokenPair issue_pair(State& state, std::string_view user, std::uint64_t now);
std::string issue_refresh(State& state, std::string_view user, std::uint64_t now);

// The token's user when it is one of ours, of that kind, unexpired at `now`,
// of the current epoch and (for refresh tokens) not exchanged too long ago.
std::optional<Checked> check(const State& state, std::string_view token, TokenKind kind, std::uint64_t now);

// A fresh random key for a run without a kept one.
std::string random_key();

}  // namespace testkit::hubsim
