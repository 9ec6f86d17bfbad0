// The discovery command of the UI. Never fails.
#pragma once

#include <vector>

#include "desktop/mdns/listener.hpp"
#include "desktop/mdns/model.hpp"

namespace qnly::mdns::interface {

// The hubs found so far, in discovery order.
std::vector<model::QuenolyServerInfo> get_servers(listener::MdnsListener& repo);

}  // namespace qnly::mdns::interface
