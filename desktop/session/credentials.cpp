/*
 * Moves URL and tokens out of a single snapshot, so both belong to the same moment, and fails when
 * the snapshot holds no tokens.
 */
#include "desktop/session/credentials.hpp"

#include <string>
#include <utility>

namespace qnly::session {

std::expected<HubCredentials, commons::error::Error> hub_credentials(const Session& session) {
    auto snapshot = session.snapshot();
    if (!snapshot.token_data)
        return std::unexpected(commons::error::Error::other(std::string(kSessionNotInitialized)));
    return HubCredentials{std::move(snapshot.url), std::move(*snapshot.token_data)};
}

}  // namespace qnly::session
