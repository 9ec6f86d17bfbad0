/*
 * Checks the resolved capability, which decides whether a caller may use a `plugin:` command.
 * refusal() returns nothing when the call is allowed and the full error text when it is not. The
 * first tests probe it with granted keys, ungranted keys and different callers; the later ones
 * walk its table of grants, so a grant added or lost shows up in the counts.
 */
#include "desktop/context/permissions.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qnly::context {
namespace {

// Meets both conditions of a grant: the window is "main" and the page is local.
const Caller kMain{"main", true};

TEST(Permissions, OperationsThePageUsesAreAllowedForTheMainWindow) {
    for (std::string_view key : {
             "plugin:event|listen",
             "plugin:event|unlisten",
             "plugin:window|minimize",
             "plugin:window|toggle_maximize",
             "plugin:window|close",
             "plugin:window|start_dragging",
             "plugin:window|internal_toggle_maximize",
             "plugin:dialog|open",
             "plugin:dialog|save",
             "plugin:dialog|message",
             "plugin:fs|read_text_file",
             "plugin:fs|write_text_file",
             "plugin:path|resolve_directory",
             "plugin:os|platform",
             "plugin:os|hostname",
             "plugin:http|fetch",
             "plugin:process|restart",
             "plugin:app|version",
             "plugin:webview|print",
             "plugin:shell|execute",
             "plugin:clipboard-manager|read_text",
             "plugin:global-shortcut|register_all",
             "plugin:notification|notify",
             "plugin:resources|close",
         }) {
        EXPECT_EQ(Capability::resolved().refusal(key, kMain), std::nullopt) << key;
    }
}

// Besides real operations without a grant, the list holds near misses of granted keys: other case,
// a trailing space, no bar, nothing after the bar, an extra "core:" part. All are refused, so keys
// must match exactly, and the text repeats the key as it came.
TEST(Permissions, EverythingElseIsRefusedNamingTheCall) {
    for (std::string_view key : {
             "plugin:window|set_background_color",
             "plugin:window|set_effects",
             "plugin:window|set_progress_bar",
             "plugin:window|set_badge_count",
             "plugin:window|set_theme",
             "plugin:window|destroy",
             "plugin:webview|set_webview_zoom",
             "plugin:webview|create_webview",
             "plugin:fs|watch",
             "plugin:fs|truncate",
             "plugin:shell|kill",
             "plugin:app|set_app_theme",
             "plugin:Window|minimize",
             "plugin:window|Minimize",
             "plugin:window|minimize ",
             "plugin:window",
             "plugin:",
             "plugin:core:window|minimize",
             "plugin:os|",
             "plugin:nope|nope",
         }) {
        EXPECT_EQ(Capability::resolved().refusal(key, kMain),
                  "Command " + std::string(key) + " not allowed by ACL")
            << key;
    }
}

// Both parts of the caller must match. {"main", false} fails for its page alone and {"settings",
// true} for its window alone; an empty window name matches nothing and is no wildcard.
TEST(Permissions, GrantsHoldOnlyForTheMainWindowsLocalPage) {
    const auto& cap = Capability::resolved();
    EXPECT_EQ(cap.refusal("plugin:window|minimize", {"main", true}), std::nullopt);
    EXPECT_EQ(cap.refusal("plugin:window|minimize", {"main", false}),
              "Command plugin:window|minimize not allowed by ACL");
    EXPECT_EQ(cap.refusal("plugin:window|minimize", {"settings", true}),
              "Command plugin:window|minimize not allowed by ACL");
    EXPECT_EQ(cap.refusal("plugin:window|minimize", {"", true}),
              "Command plugin:window|minimize not allowed by ACL");
}

// Counts the granted keys per module. A change to the grants has to be carried into both the table
// and the total below.
TEST(Permissions, ResolvedCommandsPerModule) {
    std::map<std::string, int> per_module;
    for (const auto& [key, grants] : Capability::resolved().allowed()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos) << key;
        // For "plugin:window|minimize" the prefix takes 7 characters and the bar is at 13, so
        // substr(7, 6) gives "window".
        ++per_module[key.substr(7, bar - 7)];
        // A key without grants would still be counted but would slip past the loop below
        // unchecked.
        ASSERT_FALSE(grants.empty()) << key;
        for (const auto& g : grants) {
            EXPECT_EQ(g.window, "main") << key;
            EXPECT_TRUE(g.webviews.empty()) << key;
            EXPECT_TRUE(g.local_only) << key;
        }
    }
    const std::map<std::string, int> expected{
        {"app", 9},     {"clipboard-manager", 2}, {"dialog", 5}, {"event", 4},
        {"fs", 14},     {"global-shortcut", 5},   {"http", 5},   {"image", 5},
        {"menu", 22},   {"notification", 16},     {"os", 8},     {"path", 8},
        {"process", 2}, {"resources", 1},         {"shell", 2},  {"tray", 11},
        {"webview", 5}, {"window", 59},
    };
    // Comparing whole maps also catches a module that is missing or new, not only a wrong count.
    EXPECT_EQ(per_module, expected);
    // 183 is the sum of the counts above.
    EXPECT_EQ(Capability::resolved().allowed().size(), 183u);
}

// File commands such as read_text_file are granted, yet the global scope itself starts with no
// allowed or denied path.
TEST(Permissions, FileSystemGlobalScopeStartsEmpty) {
    EXPECT_TRUE(Capability::resolved().fs_scope().allow.empty());
    EXPECT_TRUE(Capability::resolved().fs_scope().deny.empty());
}

TEST(Permissions, RefusalTexts) {
    EXPECT_EQ(not_allowed_text("plugin:x|y"), "Command plugin:x|y not allowed by ACL");
    // The name's trailing space is kept, hence two spaces before "not".
    EXPECT_EQ(not_found_text("users_get_users "), "Command users_get_users  not found");
}

}  // namespace
}  // namespace qnly::context
