// The scripts' HTTP client and the background half of http::call. The client
// speaks http and https (system roots, no client certificate), never reads
// proxy settings, follows at most `max_redirects` redirects and bounds every
// exchange; any failure is answered like a send error: status 0, no body, no
// headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/logic/callback/callback.hpp"
#include "commons/logic/state/state_map.hpp"

namespace commons::qvm::ext::http {

struct ClientLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds exchange{60'000};
    std::size_t max_body = 16 * 1024 * 1024;
    int max_redirects = 10;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string url;
    std::string body;
    HeaderList headers;
};

struct Response {
    std::int64_t status = 0;
    std::string body;
    // Lower-case names in arrival order, duplicates included.
    HeaderList headers;
};

// Sends and waits; never throws.
Response execute_http_request(const Request& request, const ClientLimits& limits);

// The body as UTF-8: a byte-order mark decides, else the Content-Type
// charset, else UTF-8; malformed sequences become U+FFFD.
std::string decode_body(std::string_view body, std::string_view content_type);

// As the URL standard parses absolute URLs, for http::call's first check.
bool is_absolute_url(std::string_view text);

// Sends the http::on_response callback due now and records it as the block's
// pending one, unless the block's map is gone.
void schedule_callback(commons::logic::callback::CallbackSender& sender, const std::string& block_id,
                       const std::weak_ptr<commons::logic::state::StateMap>& state, Response response);

// Waits until every queued and running task has ended (tests).
void wait_idle();

// Drops the queued tasks, ends the exchanges in flight without an answer and
// joins the pool's threads; the process's exit does the same. A later
// http::call starts the pool again.
void shutdown();

}  // namespace commons::qvm::ext::http
