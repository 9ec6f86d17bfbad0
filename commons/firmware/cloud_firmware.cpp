/*
 * Decodes a downloaded image and compares packed versions. A reply is first read through its field
 * table with the image still as text; take_image() then turns that text into bytes, so a bad image
 * shows up there and not in the reading.
 */
#include "commons/firmware/cloud_firmware.hpp"

#include "commons/text/base64.hpp"

namespace commons::cloud::firmware {

const commons::json::Record<RequestFirmware>& RequestFirmware::json_record() {
    using commons::json::field;
    static const auto record =
        commons::json::Record<RequestFirmware>("RequestFirmware", {
                                                                      field("fw", &RequestFirmware::fw),
                                                                      field("g", &RequestFirmware::g),
                                                                  });
    return record;
}

const commons::json::Record<ResponseFirmware>& ResponseFirmware::json_record() {
    using commons::json::field;
    static const auto record = commons::json::Record<ResponseFirmware>(
        "ResponseFirmware", {
                                // An image is large: never render it.
                                field("data", &ResponseFirmware::data).debug_with([](const std::string& d) {
                                    return std::to_string(d.size()) + " characters";
                                }),
                            });
    return record;
}

// Decoding comes before the swap because it reads `data`. Swapping with a temporary gives the
// buffer back, where clear() may keep its capacity. A second call finds `data` empty and returns
// an empty image, not a failure.
commons::error::Result<std::vector<std::uint8_t>> ResponseFirmware::take_image() {
    auto bytes = commons::text::base64_decode(data, commons::text::Base64Alphabet::Standard,
                                              commons::text::Base64Padding::Unpadded);
    std::string().swap(data);
    if (!bytes) return commons::error::fail(bytes.error().text());
    return std::move(*bytes);
}

}  // namespace commons::cloud::firmware

namespace commons::firmware {

UpdateAction update_action(std::uint64_t current, std::uint64_t update) {
    // Unpacked first, as comparing the raw numbers would let the hash decide between two otherwise
    // equal versions.
    const auto a = commons::version::Version::unpack(current);
    const auto b = commons::version::Version::unpack(update);
    if (a < b) return UpdateAction::Upgrade;
    if (a > b) return UpdateAction::Downgrade;
    return UpdateAction::NoChange;
}

}  // namespace commons::firmware
