/*
 * Carries out a firmware update from start to finish: downloads the image, uploads it to the hub
 * as base64 in JSON, has the hub flash it and then reboots the hub. The stages run strictly in
 * this order and the first failure ends the update. A guard holds the repository's update mark
 * until the function returns, so a second call is refused meanwhile. One token pair is passed
 * through the hub stages by reference, so a refresh in one stage serves those after it. Each
 * finished stage emits an empty progress event.
 */
#include "desktop/firmware/update.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commons/cloud/client/firmware.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/rest/exchange.hpp"
#include "commons/text/base64.hpp"
#include "commons/tls/tls_request.hpp"
#include "desktop/session/hub_call.hpp"

namespace qnly::firmware::interface {

using commons::error::Error;
using commons::tls::Method;
using commons::tls::TokenData;
using commons::tls::WebUrl;

namespace {

// Ties the repository's update mark to a scope, so every return path of update_firmware gives it
// back.
class UpdateGuard {
  public:
    explicit UpdateGuard(FirmwareRepository& repo) : repo_(repo), owned_(repo.begin_update()) {}
    ~UpdateGuard() {
        // A refused caller must not clear the mark, which belongs to the update still running.
        if (owned_) repo_.end_update();
    }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;
    bool owned() const { return owned_; }

  private:
    FirmwareRepository& repo_;
    bool owned_;
};

struct Stage {
    Method method;
    std::string_view path;
};

// One hub stage: the road of `send` (one refresh on 401), taken step by step
// so that `tokens` ends as the stage ended. The next stage then presents the
// refreshed pair instead of the expired token and the used refresh token.
UiResult<void> run_stage(const qnly::session::Session& session, WebUrl url, TokenData& tokens, Stage stage,
                         std::optional<std::string> json_body = std::nullopt) {
    // The URL came by value, so the caller's hub address stays as it was for the next stage.
    url.set_path(stage.path);
    auto request = commons::tls::TlsRequest::new_with_client(session.client(), stage.method, std::move(url))
                       .with_auth(tokens);
    if (!request) return std::unexpected(Error::other(request.error().message()));
    if (json_body) {
        auto with_body = std::move(*request).with_json_text(std::move(*json_body));
        if (!with_body) return std::unexpected(Error::other(with_body.error().message()));
        request = std::move(with_body);
    }
    auto response = request->call(tokens.access_token);
    // There is one repeat only: a second 401 falls through to the status check below and is
    // returned as a problem.
    if (response && response->status == 401) {
        auto fresh = request->refresh();
        if (!fresh) return std::unexpected(Error::other(fresh.error().message()));
        // Stored before the repeat, so the caller has the new pair even if that call fails.
        tokens = std::move(*fresh);
        response = request->call(tokens.access_token);
    }
    if (!response) return std::unexpected(Error::other(response.error().message()));
    // Only 204 counts as success; even a 200 ends the update.
    if (response->status != 204) return std::unexpected(commons::qhub::rest::into_problem(*response));
    return {};
}

// {"fw": padded base64}; base64 needs no escaping, so the text is built in
// place and the image is released once encoded.
std::string upload_body(std::vector<std::uint8_t> image) {
    std::string encoded = commons::text::base64_encode(image);
    // Swapping with an empty vector frees the buffer, which clear() would keep, so the raw image
    // is gone before the body is allocated.
    std::vector<std::uint8_t>().swap(image);
    std::string body;
    // The text around the data is 9 characters, 7 before and 2 after, so the body is allocated
    // once and never grows.
    body.reserve(encoded.size() + 10);
    body += R"({"fw":")";
    body += encoded;
    body += R"("})";
    return body;
}

}  // namespace

UiResult<void> update_firmware(qnly::session::Session& session, FirmwareRepository& repo,
                               qnly::context::AppHandle& app,
                               const commons::installation::Installation& installation,
                               std::string_view filename, commons::cloud::firmware::FirmwareGroup group) {
    // Taken before anything else, so a refused call neither reads the session nor emits an event.
    const UpdateGuard guard(repo);
    if (!guard.owned()) return std::unexpected(Error::other(std::string(kUpdateInProgress)));

    // 1.
    auto call = qnly::session::hub_call(session);
    if (!call) return std::unexpected(std::move(call).error());
    TokenData tokens = std::move(call->tokens);
    // 2.-4.
    QLOG_DEBUG(LOG_TARGET, "downloading firmware...");
    const WebUrl hub = std::move(call->base);
    auto base = commons::cloud::client::firmware_server_url(installation);
    if (!base) return std::unexpected(Error::other(base.error().message()));

    const auto done = [&app] { app.emit(kProgressEvent, commons::json::Value::from_string("")); };
    const auto failed = [&app](std::string_view what, Error error) -> UiResult<void> {
        QLOG_ERROR(LOG_TARGET, "{} failed: {}", what, error.display());
        // Emitted before the error is moved into the result, since afterwards there would be
        // nothing left to show.
        app.emit(kProgressEvent, error.to_value());
        return std::unexpected(std::move(error));
    };

    // 5. Download.
    auto image = commons::cloud::client::download_firmware(installation, std::move(*base), filename, group);
    if (!image) {
        const std::string text = image.error().message();
        QLOG_ERROR(LOG_TARGET, "download firmware failed: {}", text);
        // A failed download emits its plain text, unlike the hub stages, which emit the whole
        // error as a value.
        app.emit(kProgressEvent, commons::json::Value::from_string(text));
        return std::unexpected(Error::other(text));
    }
    // The download itself worked but found no such file. This returns an error without a log line
    // or an event.
    if (!image->has_value()) return std::unexpected(Error::other(std::string(kNoSuchFirmware)));
    done();

    // 6. Upload.
    QLOG_DEBUG(commons::qhub::rest::LOG_TARGET, "uploading {} bytes", (*image)->size());
    std::string body = upload_body(std::move(**image));
    image->reset();
    if (auto r = run_stage(session, hub, tokens, {Method::Put, "fw/upload"}, std::move(body)); !r)
        return failed("upload firmware", std::move(r).error());
    done();

    // 7. Flash.
    if (auto r = run_stage(session, hub, tokens, {Method::Post, "fw/flash"}); !r)
        return failed("flashing firmware", std::move(r).error());
    done();

    // 8. Reboot.
    if (auto r = run_stage(session, hub, tokens, {Method::Post, "reboot"}); !r)
        return failed("rebooting", std::move(r).error());
    done();
    return {};
}

}  // namespace qnly::firmware::interface
