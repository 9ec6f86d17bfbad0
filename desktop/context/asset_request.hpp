// The request rules of the page's own scheme: which embedded file answers a
// request URI, and with which content type. Never reads from disk.
#pragma once

#include "desktop/context/asset_table.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qnly::context {

struct ServedAsset {
    std::string path;  // the table path that answered ("/logic/index.html")
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// The path part of a URI ("qnly://localhost/a%20b/?x=1" -> "/a%20b/"): no query,
// no fragment; a bare path is taken as it is.
std::string_view uri_path(std::string_view uri);

// Percent-decodes; a malformed escape stays as written, and bytes that are not
// UTF-8 are replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// Candidate order: the path, path + ".html", path + "/index.html", "index.html".
std::vector<std::string> asset_candidates(std::string_view request_path);

// The first candidate that is in the table and decompresses; nullopt when none does.
std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_uri);

// True for the application's own page: "qnly://localhost" with an empty path, "/...", "?..." or "#...".
bool is_app_page_uri(std::string_view uri);
inline constexpr std::string_view kAppOrigin = "qnly://localhost";

// Content type from the extension, then from the content when the extension says nothing.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace qnly::context
