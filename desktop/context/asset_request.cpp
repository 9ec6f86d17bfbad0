/*
 * Turns a request URI into an embedded file: uri_path cuts out the path, asset_candidates decodes
 * it and lists the table paths to try, and resolve_asset returns the first one the table can
 * deliver, typed by content_type_for. The last candidate is the index page, so an unknown path is
 * answered with that page as long as the table has it. Nothing is kept between calls.
 */
#include "desktop/context/asset_request.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "commons/text/ascii.hpp"
#include "commons/text/utf8.hpp"

namespace qnly::context {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view uri_path(std::string_view uri) {
    auto scheme = uri.find("://");
    if (scheme != std::string_view::npos && uri.find_first_of("/?#") > scheme) {
        uri.remove_prefix(scheme + 3);
        auto slash = uri.find_first_of("/?#");
        uri = slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
    }
    auto end = uri.find_first_of("?#");
    if (end != std::string_view::npos) uri = uri.substr(0, end);
    return uri;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%2F" becomes "/", while the percent signs in
        // "a%2" and "%zz" are copied as they stand.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // The check for UTF-8 waits until all bytes are decoded, because one character may span
    // several escapes, as "%C3%A9" does.
    return commons::text::lossy_utf8(bytes);
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
    std::string_view raw = request_path;
    // Dropping one trailing slash makes "/logic/" and "/logic" give the same list: "/logic",
    // "/logic.html", "/logic/index.html", "/index.html".
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode_lossy(raw);
    if (path.empty()) return {"/index.html"};
    if (path.front() != '/') path.insert(path.begin(), '/');
    return {path, path + ".html", path + "/index.html", "/index.html"};
}

std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_uri) {
    for (auto& candidate : asset_candidates(uri_path(request_uri))) {
        if (auto bytes = table.get(candidate)) {
            // Worked out first, because the next statement moves the path and the bytes away.
            auto type = content_type_for(candidate, *bytes);
            return ServedAsset{std::move(candidate), std::move(*bytes), std::move(type)};
        }
    }
    return std::nullopt;
}

bool is_app_page_uri(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    uri.remove_prefix(kAppOrigin.size());
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".eot", "application/vnd.ms-fontobject"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
        {".xml", "application/xml"},
    }};
    auto slash = path.rfind('/');
    // Only the last segment is searched for a dot: "/v1.2/data" has no extension and falls through
    // to the content check.
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        const std::string ext = commons::text::to_ascii_lower(name.substr(dot));
        for (auto [e, type] : kTypes)
            if (e == ext) return std::string(type);
    }
    std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                          std::min<std::size_t>(bytes.size(), 512));
    // A prefix must match from the very first byte; leading white space before "{" already leads
    // to application/octet-stream.
    auto starts = [&](std::string_view p) { return head.starts_with(p); };
    if (starts("\x89PNG")) return "image/png";
    if (starts("<!DOCTYPE html") || starts("<!doctype html") || starts("<html")) return "text/html";
    if (starts("{") || starts("[")) return "application/json";
    if (starts("<svg") || starts("<?xml")) return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace qnly::context
