/*
 * Joins the session's client with the URL and tokens of one snapshot, and fails before touching
 * the client when there are no tokens.
 */
#include "desktop/session/hub_call.hpp"

#include <string>
#include <utility>

namespace qnly::session {

UiResult<commons::qhub::rest::HubCall> hub_call(const Session& session) {
    Snapshot snapshot = session.snapshot();
    if (!snapshot.token_data)
        return std::unexpected(commons::error::Error::other(std::string(kNotInitialized)));
    return commons::qhub::rest::HubCall{session.client(), std::move(snapshot.url),
                                        std::move(*snapshot.token_data)};
}

}  // namespace qnly::session
