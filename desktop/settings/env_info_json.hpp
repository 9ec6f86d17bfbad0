// The settings records as nlohmann documents for the store's writers, each
// written by its field table. Pulls in nlohmann/json.hpp: include from .cpp
// files only. Environments are only written by the local settings, which
// protect their tokens first.
#pragma once

#include "commons/json/record.hpp"
#include "commons/json/write.hpp"
#include "desktop/settings/env_info.hpp"

namespace commons::json {
template <>
struct Variants<qnly::settings::Appearance> {
    static constexpr std::array<std::pair<qnly::settings::Appearance, std::string_view>, 3> list{{
        {qnly::settings::Appearance::Light, "Light"},
        {qnly::settings::Appearance::Dark, "Dark"},
        {qnly::settings::Appearance::System, "System"},
    }};
};
}  // namespace commons::json

namespace qnly::settings {

commons::json::Json to_json(Appearance appearance);
commons::json::Json to_json(const HubServerInfo& server);
commons::json::Json to_json(const ExportItem& item);

}  // namespace qnly::settings
