// What the window layer learns about the application when it starts: identity,
// the main window, security settings, permissions and the embedded assets.
// Every value is a constant; nothing changes it after construction.
#pragma once

#include "desktop/context/asset_table.hpp"
#include "desktop/context/permissions.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qnly::context {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string text() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title = "Quenoly Studio";
    double width = 1920.0;
    double height = 1200.0;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, visible = true, focus = true, focusable = true, shadow = true;
    bool drag_drop_enabled = false;  // drops go to the page's own handlers
    bool use_https_scheme = true;
    bool allow_link_preview = true;
    bool center = false, fullscreen = false, transparent = false, maximized = false;
    bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false, hidden_title = false, accept_first_mouse = false;
    bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
    bool javascript_disabled = false;
    std::optional<double> min_width, min_height, max_width, max_height;
};

struct SecurityConfig {
    std::optional<std::string> csp;      // none: no policy header, no injected hashes
    std::optional<std::string> dev_csp;  // none
    bool freeze_prototype = false;
    bool disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    std::vector<std::string> capabilities;
};

struct AppConfig {
    std::string product_name = "Quenoly Studio";
    std::string main_binary_name = "Quenoly Studio";
    std::string identifier = "com.quenoly.app";
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::string frontend_dist = "dist";
    std::string dev_url = "http://localhost:3000/";
    std::vector<std::string> bundle_icons;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Icon {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct ApplicationContext {
    AppConfig config;
    PackageInfo package;
    Icon default_window_icon;
    std::optional<Icon> app_icon;  // none
    AssetTable assets;
    const Capability* authority = nullptr;
    const WindowConfig& main_window() const { return config.windows.front(); }
};

// The construction itself (any thread).
ApplicationContext generate_context(AssetTable assets);

// Runs body on a new thread with the given stack size and name and waits for
// it; false when the thread cannot be started.
bool run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body);

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the context on its own 8 MiB thread. A thread that cannot start stops the
// process ("unable to create thread with 8MiB stack"); a construction that ends
// abnormally prints one line on standard error and exits with status 101.
ApplicationContext build_context(AssetTable assets);
ApplicationContext build_context_with(const std::function<ApplicationContext()>& construct);

// The 32 x 32 RGBA window icon.
Icon default_window_icon();

}  // namespace qnly::context
