// The embedded web files: each stored as one Brotli stream under its path.
// Lookups decompress on every call and cache nothing; a stream that does not
// decompress is treated as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qnly::context {

struct AssetEntry {
    std::string_view path;                 // "/index.html": leading slash, forward slashes
    std::span<const std::uint8_t> stored;  // Brotli stream
};

class AssetTable {
  public:
    AssetTable() = default;
    // Entries whose path repeats an earlier one are ignored (paths are unique).
    AssetTable(std::vector<AssetEntry> entries, std::vector<std::string_view> script_hashes);

    // Decompressed bytes of the entry with exactly this path.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    // Every entry with its stored bytes, in table order.
    std::span<const AssetEntry> iter() const { return entries_; }
    // Policy hashes for an HTML document: the script hashes (no inline ones are recorded).
    std::vector<std::string_view> csp_hashes(std::string_view html_path) const;

    std::size_t size() const { return entries_.size(); }

  private:
    std::vector<AssetEntry> entries_;
    std::vector<std::string_view> script_hashes_;
    std::unordered_map<std::string_view, std::size_t> index_;  // exact-match lookup
};

// Decompresses one Brotli stream with 4 KiB input and output steps.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace qnly::context
