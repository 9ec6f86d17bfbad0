// The firmware endpoints on the wire, and their debug line.
#include <gtest/gtest.h>

#include "commons/logger/log.hpp"
#include "commons/qhub/rest/firmware.hpp"
#include "commons/qhub/rest/tests/fixture.hpp"

namespace {

using namespace rest_tests;

TEST_F(RestTest, FirmwareEndpointsSendTheirRequestsAndReadTheirReplies) {
    // clang-format off
    run({
        {"upload_firmware", [](RestTest& t) {
             const std::vector<std::uint8_t> image{1, 2, 3, 4};
             return shown(rest::upload_firmware(t.client, t.base, t.tokens(), image)); },
         Reply::text(204, ""), "PUT", "/fw/upload", kJson, {}, R"({"fw":"AQIDBA=="})", "ok"},
        {"upload_firmware empty", [](RestTest& t) {
             return shown(rest::upload_firmware(t.client, t.base, t.tokens(), {})); },
         Reply::text(204, ""), "PUT", "/fw/upload", kJson, {}, R"({"fw":""})", "ok"},
        {"flash_firmware", [](RestTest& t) { return shown(rest::flash_firmware(t.client, t.base, t.tokens())); },
         Reply::text(204, ""), "POST", "/fw/flash", {}, {}, "", "ok"},
        {"reboot", [](RestTest& t) { return shown(rest::reboot(t.client, t.base, t.tokens())); },
         Reply::text(204, ""), "POST", "/reboot", {}, {}, "", "ok"},
    });
    // clang-format on
}

TEST_F(RestTest, TheUploadLogsTheImageSizeOnly) {
    commons::logger::Capture capture(commons::logger::Level::Debug);
    server->set_default(Reply::text(204, ""));
    const std::vector<std::uint8_t> image(5, 0);
    ASSERT_TRUE(rest::upload_firmware(client, base, tokens(), image));
    EXPECT_EQ(capture.messages("commons::qhub::rest"), std::vector<std::string>{"uploading 5 bytes"});
}
}  // namespace
