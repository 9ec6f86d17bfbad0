// libFuzzer entry over the datagram parser and what the receive task does
// with its result: any bytes may arrive from the network.
#include <cstddef>
#include <cstdint>
#include <span>

#include "desktop/mdns/dns_message.hpp"
#include "desktop/mdns/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = qnly::mdns::listener::parse_datagram(std::span<const std::uint8_t>(data, size));
    if (!parsed || !*parsed) return 0;
    for (const auto& rec : **parsed) (void)qnly::mdns::record::debug_text(rec);
    for (const auto& info : qnly::mdns::model::QuenolyServerInfo::from_records(**parsed))
        if (info) (void)qnly::mdns::model::to_json_text(*info);
    return 0;
}
