/*
 * Answers firmware catalogue and download requests from a table of channels, one for each firmware
 * group. Starting it registers the routes, and their handlers look the table up anew on each
 * request, so a test can change the answers while the server runs. The setters and the handlers
 * share one mutex. For a catalogue, a forced status wins over the stored body; for a download, a
 * forced reply wins over the stored images.
 */
#include "testkit/firmware_server/firmware_server.hpp"

#include <fmt/format.h>

#include "commons/json/record.hpp"
#include "commons/text/base64.hpp"

namespace testkit::firmware_server {

using testkit::fake_server::Reply;

commons::installation::Installation test_installation(const testkit::pki::TestPki& pki) {
    commons::installation::Installation installation;
    installation.hub_host_name = pki.hub_host_name;
    // The root goes in as base64 of its DER bytes, while the client key and certificate below are
    // PEM text as they stand.
    installation.ca_root = {.form = commons::installation::Material::Form::Inline,
                            .value = commons::text::base64_encode(pki.ca.root().cert_der)};
    installation.client_key = {.form = commons::installation::Material::Form::Inline,
                               .value = pki.client.key_pem};
    installation.client_certificate = {.form = commons::installation::Material::Form::Inline,
                                       .value = pki.client.cert_pem};
    return installation;
}

commons::error::Result<std::unique_ptr<FakeFirmwareServer>> FakeFirmwareServer::start(
    const testkit::pki::TestPki& pki) {
    auto self = start(testkit::fake_server::TlsSettings{.cert_pem = pki.localhost_server.cert_pem,
                                                        .key_pem = pki.localhost_server.key_pem,
                                                        .client_ca_der = pki.ca.root().cert_der});
    // Only the address is kept for installation(), so `pki` must outlive the returned server.
    if (self) (*self)->pki_ = &pki;
    return self;
}

commons::error::Result<std::unique_ptr<FakeFirmwareServer>> FakeFirmwareServer::start(
    testkit::fake_server::TlsSettings tls) {
    auto server = testkit::fake_server::FakeServer::start(std::move(tls));
    if (!server) return std::unexpected(std::move(server).error());
    std::unique_ptr<FakeFirmwareServer> self(new FakeFirmwareServer());
    self->server_ = std::move(*server);
    // The handlers keep this plain pointer. The object stays at its heap address when the
    // unique_ptr is moved out to the caller.
    FakeFirmwareServer* raw = self.get();
    // One route for each entry of the list, so a group added there gets its route without a change
    // here.
    for (const auto& [group, name] : commons::json::Variants<FirmwareGroup>::list) {
        raw->server_->on("GET", fmt::format("/api/v1/info/{}", name), [raw, group](const auto&) {
            std::lock_guard lock(raw->mutex_);
            // Indexing creates an empty channel for a group that was never set up, which then
            // falls through to 204.
            const Channel& c = raw->channels_[group];
            if (c.status) return Reply::text(*c.status, "");
            if (!c.catalogue) return Reply::text(204, "");
            return Reply::json(200, *c.catalogue);
        });
    }
    // A forced reply is returned before the body is read, so even a malformed request gets it, and
    // it stays in force for later requests. Otherwise a body that does not parse gives 400 with
    // the parser's message.
    raw->server_->on("POST", "/api/v1/firmware", [raw](const testkit::fake_server::RecordedRequest& request) {
        std::lock_guard lock(raw->mutex_);
        if (raw->download_reply_) return *raw->download_reply_;
        auto wanted = commons::json::read_text<commons::cloud::firmware::RequestFirmware>(request.body);
        if (!wanted) return Reply::text(400, wanted.error().message());
        // Refers into the channel table, so the lock has to be held until the image is encoded.
        // Names are looked up within one group only: an image added under another group still
        // gives 204.
        const auto& images = raw->channels_[wanted->g].images;
        const auto found = images.find(wanted->fw);
        if (found == images.end()) return Reply::text(204, "");
        // Without padding a single byte 0xFF becomes "/w", not "/w==". This alphabet has no quote
        // or backslash, so the text can be put into the JSON below without escaping.
        const std::string data = commons::text::base64_encode(
            found->second, commons::text::Base64Alphabet::Standard, commons::text::Base64Padding::Unpadded);
        return Reply::json(200, R"({"data":")" + data + R"("})");
    });
    return self;
}

std::string FakeFirmwareServer::host() const { return fmt::format("localhost:{}", server_->port()); }

commons::installation::Installation FakeFirmwareServer::installation() const {
    // The pointer is null when the server was started from bare TLS settings; the shared PKI then
    // stands in.
    auto installation = test_installation(pki_ != nullptr ? *pki_ : testkit::pki::shared());
    installation.firmware_server = host();
    return installation;
}

void FakeFirmwareServer::set_catalogue(FirmwareGroup group, std::string json_array) {
    std::lock_guard lock(mutex_);
    channels_[group].catalogue = std::move(json_array);
    // A status set earlier would otherwise keep hiding the new catalogue.
    channels_[group].status.reset();
}

void FakeFirmwareServer::set_catalogue_status(FirmwareGroup group, unsigned status) {
    std::lock_guard lock(mutex_);
    // The stored catalogue is kept but not served: after a catalogue "[]" and then status 503, the
    // channel answers 503 with an empty body until set_catalogue is called again.
    channels_[group].status = status;
}

void FakeFirmwareServer::add_image(FirmwareGroup group, std::string filename,
                                   std::vector<std::uint8_t> image) {
    std::lock_guard lock(mutex_);
    // Adding the same name again replaces the earlier image.
    channels_[group].images.insert_or_assign(std::move(filename), std::move(image));
}

void FakeFirmwareServer::set_download_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    download_reply_ = std::move(reply);
}

}  // namespace testkit::firmware_server

namespace testkit::firmware_server {

// Downloads go back to the stored images, which a forced reply leaves untouched.
void FakeFirmwareServer::clear_download_reply() {
    std::lock_guard lock(mutex_);
    download_reply_.reset();
}

}  // namespace testkit::firmware_server
