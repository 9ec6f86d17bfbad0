/*
 * Keeps the embedded files in table order with a hash index from path to position, and
 * decompresses an entry each time get asks for it. Paths, stored bytes and script hashes are held
 * as views, so the memory behind them must outlive the table.
 */
#include "desktop/context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace qnly::context {

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<std::string_view> script_hashes)
    : script_hashes_(std::move(script_hashes)) {
    entries_.reserve(entries.size());
    for (const auto& e : entries) {
        if (index_.contains(e.path)) continue;
        // The size before the push is the position the entry is about to take, so these two
        // statements must keep their order.
        index_.emplace(e.path, entries_.size());
        entries_.push_back(e);
    }
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
    auto it = index_.find(path);
    if (it == index_.end()) return std::nullopt;
    return brotli_decompress(entries_[it->second].stored);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view) const { return script_hashes_; }

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
    constexpr std::size_t kStep = 4096;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::vector<std::uint8_t> out;
    std::uint8_t buffer[kStep];
    std::size_t offset = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = nullptr;
    for (;;) {
        // The next piece is fed only when the decoder has used up the last: 10000 stored bytes go
        // in as 4096, 4096 and 1808.
        if (avail_in == 0 && offset < stored.size()) {
            next_in = stored.data() + offset;
            avail_in = std::min(kStep, stored.size() - offset);
            offset += avail_in;
        }
        std::size_t avail_out = kStep;
        std::uint8_t* next_out = buffer;
        auto rc =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Output is kept before rc is judged, since the call that reports success may also have
        // produced bytes.
        out.insert(out.end(), buffer, next_out);
        switch (rc) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the entry is not one clean stream.
                if (avail_in != 0 || offset != stored.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // Empty input ends here too.
                if (offset >= stored.size() && avail_in == 0) return std::nullopt;  // truncated
                break;
            // The next round offers the whole buffer again, with any unread input still in place.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
            default: return std::nullopt;
        }
    }
}

}  // namespace qnly::context
