/*
 * Hands the UI a copy of the listener's current hub list.
 */
#include "desktop/mdns/interface.hpp"

namespace qnly::mdns::interface {

std::vector<model::QuenolyServerInfo> get_servers(listener::MdnsListener& repo) { return repo.get_servers(); }

}  // namespace qnly::mdns::interface
