// A firmware server for tests on 127.0.0.1, reached as "localhost:PORT" with
// the test PKI's localhost certificate; the installation it hands out points
// at it and carries the test PKI's client identity and CA root.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commons/firmware/cloud_firmware.hpp"
#include "commons/installation/installation.hpp"
#include "commons/result/internal_error.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/pki/test_pki.hpp"

namespace testkit::firmware_server {

using commons::cloud::firmware::FirmwareGroup;

// The installation of the test PKI: CA root, client identity, hub host name;
// no firmware server.
commons::installation::Installation test_installation(
    const testkit::pki::TestPki& pki = testkit::pki::shared());

class FakeFirmwareServer {
  public:
    static commons::error::Result<std::unique_ptr<FakeFirmwareServer>> start(
        const testkit::pki::TestPki& pki = testkit::pki::shared());
    // On a certificate of its own (one for "localhost"), for a development
    // installation's PKI; installation() is then the test PKI's and not for use.
    static commons::error::Result<std::unique_ptr<FakeFirmwareServer>> start(
        testkit::fake_server::TlsSettings tls);

    // "localhost:PORT"
    std::string host() const;
    // test_installation() with this server as its firmware server.
    commons::installation::Installation installation() const;

    // The catalogue body a channel answers with 200; a channel without one answers 204.
    void set_catalogue(FirmwareGroup group, std::string json_array);
    // A channel answering any other status instead.
    void set_catalogue_status(FirmwareGroup group, unsigned status);
    // An image served as unpadded base64; unknown names answer 204.
    void add_image(FirmwareGroup group, std::string filename, std::vector<std::uint8_t> image);
    // The download answers with this reply instead (status, padded data, ...).
    void set_download_reply(testkit::fake_server::Reply reply);
    void clear_download_reply();

    testkit::fake_server::FakeServer& server() { return *server_; }

  private:
    FakeFirmwareServer() = default;

    struct Channel {
        std::optional<std::string> catalogue;
        std::optional<unsigned> status;
        std::map<std::string, std::vector<std::uint8_t>> images;
    };
    std::unique_ptr<testkit::fake_server::FakeServer> server_;
    const testkit::pki::TestPki* pki_ = nullptr;
    mutable std::mutex mutex_;
    std::map<FirmwareGroup, Channel> channels_;
    std::optional<testkit::fake_server::Reply> download_reply_;
};

}  // namespace testkit::firmware_server
