// The release channel and the firmware server's download request and reply;
// the result of comparing two firmware versions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"
#include "commons/version/version.hpp"

namespace commons::cloud::firmware {

enum class FirmwareGroup : std::uint8_t { Prod, Beta, Dev };

// {"fw": file name, "g": channel}
struct RequestFirmware {
    std::string fw;
    FirmwareGroup g = FirmwareGroup::Prod;
    static const commons::json::Record<RequestFirmware>& json_record();
};

// {"data": the image in unpadded standard base64}
struct ResponseFirmware {
    std::string data;
    static const commons::json::Record<ResponseFirmware>& json_record();

    // The image bytes; a padded or otherwise invalid text fails with the
    // base64 decoder's text. Releases `data` either way.
    commons::error::Result<std::vector<std::uint8_t>> take_image();
};

}  // namespace commons::cloud::firmware

namespace commons::firmware {

enum class UpdateAction : std::uint8_t { Upgrade, Downgrade, NoChange };

// What installing `update` over `current` (both packed) would do; the hash
// and bits 37 to 39 take no part.
UpdateAction update_action(std::uint64_t current, std::uint64_t update);

}  // namespace commons::firmware

namespace commons::json {

template <>
struct Variants<commons::cloud::firmware::FirmwareGroup> {
    using E = commons::cloud::firmware::FirmwareGroup;
    static constexpr std::array<std::pair<E, std::string_view>, 3> list{{
        {E::Prod, "prod"},
        {E::Beta, "beta"},
        {E::Dev, "dev"},
    }};
};

template <>
struct Variants<commons::firmware::UpdateAction> {
    using E = commons::firmware::UpdateAction;
    static constexpr std::array<std::pair<E, std::string_view>, 3> list{{
        {E::Upgrade, "Upgrade"},
        {E::Downgrade, "Downgrade"},
        {E::NoChange, "NoChange"},
    }};
};

}  // namespace commons::json
