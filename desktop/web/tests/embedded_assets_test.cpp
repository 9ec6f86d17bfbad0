// The packed UI as the program carries it.
#include "desktop/web/embedded_assets.hpp"
#include "desktop/context/asset_request.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <string>

namespace qnly::web {
namespace {

// A SHA-256 digest is 32 bytes, which base64 turns into 44 characters, so both buffers have room.
// EVP_EncodeBlock also writes a terminating NUL but does not count it in n.
std::string sha256_base64(const std::vector<std::uint8_t>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[128];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

TEST(EmbeddedAssets, HoldTheEntryDocumentAndItsScripts) {
    auto table = embedded_assets();
    auto index = table.get("/index.html");
    ASSERT_TRUE(index);
    std::string html(index->begin(), index->end());
    EXPECT_NE(html.find("<div id=\"app\">"), std::string::npos);
    auto script = html.find("src=\"/assets/");
    ASSERT_NE(script, std::string::npos);
    // The 5 skips src=" so that the path starts at its slash and runs up to the closing quote.
    // With script at 100 and the quote at 120, it takes the 15 characters from 105 to 119.
    auto path = html.substr(script + 5, html.find('"', script + 5) - script - 5);
    auto served = context::resolve_asset(table, "qnly://localhost" + path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, "text/javascript");
}

TEST(EmbeddedAssets, EveryScriptHasExactlyOnePolicyHash) {
    auto table = embedded_assets();
    std::map<std::string, int> hashes;
    for (auto h : table.csp_hashes("/index.html")) ++hashes[std::string(h)];
    std::size_t scripts = 0;
    for (const auto& e : table.iter()) {
        ASSERT_TRUE(e.path.starts_with("/")) << e.path;
        if (!e.path.ends_with(".js")) continue;
        ++scripts;
        auto bytes = table.get(e.path);
        ASSERT_TRUE(bytes) << e.path;
        // Indexing adds a missing hash with count 0, so a script without a hash fails here.
        EXPECT_EQ(hashes["'sha256-" + sha256_base64(*bytes) + "'"], 1) << e.path;
    }
    EXPECT_GT(scripts, 0u);
    // Equal sizes mean that the policy lists no hash beyond those of the packed scripts.
    EXPECT_EQ(hashes.size(), scripts);
}

TEST(EmbeddedAssets, RoutesFallBackToTheEntryDocument) {
    auto table = embedded_assets();
    auto index = table.get("/index.html");
    // The root, a route, the same route with a trailing slash and a deeper route must all yield
    // the entry document.
    for (std::string_view uri : {"qnly://localhost/", "qnly://localhost/settings",
                                 "qnly://localhost/settings/", "qnly://localhost/modules/1F2E"}) {
        auto served = context::resolve_asset(table, uri);
        ASSERT_TRUE(served) << uri;
        EXPECT_EQ(served->bytes, *index) << uri;
        EXPECT_EQ(served->content_type, "text/html") << uri;
    }
}

}  // namespace
}  // namespace qnly::web
