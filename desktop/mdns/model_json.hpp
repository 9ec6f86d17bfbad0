// The writer the command registry finds next to the server record. Pulls in
// nlohmann/json.hpp: include from .cpp files only.
#pragma once

#include "commons/json/write.hpp"
#include "desktop/mdns/model.hpp"

namespace qnly::mdns::model {

inline commons::json::Json to_json(const QuenolyServerInfo& server) { return commons::json::to_json(to_value(server)); }

}  // namespace qnly::mdns::model
