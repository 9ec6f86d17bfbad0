// The framework operations that need no display: events, file system within
// its scope, paths, OS information, HTTP (which refuses every URL), app
// information and process control. The window layer adds window and dialog.
#pragma once

#include "desktop/context/app_context.hpp"
#include "desktop/context/event_hub.hpp"
#include "desktop/context/fs_scope.hpp"
#include "desktop/context/plugin_table.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qnly::context {

// "download", "home", ... -> the folder, or nullopt when the platform has none.
using DirectoryResolver = std::function<std::optional<std::string>(std::string_view)>;

struct CorePluginServices {
    EventHub& events;
    FsScope& fs;
    const ApplicationContext& context;
    DirectoryResolver directories;
};

void add_core_plugins(CommandTable& table, CorePluginServices services);

// The key of a framework call: "plugin:<module>|<command>".
std::string plugin_key(std::string_view module, std::string_view command);

std::string http_refusal_text(std::string_view url);

// The platform name placed in the page before its scripts run.
inline constexpr std::string_view kOsPlatform = "linux";

}  // namespace qnly::context
