/*
 * Checks the channel texts, the request and reply records and the comparison of packed versions.
 * The reply is tested in two stages, first the JSON and then take_image(), because text that is
 * not valid base64 still reads as a reply.
 */
#include "commons/firmware/cloud_firmware.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using commons::cloud::firmware::FirmwareGroup;
using commons::cloud::firmware::RequestFirmware;
using commons::cloud::firmware::ResponseFirmware;
using commons::firmware::UpdateAction;

TEST(FirmwareGroup, ReadsOnlyTheThreeTexts) {
    EXPECT_EQ(commons::json::read_text<FirmwareGroup>(R"("prod")").value(), FirmwareGroup::Prod);
    EXPECT_EQ(commons::json::read_text<FirmwareGroup>(R"("beta")").value(), FirmwareGroup::Beta);
    EXPECT_EQ(commons::json::read_text<FirmwareGroup>(R"("dev")").value(), FirmwareGroup::Dev);
    // Case counts, so "Prod" is refused. Reading from a built Value leaves no line and column in
    // the message.
    auto refused = commons::json::read<FirmwareGroup>(commons::json::Value::from_string("Prod"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unknown variant `Prod`, expected one of `prod`, `beta`, `dev`");
}

TEST(RequestFirmware, IsWrittenWithFwThenG) {
    EXPECT_EQ(commons::json::write_text(RequestFirmware{.fw = "hub-1.2.3.bin", .g = FirmwareGroup::Beta}),
              R"({"fw":"hub-1.2.3.bin","g":"beta"})");
}

TEST(ResponseFirmware, DecodesUnpaddedBase64Only) {
    struct Case {
        const char* body;
        bool ok;
        std::string image_or_error;
    };
    // aGk holds 18 bits, two bytes and two spare bits, hence "hi"; aGV5 fills three bytes exactly.
    // The unknown key size is skipped, and an empty text is an empty image, not an error.
    const Case cases[] = {
        {R"({"data":"aGk"})", true, "hi"},
        {R"({"size":3,"data":"aGV5"})", true, "hey"},
        {R"({"data":""})", true, ""},
        {R"(["aGk"])", true, "hi"},
        {R"({"data":"aGk="})", false, "invalid base64"},
        {R"({"data":"a!k"})", false, "invalid base64"},
    };
    for (const auto& c : cases) {
        auto reply = commons::json::read_text<ResponseFirmware>(c.body);
        ASSERT_TRUE(reply) << c.body;
        auto image = reply->take_image();
        // Must hold for the failing rows too, so it is checked before the result is looked at.
        EXPECT_TRUE(reply->data.empty());
        ASSERT_EQ(bool(image), c.ok) << c.body;
        if (c.ok)
            EXPECT_EQ(std::string(image->begin(), image->end()), c.image_or_error);
        else
            EXPECT_NE(image.error().message().find(c.image_or_error), std::string::npos)
                << image.error().message();
    }
}

// Here the reading itself fails. Just a piece of each message is looked for, so the position after
// it is not pinned.
TEST(ResponseFirmware, RefusesAMissingRepeatedOrNonTextData) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "missing field `data`"},
        {R"({"data":"aGk","data":"aGk"})", "duplicate field `data`"},
        {R"({"data":5})", "invalid type: integer `5`"},
        {R"(5)", "struct ResponseFirmware"},
    };
    for (const auto& [body, want] : cases) {
        auto reply = commons::json::read_text<ResponseFirmware>(body);
        ASSERT_FALSE(reply) << body;
        EXPECT_NE(reply.error().message().find(want), std::string::npos) << reply.error().message();
    }
}

// Major, minor and patch take the top three bytes, the build bits 24 to 39 and the hash the low
// 24. Nothing is masked, so parts must fit: a build of 65536 would land in the patch as 1.
constexpr std::uint64_t pack(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                             std::uint64_t build, std::uint64_t hash = 0) {
    return major << 56 | minor << 48 | patch << 40 | build << 24 | hash;
}

TEST(UpdateAction, ComparesMajorMinorPatchBuild) {
    struct Case {
        std::uint64_t current, update;
        UpdateAction want;
    };
    // 0xFFFFFF fills the hash and 7 << 37 sets bits 37 to 39; neither changes the result. A higher
    // patch outweighs a lower build: 1.2.3 build 9 to 1.2.4 build 0 is an upgrade.
    const Case cases[] = {
        {pack(1, 2, 3, 4), pack(1, 2, 3, 4), UpdateAction::NoChange},
        {pack(1, 2, 3, 4, 1), pack(1, 2, 3, 4, 0xFFFFFF), UpdateAction::NoChange},
        {pack(1, 2, 3, 4), pack(1, 2, 3, 4) | (std::uint64_t{7} << 37), UpdateAction::NoChange},
        {pack(1, 2, 3, 9), pack(1, 2, 4, 0), UpdateAction::Upgrade},
        {pack(2, 0, 0, 0), pack(1, 9, 9, 0), UpdateAction::Downgrade},
        {pack(1, 2, 3, 4), pack(1, 2, 3, 2), UpdateAction::Downgrade},
        {0, ~std::uint64_t{0}, UpdateAction::Upgrade},
    };
    for (const auto& c : cases) EXPECT_EQ(commons::firmware::update_action(c.current, c.update), c.want);
    EXPECT_EQ(commons::json::write_text(UpdateAction::NoChange), R"("NoChange")");
}

}  // namespace
