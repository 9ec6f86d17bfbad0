/*
 * Decides which framework commands a page may call. Two tables, the default command sets and the
 * granted identifiers, are expanded in the constructor into a map from full command key to its
 * grants; refusal() then only looks up the key and compares the caller with the grants found. A
 * key absent from the map is refused, so a new framework command stays closed to the page until
 * the tables grant it. Dispatcher asks here before it touches the plugin table.
 */
#include "desktop/context/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qnly::context {
namespace {

using Names = std::vector<std::string>;

// The default permission set of each manifest, as the commands it allows.
const std::map<std::string, Names, std::less<>>& default_sets() {
    // Being listed here allows nothing by itself: a set takes effect only when granted_table()
    // names "default" for its manifest, or for "core" in the case of the core modules. Names are
    // spelled with underscores, as in the command key, because they bypass command_of().
    static const std::map<std::string, Names, std::less<>> sets{
        {"core:app",
         {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
          "remove_listener"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}},
        {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"core:menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"core:resources", {"close"}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"core:webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title",
          "internal_toggle_maximize"}},
        {"dialog", {"ask", "confirm", "message", "save", "open"}},
        {"fs",
         {"mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "exists"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"process", {"exit", "restart"}},
        {"shell", {"open"}},
    };
    return sets;
}

// The capability's grants to the window "main".
std::vector<GrantedPermissions> granted_table() {
    // Identifiers add to one another: core:app gets its seven default commands through the "core"
    // row and two more from its own. An allowed command the plugin table does not handle passes
    // refusal() and is then answered with not_found_text().
    return {
        {"core", {"default"}},
        {"core:app", {"allow-app-hide", "allow-app-show"}},
        {"core:webview", {"allow-print"}},
        {"core:window",
         {"allow-center",
          "allow-close",
          "allow-create",
          "allow-hide",
          "allow-maximize",
          "allow-minimize",
          "allow-request-user-attention",
          "allow-set-always-on-top",
          "allow-set-closable",
          "allow-set-content-protected",
          "allow-set-cursor-grab",
          "allow-set-cursor-icon",
          "allow-set-cursor-position",
          "allow-set-cursor-visible",
          "allow-set-decorations",
          "allow-set-focus",
          "allow-set-fullscreen",
          "allow-set-icon",
          "allow-set-ignore-cursor-events",
          "allow-set-max-size",
          "allow-set-maximizable",
          "allow-set-min-size",
          "allow-set-minimizable",
          "allow-set-position",
          "allow-set-resizable",
          "allow-set-size",
          "allow-set-skip-taskbar",
          "allow-set-title",
          "allow-show",
          "allow-start-dragging",
          "allow-toggle-maximize",
          "allow-unmaximize",
          "allow-unminimize"}},
        {"clipboard-manager", {"allow-read-text", "allow-write-text"}},
        {"dialog", {"default"}},
        {"fs",
         {"default", "allow-copy-file", "allow-exists", "allow-mkdir", "allow-open", "allow-read-dir",
          "allow-read-file", "allow-remove", "allow-rename", "allow-write", "allow-write-file",
          "allow-write-text-file"}},
        {"global-shortcut",
         {"allow-is-registered", "allow-register", "allow-register-all", "allow-unregister",
          "allow-unregister-all"}},
        {"http", {"default"}},
        {"notification", {"default"}},
        {"os", {"default", "allow-hostname"}},
        {"process", {"default"}},
        {"shell", {"default", "allow-execute"}},
    };
}

// Core modules are keyed without their "core:" prefix.
std::string module_of(std::string_view manifest) {
    // The 5 is the length of "core:", so "core:window" gives "window", while "fs" passes through
    // whole.
    if (manifest.starts_with("core:")) manifest.remove_prefix(5);
    return std::string(manifest);
}

// "allow-set-title" -> "set_title"
std::string command_of(std::string_view identifier) {
    // Drops the six characters of "allow-" without checking them, so each identifier other than
    // "default" must start with that prefix. One shorter than six characters would make substr
    // throw.
    std::string out(identifier.substr(6));
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

}  // namespace

std::string not_allowed_text(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}
std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Capability::Capability() : granted_(granted_table()) {
    auto grant = [&](std::string_view manifest, std::string_view command) {
        // "core:window" with "allow-set-title" adds a grant under the prefix followed by
        // window|set_title. Duplicates are kept: "exists" of fs comes from both "default" and
        // "allow-exists", which is harmless because refusal() needs only one match.
        allowed_[fmt::format("{}{}|{}", kPluginPrefix, module_of(manifest), command)].push_back(Grant{});
    };
    auto grant_default = [&](std::string_view manifest) {
        auto it = default_sets().find(manifest);
        // A manifest without a default set is skipped silently, so granting "default" to it allows
        // nothing.
        if (it == default_sets().end()) return;
        for (const auto& c : it->second) grant(manifest, c);
    };
    for (const auto& g : granted_) {
        for (const auto& id : g.identifiers) {
            // "default" has to be told apart before command_of() sees it, which would cut it down
            // to "t".
            if (id != "default") {
                grant(g.manifest, command_of(id));
            } else if (g.manifest == "core") {
                // "core" has no set of its own; its default stands for the defaults of all
                // manifests that start with "core:". The other manifests here, such as "fs", need
                // a row of their own.
                for (const auto& [manifest, _] : default_sets())
                    if (manifest.starts_with("core:")) grant_default(manifest);
            } else {
                grant_default(g.manifest);
            }
        }
    }
}

const Capability& Capability::resolved() {
    // Built on the first call and shared from then on; the language makes this initialisation run
    // once even when threads race for it. The reference stays valid until static objects are
    // destroyed at exit.
    static const Capability capability;
    return capability;
}

// Returns nullopt when the call may go on, otherwise the text to answer with. The name must be the
// full key including the plugin prefix, since the map is keyed that way.
std::optional<std::string> Capability::refusal(std::string_view name, const Caller& caller) const {
    auto it = allowed_.find(name);
    if (it != allowed_.end()) {
        for (const auto& g : it->second) {
            // A page that is not local passes only through a grant without local_only. The window
            // label must also be equal, and a grant that lists webviews matches no caller here.
            bool context_ok = caller.local_page || !g.local_only;
            if (context_ok && caller.window_label == g.window && g.webviews.empty()) return std::nullopt;
        }
    }
    // Reached both for an unknown key and for one whose grants do not fit the caller, so the page
    // gets the same text in either case.
    return not_allowed_text(name);
}

}  // namespace qnly::context
