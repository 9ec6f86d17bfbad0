#include "desktop/context/asset_request.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qnly::context {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lead byte's sequence length and the allowed range of its second byte (n == 0: never a lead).
struct Lead {
    std::size_t n;
    unsigned char lo, hi;
};

Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c >= 0xE1 && c <= 0xEC) return {3, 0x80, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xEE && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Bytes taken at s[i]: a whole valid sequence (valid = true), or the maximal
// prefix of an invalid one, which becomes one U+FFFD.
std::size_t utf8_step(std::string_view s, std::size_t i, bool& valid) {
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    valid = false;
    if (lead.n == 0) return 1;
    std::size_t k = 1;
    for (; k < lead.n && i + k < s.size(); ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        bool ok = k == 1 ? (b >= lead.lo && b <= lead.hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
    }
    valid = k == lead.n;
    return k;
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
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid = false;
        std::size_t n = utf8_step(bytes, i, valid);
        if (valid) out.append(bytes, i, n);
        else out += "\xEF\xBF\xBD";
        i += n;
    }
    return out;
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
    std::string_view raw = request_path;
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode_lossy(raw);
    if (path.empty()) return {"/index.html"};
    if (path.front() != '/') path.insert(path.begin(), '/');
    return {path, path + ".html", path + "/index.html", "/index.html"};
}

std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_uri) {
    for (auto& candidate : asset_candidates(uri_path(request_uri))) {
        if (auto bytes = table.get(candidate)) {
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
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        std::string ext(name.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (auto [e, type] : kTypes)
            if (e == ext) return std::string(type);
    }
    std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 512));
    auto starts = [&](std::string_view p) { return head.starts_with(p); };
    if (starts("\x89PNG")) return "image/png";
    if (starts("<!DOCTYPE html") || starts("<!doctype html") || starts("<html")) return "text/html";
    if (starts("{") || starts("[")) return "application/json";
    if (starts("<svg") || starts("<?xml")) return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace qnly::context
