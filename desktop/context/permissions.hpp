// What the page may call of the framework and its plugins ("plugin:<module>|<command>").
// Resolved once from the granted permissions and fixed for the life of the process;
// the application's own commands never pass through it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qnly::context {

// Who sends a call: the window's label and whether its page is our own scheme's.
struct Caller {
    std::string window_label = "main";
    bool local_page = true;
};

struct Grant {
    bool local_only = true;             // no remote page is ever granted
    std::string window = "main";        // window label pattern
    std::vector<std::string> webviews;  // empty: every webview of the window
};

struct GrantedPermissions {
    std::string manifest;  // "core:window", "fs", ...
    std::vector<std::string> identifiers;
};

struct FsGlobalScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

class Capability {
  public:
    // The capability of the main window.
    static const Capability& resolved();

    // Refusal text for a framework call, or nullopt when one grant matches.
    std::optional<std::string> refusal(std::string_view name, const Caller& caller) const;
    bool is_allowed(std::string_view key) const { return allowed_.contains(key); }

    const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const { return allowed_; }
    const std::vector<GrantedPermissions>& granted() const { return granted_; }
    const FsGlobalScope& fs_scope() const { return fs_scope_; }

  private:
    Capability();
    std::vector<GrantedPermissions> granted_;
    std::map<std::string, std::vector<Grant>, std::less<>> allowed_;  // key -> grants
    FsGlobalScope fs_scope_;
};

// The refusal texts, shared by the dispatcher.
std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

inline constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace qnly::context
