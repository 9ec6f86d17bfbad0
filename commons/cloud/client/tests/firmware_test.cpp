/*
 * Drives the firmware client against a fake HTTPS server and checks both the results and the
 * requests the server recorded. The fixture starts a server for each test and derives the base
 * address from that server's installation, so firmware_server_url is exercised on the way. A test
 * first stages a catalogue, image or raw reply, then makes the call, then compares the value or
 * the error text. The last test also sets short time-outs and slow replies to check how the time
 * bound behaves.
 */
#include "commons/cloud/client/firmware.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/installation/installation.hpp"
#include "commons/text/base64.hpp"
#include "testkit/firmware_server/firmware_server.hpp"

namespace {

using commons::cloud::firmware::FirmwareGroup;
using testkit::fake_server::Reply;
using testkit::firmware_server::FakeFirmwareServer;
using namespace std::chrono_literals;

// Each test gets its own server, so recorded requests and staged replies don't carry over from one
// test to another.
class FirmwareClient : public ::testing::Test {
  protected:
    void SetUp() override {
        // The ASSERT lines end SetUp at the first failure, and the test body is then not run, so
        // tests can use server and base without checking them.
        auto started = FakeFirmwareServer::start();
        ASSERT_TRUE(started) << started.error().message();
        server = std::move(*started);
        installation = server->installation();
        auto url = commons::cloud::client::firmware_server_url(installation);
        ASSERT_TRUE(url) << url.error().message();
        base = *url;
    }

    std::unique_ptr<FakeFirmwareServer> server;
    commons::installation::Installation installation;
    // Stays empty until SetUp has a running server to take the address from.
    std::optional<commons::tls::WebUrl> base;
};

// One valid catalogue entry; the test adds the brackets that make it a list.
constexpr const char* kEntry =
    R"({"filename":"hub.bin","rel_date":"2024-03-01T08:00:00Z","component":1,"version":72058693566333184})";

// Staging the catalogue for Beta and asking for Beta ties the channel to the last part of the
// path, "beta".
TEST_F(FirmwareClient, CatalogueOfTheChannelOnItsPath) {
    server->set_catalogue(FirmwareGroup::Beta, std::string("[") + kEntry + "]");
    auto list = commons::cloud::client::get_firmware_list(installation, *base, FirmwareGroup::Beta);
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).filename, "hub.bin");
    const auto requests = server->server().requests();
    // Exactly one request also shows that the client makes no extra calls or retries on success.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/info/beta");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_TRUE(requests[0].body.empty());
}

// Covers the empty answer, two error statuses, and two bodies that arrive with success but can't
// be decoded: a component value that isn't accepted, and text that isn't JSON.
TEST_F(FirmwareClient, CatalogueStatuses) {
    struct Case {
        std::optional<unsigned> status;  // none: 204 with no catalogue
        std::string catalogue;
        std::string error;  // empty: the list is empty
    };
    const Case cases[] = {
        {std::nullopt, "", ""},
        {404, "", "request failed: 404 Not Found"},
        {500, "", "request failed: 500 Internal Server Error"},
        {std::nullopt, R"([{"filename":"a","rel_date":"2024-03-01T08:00:00Z","component":7,"version":1}])",
         "error decoding response body"},
        {std::nullopt, "not json", "error decoding response body"},
    };
    // A fresh server for each row keeps a status or catalogue set by one row from reaching the
    // next.
    for (const auto& c : cases) {
        auto s = FakeFirmwareServer::start();
        ASSERT_TRUE(s);
        // A status takes precedence over a catalogue. The first row sets neither, so the server
        // gives its answer for a channel without a catalogue.
        if (c.status)
            (*s)->set_catalogue_status(FirmwareGroup::Prod, *c.status);
        else if (!c.catalogue.empty())
            (*s)->set_catalogue(FirmwareGroup::Prod, c.catalogue);
        auto inst = (*s)->installation();
        auto list = commons::cloud::client::get_firmware_list(
            inst, *commons::cloud::client::firmware_server_url(inst), FirmwareGroup::Prod);
        if (c.error.empty()) {
            ASSERT_TRUE(list) << list.error().message();
            EXPECT_TRUE(list->empty());
        } else {
            ASSERT_FALSE(list);
            EXPECT_EQ(list.error().message(), c.error);
        }
    }
}

// An unset host and an empty one must give the same text. A host with a slash is refused before
// any URL is built from it.
TEST_F(FirmwareClient, NoFirmwareServerConfigured) {
    auto none = testkit::firmware_server::test_installation();
    EXPECT_EQ(commons::cloud::client::firmware_server_url(none).error().message(),
              "no firmware server configured");
    none.firmware_server = "";
    EXPECT_EQ(commons::cloud::client::firmware_server_url(none).error().message(),
              "no firmware server configured");
    none.firmware_server = "host/evil";
    EXPECT_FALSE(commons::cloud::client::firmware_server_url(none));
}

// The image includes 250, a value above 127, to show that bytes come through unsigned and
// unchanged.
TEST_F(FirmwareClient, DownloadSendsFileNameAndChannel) {
    server->add_image(FirmwareGroup::Dev, "hub.bin", {1, 2, 3, 250});
    auto image =
        commons::cloud::client::download_firmware(installation, *base, "hub.bin", FirmwareGroup::Dev);
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_TRUE(image->has_value());
    EXPECT_EQ(**image, (std::vector<std::uint8_t>{1, 2, 3, 250}));
    const auto requests = server->server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/firmware");
    // Comparing the whole text pins the key order and the lower-case channel name as well as the
    // values.
    EXPECT_EQ(requests[0].body, R"({"fw":"hub.bin","g":"dev"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].header("Authorization"));
}

// Separates three outcomes that are easy to mix up: an image of zero bytes, no image at all, and
// an error.
TEST_F(FirmwareClient, DownloadOutcomes) {
    server->add_image(FirmwareGroup::Prod, "empty.bin", {});
    auto empty =
        commons::cloud::client::download_firmware(installation, *base, "empty.bin", FirmwareGroup::Prod);
    // The outer check is for the call, the inner one for the image; an empty file must pass both.
    ASSERT_TRUE(empty && empty->has_value());
    EXPECT_TRUE((*empty)->empty());

    // Known in another channel only: no image.
    auto none =
        commons::cloud::client::download_firmware(installation, *base, "empty.bin", FirmwareGroup::Beta);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // The 200 rows fail at different stages. Padded base64 parses as JSON and is refused only when
    // the image is decoded, so it has its own text. A wrong type, a missing field, a repeated
    // field and a cut-off document all fail earlier, as a response body that can't be decoded.
    const std::pair<Reply, std::string> failures[] = {
        {Reply::text(500, ""), "request failed: 500 Internal Server Error"},
        {Reply::json(200, R"({"data":"aGk="})"), "invalid base64"},
        {Reply::json(200, R"({"data":5})"), "error decoding response body"},
        {Reply::json(200, R"({})"), "error decoding response body"},
        {Reply::json(200, R"({"data":"aGk","data":"aGk"})"), "error decoding response body"},
        {Reply::json(200, R"({"data":"aGk)"), "error decoding response body"},
    };
    for (const auto& [reply, want] : failures) {
        server->set_download_reply(reply);
        auto image = commons::cloud::client::download_firmware(installation, *base, "x", FirmwareGroup::Prod);
        ASSERT_FALSE(image) << want;
        // Only the start is compared, so the error may carry further detail after it.
        EXPECT_EQ(image.error().message().substr(0, want.size()), want);
    }
}

// The body in chunks of `piece` bytes: a reply that announces no length.
std::string chunked(std::string_view body, std::size_t piece) {
    // Each piece is its size in hexadecimal, a line end, the bytes and another line end. "hello"
    // in pieces of 2 gives sizes 2, 2 and 1. The piece size must be above zero, or the loop would
    // not advance.
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const auto part = body.substr(at, piece);
        out += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
    }
    // The zero-sized chunk marks the end; an empty body consists of it alone.
    return out + "0\r\n\r\n";
}

// The exchange bound grows with the bytes that arrive: an image sent steadily
// for longer than the bound's base still arrives whole, with an announced
// length or without. Headers that come only after the base still end at it.
// Small figures stand in for 300 s and 32 KiB/s.
TEST_F(FirmwareClient, ALargeImageSentSteadilyMayTakeLongerThanTheBoundsBase) {
    // Connect and read limits are well above any pause in this test, so only the exchange bound
    // can end a request.
    const commons::tls::Timeouts timeouts{
        .connect = 10s, .read = 10s, .exchange = 1s, .bytes_per_second = 8 * 1024};
    // 48 KiB is 49,152 bytes, a multiple of three, so base64 makes exactly 65,536 characters with
    // nothing to pad. The 11 characters of JSON around them bring the body to 65,547, just over
    // the 64 KiB asserted below.
    std::vector<std::uint8_t> image(48 * 1024);
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    const std::string body = R"({"data":")" +
                             commons::text::base64_encode(image, commons::text::Base64Alphabet::Standard,
                                                          commons::text::Base64Padding::Unpadded) +
                             R"("})";
    // 64 KiB at 8 KiB/s: eight seconds on top of the base; sent in about two.
    ASSERT_GT(body.size(), 64u * 1024);
    // At 4 KiB a piece the body takes 17 pieces, and with 125 ms pauses that is about two seconds:
    // past the 1 s base, but far below the extended bound.
    auto steady = [](Reply reply) {
        reply.trickle_piece = 4 * 1024;
        reply.trickle_pause = 125ms;
        return reply;
    };
    Reply announced = steady(Reply::json(200, body));
    Reply unannounced = steady(Reply::json(200, chunked(body, 4 * 1024)));
    // The body already carries chunk sizes, so this header has to go with it, or the sizes would
    // be read as part of the JSON.
    unannounced.headers.emplace_back("Transfer-Encoding", "chunked");
    Reply late = Reply::json(200, body);
    // Nothing arrives during these three seconds, so the bound isn't extended and ends the
    // exchange at 1 s.
    late.delay = 3s;

    struct Case {
        const char* what;
        Reply reply;
        bool arrives;
    };
    const Case cases[] = {
        {"announced length", announced, true},
        {"no announced length", unannounced, true},
        {"headers after the base", late, false},
    };
    // The host appears twice, in the address and in the reason, and comes from the running server.
    const std::string bound_error = fmt::format(
        "error sending request for url (https://{}/api/v1/firmware): the exchange with {} took "
        "longer than its bound of 1 s",
        server->host(), server->host());
    for (const Case& c : cases) {
        // Names the row in any failure message, as the rows share the same assertions.
        SCOPED_TRACE(c.what);
        server->set_download_reply(c.reply);
        auto got = commons::cloud::client::download_firmware(installation, *base, "hub.bin",
                                                             FirmwareGroup::Prod, timeouts);
        if (c.arrives) {
            ASSERT_TRUE(got) << got.error().message();
            ASSERT_TRUE(got->has_value());
            EXPECT_EQ(**got, image);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), bound_error);
        }
    }
}

}  // namespace
