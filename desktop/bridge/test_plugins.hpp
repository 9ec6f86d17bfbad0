// The framework calls a page makes, for a bridge without a window: the core
// set (events, files within their scope, paths, OS and app information) and
// dialogs that a test answers in advance. A chosen path joins the file scope
// exactly as the window's dialog would add it.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/context/app_context.hpp"
#include "desktop/context/event_hub.hpp"
#include "desktop/context/fs_scope.hpp"
#include "desktop/context/plugin_table.hpp"

namespace qnly::bridge {

class TestPlugins {
  public:
    TestPlugins();
    TestPlugins(const TestPlugins&) = delete;
    TestPlugins& operator=(const TestPlugins&) = delete;

    // Adds every framework call to `table`; this object must outlive it.
    void add_to(context::CommandTable& table);

    // bridge_dialog_answer {answer}: the next dialog's answer (a path, a list
    // of paths, or null for a cancelled one).
    context::CommandResult queue_answer(const context::Payload& args);
    // bridge_dialog_requests: every dialog asked so far, {command, options}, oldest first.
    context::CommandResult requests() const;

  private:
    context::CommandResult answer(std::string_view command, const context::Payload& args);

    context::EventHub events_;  // only hands out listener ids: events go out on the stream
    context::FsScope scope_;
    context::ApplicationContext context_;
    mutable std::mutex mutex_;  // guards answers_ and asked_
    std::deque<context::Value> answers_;
    std::vector<context::Value> asked_;
};

// The user's folders on the bridge's HOME, as the window names them.
std::optional<std::string> home_directory(std::string_view name);

}  // namespace qnly::bridge
