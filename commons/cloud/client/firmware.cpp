/*
 * Fetches firmware catalogues and images over HTTPS. firmware_server_url turns the installation's
 * host setting into a base address, which callers pass by value, so each request function sets the
 * path on its own copy. Both requests go through exchange and then sort the reply by status: 204
 * is a normal empty answer, 200 goes on to decoding, and any other status becomes an error.
 * Transport errors are passed on as they are, while a reply that can't be read is wrapped by
 * decoding.
 */
#include "commons/cloud/client/firmware.hpp"

#include <fmt/format.h>

#include "commons/installation/installation.hpp"
#include "commons/tls/https_client.hpp"

namespace commons::cloud::client {

using commons::cloud::firmware::FirmwareGroup;
using commons::error::fail;
using commons::error::Result;
using commons::tls::WebUrl;

namespace {

// The decoding failure as the HTTPS client names it; the reader's own text
// stays a cause.
constexpr std::string_view kDecodeError = "error decoding response body";

// The standard phrase for the code wins over the server's own wording, so a 404 reads the same
// whichever server sent it. The server's reason is used only when status_reason has none.
std::string request_failed(const commons::tls::Response& response) {
    std::string_view reason = commons::tls::status_reason(response.status);
    if (reason.empty()) reason = response.reason;
    return fmt::format("request failed: {} {}", response.status, reason);
}

Result<commons::tls::Response> exchange(const commons::installation::Installation& installation,
                                        commons::tls::Request request,
                                        const commons::tls::Timeouts& timeouts = {}) {
    auto client = commons::tls::make_tls_client(installation, timeouts);
    if (!client) return std::unexpected(std::move(client).error());
    return (*client)->send(request);
}

commons::error::InternalError decoding(commons::error::InternalError cause) {
    return cause.context(std::string(kDecodeError));
}

}  // namespace

Result<WebUrl> firmware_server_url(const commons::installation::Installation& installation) {
    const auto& host = installation.firmware_server;
    // An unset host and an empty one give the same error.
    if (!host || host->empty()) return fail(std::string(kNoFirmwareServer));
    // Only host[:port] names a server; a path or user part would change it.
    if (host->find_first_of("/\\?#@") != std::string::npos)
        return fail(fmt::format("invalid firmware server: {}", *host));
    // The check above leaves no path, query, fragment or user part, so the scheme can go straight
    // in front. A bad port or host name is left to the parser.
    return WebUrl::parse("https://" + *host);
}

Result<std::vector<commons::firmware::mdata::Metadata>> get_firmware_list(
    const commons::installation::Installation& installation, WebUrl base, FirmwareGroup group) {
    base.set_path(fmt::format("/api/v1/info/{}", commons::json::variant_name(group)));
    auto response = exchange(installation, {.method = commons::tls::Method::Get, .url = base.to_string()});
    if (!response) return std::unexpected(std::move(response).error());
    if (response->status == 204) return std::vector<commons::firmware::mdata::Metadata>{};
    if (response->status != 200) return fail(request_failed(*response));
    auto list = commons::firmware::mdata::read_catalogue(response->body);
    if (!list) return std::unexpected(decoding(std::move(list).error()));
    return list;
}

Result<std::optional<std::vector<std::uint8_t>>> download_firmware(
    const commons::installation::Installation& installation, WebUrl base, std::string_view filename,
    FirmwareGroup group, const commons::tls::Timeouts& timeouts) {
    base.set_path("/api/v1/firmware");
    const commons::cloud::firmware::RequestFirmware body{.fw = std::string(filename), .g = group};
    auto response = exchange(installation,
                             {.method = commons::tls::Method::Post,
                              .url = base.to_string(),
                              .body = commons::tls::Body::json(commons::json::write_text(body))},
                             timeouts);
    if (!response) return std::unexpected(std::move(response).error());
    // An empty optional means the server has no such image. An image of zero bytes comes back as a
    // filled optional holding an empty vector.
    if (response->status == 204) return std::optional<std::vector<std::uint8_t>>{};
    if (response->status != 200) return fail(request_failed(*response));
    // The image travels as one long text: the reply text is released once
    // parsed, before the record takes its copy, so it is never held three times.
    auto doc = commons::json::parse(response->body);
    // Swapping with a temporary gives the memory back, which clear() need not do.
    std::string().swap(response->body);
    if (!doc) return std::unexpected(decoding(std::move(doc).error()));
    auto reply =
        commons::json::read<commons::cloud::firmware::ResponseFirmware>(*doc, commons::json::Origin::Text);
    // The parsed tree goes before take_image decodes, but only after read has finished with it.
    doc = commons::json::Value();
    if (!reply) return std::unexpected(decoding(std::move(reply).error()));
    // A failure here keeps its own text, such as "invalid base64", without the decoding prefix.
    auto image = reply->take_image();
    if (!image) return std::unexpected(std::move(image).error());
    return std::optional<std::vector<std::uint8_t>>(std::move(*image));
}

}  // namespace commons::cloud::client
