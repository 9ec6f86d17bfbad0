// The framework operations that need the window: window buttons and drag
// region, native file choosers and message boxes. A chosen path joins the
// file-system scope; nothing else ever does.
#pragma once

#include "desktop/context/fs_scope.hpp"
#include "desktop/context/plugin_table.hpp"

#include <gtk/gtk.h>

namespace qnly::host {

struct WindowPluginServices {
    GtkWidget** window;  // the main window, null until it exists
    context::FsScope& fs;
};

void add_window_plugins(context::CommandTable& table, WindowPluginServices services);

}  // namespace qnly::host
