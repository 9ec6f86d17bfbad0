// CRC-32 of ISO-HDLC / zlib (reflected 0xEDB88320, init and final complement):
// the trailer of every compiled image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlng::hash {

// A null data pointer gives 0.
std::uint32_t crc32(const void* data, std::size_t length);

}  // namespace qlng::hash
