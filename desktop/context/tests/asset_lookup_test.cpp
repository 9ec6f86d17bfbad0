/*
 * Checks how a request URI becomes a stored file: the path is cut out of the URI, percent-decoded,
 * expanded into candidates and looked up in a table of Brotli streams. The fixture compresses a
 * small site once per test and adds two damaged entries, so that lookups can be compared with
 * known text. Further tests take the single steps alone, along with the check for the
 * application's own origin and the choice of content type.
 */
#include "desktop/context/asset_request.hpp"
#include "desktop/context/asset_table.hpp"
#include "desktop/context/tests/brotli_helpers.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qnly::context {
namespace {
using testing::brotli;
using testing::text_of;

// A small table shaped like the UI's build output; each file's content names it.
class AssetLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        big_ = std::string(100'000, 'x');
        // Every seventh byte becomes a letter, so the text is not one long run and a lost or
        // repeated output block would show in the comparison.
        for (std::size_t i = 0; i < big_.size(); i += 7) big_[i] = static_cast<char>('a' + i % 26);
        add("/index.html", "<!DOCTYPE html>index");
        add("/settings/index.html", "<!DOCTYPE html>settings");
        add("/logic/index.html", "<!DOCTYPE html>logic");
        add("/about.html", "<!DOCTYPE html>about");
        add("/assets/Cfw4cx8D.js", "export const a = 1;");
        add("/assets/builds/latest.json", R"({"id":"b1","timestamp":1})");
        add("/fonts/Inter-VariableFont_opsz,wght.ttf", "font");
        add("/a b/ü.txt", "spaced");
        add("/assets/big.js", big_);
        // Stored directly, past add, because these bytes must not be a valid stream.
        stored_["/assets/broken.js"] = {1, 2, 3, 4, 5};
        auto trailing = brotli("ok");
        // The stream itself is whole and decodes to "ok"; the extra byte alone must make the entry
        // unreadable.
        trailing.push_back(0);
        stored_["/assets/trailing.js"] = trailing;
        std::vector<AssetEntry> entries;
        for (const auto& [path, bytes] : stored_) entries.push_back({path, bytes});
        // Built last, when stored_ is complete; the tests do not change stored_ afterwards.
        table_ = AssetTable(std::move(entries), {"'sha256-a'", "'sha256-b'"});
    }
    void add(const std::string& path, std::string_view content) { stored_[path] = brotli(content); }

    std::string big_;
    std::map<std::string, std::vector<std::uint8_t>> stored_;
    AssetTable table_;
};

TEST_F(AssetLookup, GetDecompressesExactPathsOnly) {
    EXPECT_EQ(text_of(*table_.get("/index.html")), "<!DOCTYPE html>index");
    // 100,000 bytes need at least 25 output steps of 4096 bytes, so this covers a decoder that has
    // to continue many times.
    EXPECT_EQ(text_of(*table_.get("/assets/big.js")), big_);  // many 4 KiB steps
    EXPECT_FALSE(table_.get("/Index.html"));
    EXPECT_FALSE(table_.get("index.html"));
    // The table itself knows nothing of folder indexes; resolve_asset adds those candidates.
    EXPECT_FALSE(table_.get("/settings"));
    EXPECT_FALSE(table_.get("/assets/broken.js"));    // not a Brotli stream
    EXPECT_FALSE(table_.get("/assets/trailing.js"));  // bytes after the stream's end
}

TEST_F(AssetLookup, IterListsStoredBytesAndHashesAreCarried) {
    EXPECT_EQ(table_.size(), stored_.size());
    // The listing gives the compressed bytes as stored, so they are compared with stored_ and not
    // with the text.
    for (const auto& e : table_.iter()) {
        auto it = stored_.find(std::string(e.path));
        ASSERT_NE(it, stored_.end());
        EXPECT_TRUE(std::equal(e.stored.begin(), e.stored.end(), it->second.begin(), it->second.end()));
    }
    EXPECT_EQ(table_.csp_hashes("/index.html"), (std::vector<std::string_view>{"'sha256-a'", "'sha256-b'"}));
}

TEST(AssetTable, EmptyFileAndEmptyStream) {
    // An empty text still compresses to a stream of at least one byte, which is why it counts as a
    // file while zero stored bytes do not.
    auto empty = brotli("");
    AssetTable table({{"/empty.txt", empty}, {"/nothing", {}}}, {});
    ASSERT_TRUE(table.get("/empty.txt"));
    EXPECT_TRUE(table.get("/empty.txt")->empty());
    EXPECT_FALSE(table.get("/nothing"));  // no stream at all is not a file
}

TEST(AssetTable, RepeatedPathKeepsTheFirstEntry) {
    auto a = brotli("first"), b = brotli("second");
    // The entries differ only in content, so the text returned shows which of them was kept.
    AssetTable table({{"/x", a}, {"/x", b}}, {});
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(text_of(*table.get("/x")), "first");
}

TEST_F(AssetLookup, RequestRulesPickTheFirstCandidateInTheTable) {
    struct Case {
        std::string_view uri, served;
    };
    // For example, "/about" misses as it stands and hits as "/about.html", while "/modules/0x1F2E"
    // misses every form of its own and ends at "/index.html". That last step lets the page handle
    // its own routes. Paths with ".." are not resolved: "/../index.html" is simply no key, so it
    // ends at the index as well.
    const Case cases[] = {
        {"qnly://localhost/", "/index.html"},
        {"qnly://localhost", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"qnly://localhost/index.html", "/index.html"},
        {"qnly://localhost/settings", "/settings/index.html"},
        {"qnly://localhost/settings/", "/settings/index.html"},
        {"qnly://localhost/settings?tab=2#top", "/settings/index.html"},
        {"qnly://localhost/logic", "/logic/index.html"},
        {"qnly://localhost/about", "/about.html"},
        {"qnly://localhost/modules/0x1F2E", "/index.html"},
        {"qnly://localhost/users", "/index.html"},
        {"qnly://localhost/Settings", "/index.html"},  // case-sensitive
        {"qnly://localhost/assets/Cfw4cx8D.js", "/assets/Cfw4cx8D.js"},
        {"qnly://localhost/assets/builds/latest.json?1776615251967", "/assets/builds/latest.json"},
        {"qnly://localhost/fonts/Inter-VariableFont_opsz%2Cwght.ttf",
         "/fonts/Inter-VariableFont_opsz,wght.ttf"},
        {"qnly://localhost/fonts/Inter-VariableFont_opsz,wght.ttf",
         "/fonts/Inter-VariableFont_opsz,wght.ttf"},
        {"qnly://localhost/a%20b/%C3%BC.txt", "/a b/ü.txt"},
        {"qnly://localhost/assets/broken.js", "/index.html"},  // undecodable: next candidates
        {"qnly://localhost/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = resolve_asset(table_, c.uri);
        ASSERT_TRUE(served) << c.uri;
        EXPECT_EQ(served->path, c.served) << c.uri;
        // Compares content as well as path, so a right name with another file's bytes would fail.
        EXPECT_EQ(text_of(served->bytes), text_of(*table_.get(c.served))) << c.uri;
    }
}

TEST(AssetRequest, NoIndexMeansNotFound) {
    auto js = brotli("x");
    AssetTable table({{"/a.js", js}}, {});
    EXPECT_TRUE(resolve_asset(table, "qnly://localhost/a.js"));
    // The last candidate is "/index.html"; without it in the table, a miss has nothing left to
    // serve.
    EXPECT_FALSE(resolve_asset(table, "qnly://localhost/missing"));
    EXPECT_FALSE(resolve_asset(table, "qnly://localhost/"));
}

TEST(AssetRequest, CandidatesInOrder) {
    EXPECT_EQ(asset_candidates("/logic"),
              (std::vector<std::string>{"/logic", "/logic.html", "/logic/index.html", "/index.html"}));
    // The trailing slash goes before the candidates are formed, so both spellings share one list.
    EXPECT_EQ(asset_candidates("/logic/"), asset_candidates("/logic"));
    // Removing the slash leaves an empty path, for which only the index makes sense.
    EXPECT_EQ(asset_candidates("/"), std::vector<std::string>{"/index.html"});
    // Only one trailing slash is removed.
    EXPECT_EQ(asset_candidates("/logic//").front(), "/logic/");
}

TEST(AssetRequest, PercentDecodingReplacesWhatIsNotUtf8) {
    struct Case {
        std::string_view in, out;
    };
    // Malformed escapes such as "%zz" or a cut "%4" stay as written. Decoded bytes that are not
    // UTF-8 become U+FFFD: E2 82 is a proper start of a three-byte character and gives one
    // replacement, while in ED A0 80 the second byte is already impossible, so each of the three
    // bytes gets its own.
    const Case cases[] = {
        {"plain", "plain"},
        {"%41%42", "AB"},
        {"%2c%2C", ",,"},
        {"%zz", "%zz"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%C3%A9", "é"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%FF", "\xEF\xBF\xBD"},
        {"a%C3", "a\xEF\xBF\xBD"},
        {"%E2%82x", "\xEF\xBF\xBDx"},                           // truncated sequence: one replacement
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
        {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"%00", std::string_view("\0", 1)},
    };
    // The inputs are views with explicit lengths, which lets the "%00" case expect one real zero
    // byte.
    for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(AssetRequest, UriPathDropsSchemeHostQueryAndFragment) {
    EXPECT_EQ(uri_path("qnly://localhost/a/b?c=d#e"), "/a/b");
    EXPECT_EQ(uri_path("qnly://localhost?x"), "");
    EXPECT_EQ(uri_path("/a?b"), "/a");
    // Whichever of "?" and "#" comes first ends the path, so a question mark inside the fragment
    // changes nothing.
    EXPECT_EQ(uri_path("/a#b?c"), "/a");
}

TEST(AssetRequest, OnlyTheLocalOriginIsTheApplicationsPage) {
    // A plain prefix test would accept "localhost.evil" and "localhost:8080"; after the host only
    // the end, "/", "?" or "#" may follow. Scheme case counts, and a user part makes it another
    // origin.
    const std::pair<std::string_view, bool> cases[] = {
        {"qnly://localhost", true},
        {"qnly://localhost/", true},
        {"qnly://localhost/index.html", true},
        {"qnly://localhost/settings?x=1", true},
        {"qnly://localhost#top", true},
        {"qnly://localhost.evil/", false},
        {"qnly://localhost:8080/", false},
        {"qnly://other/", false},
        {"qnly://user@localhost/", false},
        {"QNLY://localhost/", false},
        {"http://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (auto [uri, own] : cases) EXPECT_EQ(is_app_page_uri(uri), own) << uri;
}

TEST(AssetRequest, ContentTypeFromExtensionThenContent) {
    struct Case {
        std::string_view path, content, type;
    };
    // Cases with a known extension have empty content, so their type can come only from the path,
    // in either letter case. Without an extension the first bytes decide, and content that matches
    // nothing is an octet stream. A dot in a folder name, as in "/dir.d/noext", is not an
    // extension.
    const Case cases[] = {
        {"/index.html", "", "text/html"},
        {"/assets/a.js", "", "text/javascript"},
        {"/assets/A.CSS", "", "text/css"},
        {"/assets/builds/latest.json", "", "application/json"},
        {"/fonts/Play-Bold.ttf", "", "font/ttf"},
        {"/assets/primeicons.woff2", "", "font/woff2"},
        {"/assets/primeicons.woff", "", "font/woff"},
        {"/assets/primeicons.eot", "", "application/vnd.ms-fontobject"},
        {"/assets/primeicons.svg", "", "image/svg+xml"},
        {"/favicon.ico", "", "image/vnd.microsoft.icon"},
        {"/logo.png", "", "image/png"},
        {"/noext", "\x89PNG....", "image/png"},
        {"/noext", "<!DOCTYPE html><p>", "text/html"},
        {"/noext", "{\"a\":1}", "application/json"},
        {"/noext", "binary", "application/octet-stream"},
        {"/dir.d/noext", "", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.content.data()),
                                            c.content.size());
        EXPECT_EQ(content_type_for(c.path, bytes), c.type) << c.path;
    }
}

}  // namespace
}  // namespace qnly::context
