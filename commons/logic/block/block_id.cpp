#include "commons/logic/block/block_id.hpp"

#include <random>

#include <openssl/rand.h>

namespace commons::logic::block {

std::string random_uuid_text() {
    Uuid u{};
    if (RAND_bytes(u.data(), static_cast<int>(u.size())) != 1) {
        // Ids need uniqueness, not secrecy: the system's generator will do.
        std::random_device rd;
        for (auto& b : u) b = static_cast<std::uint8_t>(rd());
    }
    u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);  // version 4
    u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return commons::descriptors::block::uuid_text(u);
}

}  // namespace commons::logic::block
