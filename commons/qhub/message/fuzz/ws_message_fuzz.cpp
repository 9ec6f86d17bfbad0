// Any bytes as one frame: the reader must answer with a message or an error,
// never crash, hang or recurse without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commons/qhub/message/ws_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    auto message = commons::qhub::WsMessage::from_text(frame);
    if (!message && message.error().message().empty()) __builtin_trap();
    return 0;
}
