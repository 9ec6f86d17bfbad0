/*
 * Registers the window and dialog commands and carries them out with GTK on the application's
 * window. One wrapper stands before each handler: it finds the window the call names and answers
 * an error instead of running the handler when there is none. Handlers get the window, the
 * arguments and the app, and return a value or an error. The open and save dialogs also share the
 * file-system scope, which they widen by what the user picked before they answer. A dialog runs a
 * nested main loop, so its command returns only after the user has closed it.
 */
#include "desktop/host/window_plugins.hpp"

#include "desktop/context/core_plugins.hpp"
#include "desktop/host/gobject_ptr.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace qnly::host {
namespace {
using commons::json::Kind;
using context::AppHandle;
using context::CommandResult;
using context::Payload;
using context::Value;

// Wraps the text so that a handler can return it directly as its failure.
std::unexpected<Value> err(std::string text) { return context::text_error(std::move(text)); }
Value str(std::string text) { return Value::from_string(std::move(text)); }

// A null pointer or a value of another kind is simply no match.
bool is_text(const Value* v, std::string_view text) {
    return v && v->kind() == Kind::String && v->as_string() == text;
}

// The window a call names: only "main" exists.
GtkWindow* named_window(GtkWidget** window, const Payload& args) {
    // A call without a label means the main window. Another name, or a label that is not text,
    // gives null, and so does a main window that does not exist at the moment.
    auto label = context::optional_arg(args, "label");
    if (label && !is_text(&*label, "main")) return nullptr;
    return *window ? GTK_WINDOW(*window) : nullptr;
}

// A window that is not realised has no GdkWindow yet. Its state then reads as 0, so it counts as
// neither minimised nor fullscreen.
GdkWindowState window_state(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// A missing key, a value of another kind and an empty text all give "", which callers treat as
// "not set".
std::string text_option(const Value& options, const char* key) {
    const Value* v = options.find(key);
    return v && v->kind() == Kind::String ? v->as_string() : std::string();
}

// Only a JSON true counts; the text "true" or the number 1 gives false.
bool flag_option(const Value& options, const char* key) {
    const Value* v = options.find(key);
    return v && v->kind() == Kind::Bool && v->as_bool();
}

// Expects a form like [{"name": "Images", "extensions": ["png"]}], which becomes a filter with the
// pattern "*.png". Entries of another kind are skipped and the rest are still added, so a
// malformed list does not stop the dialog.
void add_filters(GtkFileChooser* chooser, const Value& options) {
    const Value* filters = options.find("filters");
    if (filters == nullptr || filters->kind() != Kind::Array) return;
    for (const auto& f : filters->items()) {
        if (f.kind() != Kind::Object) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_option(f, "name").c_str());
        if (const Value* ext = f.find("extensions"); ext && ext->kind() == Kind::Array)
            for (const auto& e : ext->items())
                if (e.kind() == Kind::String)
                    gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Options that are missing or not an object become an empty object, so the dialog opens with its
// defaults instead of failing.
Value dialog_options(const Payload& args) {
    auto options = context::optional_arg(args, "options");
    return options && options->kind() == Kind::Object ? *options : Value::object();
}

}  // namespace

void add_window_plugins(context::CommandTable& table, WindowPluginServices s) {
    // The handlers keep these two pointers, so the window's slot and the scope have to outlive the
    // table.
    auto* window = s.window;
    auto* scope = &s.fs;
    // The handler and the slot's address are copied into the table's entry; the references taken
    // here are used only during registration. As the slot is read at each call, commands can be
    // registered before the window exists, and one that has since been set to null is noticed.
    auto add = [&](std::string_view module, std::string_view command, auto op) {
        table.add(context::plugin_key(module, command), context::Mode::Sync,
                  [window, op](const Payload& args, AppHandle& app) -> CommandResult {
                      GtkWindow* w = named_window(window, args);
                      if (w == nullptr) return err("window not found");
                      return op(w, args, app);
                  });
    };
    // One handler serves two command names. It decides by the state at the time of the call.
    auto toggle = [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return Value();
    };
    // Minimising and maximising are requests to the window manager. The handlers return without
    // waiting for it, so a state query sent right afterwards may still give the old state.
    add("window", "minimize", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        gtk_window_iconify(w);
        return Value();
    });
    add("window", "unminimize", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        gtk_window_deiconify(w);
        return Value();
    });
    add("window", "maximize", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        gtk_window_maximize(w);
        return Value();
    });
    add("window", "unmaximize", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        gtk_window_unmaximize(w);
        return Value();
    });
    add("window", "toggle_maximize", toggle);
    add("window", "internal_toggle_maximize", toggle);
    add("window", "close", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        // Acts like the window's close button: the close goes through the delete event, whose
        // handler can still prevent it.
        gtk_window_close(w);
        return Value();
    });
    add("window", "start_dragging", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // A display without a seat or a pointer cannot start a drag, and the page gets an error
        // text.
        if (pointer == nullptr) return err("no pointer to drag with");
        int x = 0, y = 0;
        // The position is in root-window coordinates, as the move drag below expects. The 1 there
        // is the primary mouse button, and GDK_CURRENT_TIME stands in because no input event with
        // a time is at hand.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
        return Value();
    });
    add("window", "title", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        // GTK gives null for a title that was never set; the page then gets an empty text.
        const char* t = gtk_window_get_title(w);
        return str(t ? t : "");
    });
    add("window", "is_maximized", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        return Value::from_bool(bool(gtk_window_is_maximized(w)));
    });
    add("window", "is_minimized", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        // GTK 3 has no query of its own for a minimised or fullscreen window, so both are read
        // from the GDK state bits.
        return Value::from_bool((window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
    });
    add("window", "is_fullscreen", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        return Value::from_bool((window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    });
    add("window", "is_decorated", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        return Value::from_bool(bool(gtk_window_get_decorated(w)));
    });
    add("window", "is_resizable", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        return Value::from_bool(bool(gtk_window_get_resizable(w)));
    });
    add("window", "is_visible", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        // This is the widget's own flag, which stays true while the window is minimised or
        // covered.
        return Value::from_bool(bool(gtk_widget_get_visible(GTK_WIDGET(w))));
    });
    add("window", "scale_factor", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        return Value::from_i64(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    });
    add("window", "inner_size", [](GtkWindow* w, const Payload&, AppHandle&) -> CommandResult {
        int width = 0, height = 0;
        // GTK counts in logical pixels and the answer is in device pixels: 1000 by 600 at scale 2
        // is reported as 2000 by 1200.
        gtk_window_get_size(w, &width, &height);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return Value::object(
            {{"width", Value::from_i64(width * scale)}, {"height", Value::from_i64(height * scale)}});
    });

    // Dialogs: the chosen paths, and only those, join the file-system scope.
    add("dialog", "open", [scope](GtkWindow* w, const Payload& args, AppHandle&) -> CommandResult {
        Value options = dialog_options(args);
        // Decides both what the chooser lets the user pick and which kind of permission the scope
        // gets below.
        bool directory = flag_option(options, "directory");
        bool multiple = flag_option(options, "multiple");
        auto title = text_option(options, "title");
        // A null title and null button labels leave the wording to GTK. The native chooser is a
        // plain GObject and not a widget, so it is released by its reference and not destroyed.
        GPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
            title.empty() ? nullptr : title.c_str(), w,
            directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
            nullptr));
        auto* chooser = GTK_FILE_CHOOSER(dialog.get());
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        if (auto dir = text_option(options, "defaultPath"); !dir.empty())
            gtk_file_chooser_set_current_folder(chooser, dir.c_str());
        add_filters(chooser, options);
        // A cancelled dialog is no error: the page gets null and the scope stays as it was.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return Value();
        std::vector<std::string> paths;
        // The list and its strings belong to the caller. Each string is freed once copied, and the
        // list's cells go after the loop.
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f != nullptr; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
        // Permission is given before the answer, so the page can use the paths as soon as it has
        // them. This loop also has to come before the one below that moves the strings away.
        for (const auto& p : paths) {
            if (directory)
                scope->allow_directory(p);
            else
                scope->allow_file(p);
        }
        if (paths.empty()) return Value();
        // The shape of the answer follows the request and not the number of paths: with
        // `multiple`, a single chosen file still comes back as an array of one.
        if (multiple) {
            std::vector<Value> items;
            for (auto& p : paths) items.push_back(str(std::move(p)));
            return Value::array(std::move(items));
        }
        return str(paths.front());
    });
    add("dialog", "save", [scope](GtkWindow* w, const Payload& args, AppHandle&) -> CommandResult {
        Value options = dialog_options(args);
        auto title = text_option(options, "title");
        GPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
            title.empty() ? nullptr : title.c_str(), w, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
        auto* chooser = GTK_FILE_CHOOSER(dialog.get());
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // Splits the path into folder and name: "/tmp/out/report.csv" opens in /tmp/out with
        // "report.csv" filled in. A bare "report.csv" has the folder ".", which is not passed on,
        // so only the name is set.
        if (auto def = text_option(options, "defaultPath"); !def.empty()) {
            GChars dir(g_path_get_dirname(def.c_str()));
            GChars base(g_path_get_basename(def.c_str()));
            if (g_path_is_absolute(def.c_str())) gtk_file_chooser_set_current_folder(chooser, dir.get());
            gtk_file_chooser_set_current_name(chooser, base.get());
        }
        add_filters(chooser, options);
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return Value();
        GChars path(gtk_file_chooser_get_filename(chooser));
        // GTK has no file name to give when the chosen place has no local path; the page then gets
        // null, as after a cancel.
        if (!path) return Value();
        scope->allow_file(path.get());
        return str(std::string(path.get()));
    });
    add("dialog", "message", [](GtkWindow* w, const Payload& args, AppHandle&) -> CommandResult {
        auto message = context::string_arg(args, "message", "message");
        if (!message) return std::unexpected(message.error());
        auto kind = context::optional_arg(args, "kind");
        // Information is the default, kept for a missing kind and for one that is neither
        // "warning" nor "error".
        GtkMessageType type = GTK_MESSAGE_INFO;
        if (kind && is_text(&*kind, "warning")) type = GTK_MESSAGE_WARNING;
        if (kind && is_text(&*kind, "error")) type = GTK_MESSAGE_ERROR;
        // The message goes in as an argument to "%s", so a percent sign in it, as in "50% done",
        // is shown and not read as a format.
        GtkWidget* box =
            gtk_message_dialog_new(w, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message->c_str());
        if (auto title = context::optional_arg(args, "title"); title && title->kind() == Kind::String)
            gtk_window_set_title(GTK_WINDOW(box), title->as_string().c_str());
        // gtk_dialog_run leaves the box in existence when it returns, so it has to be destroyed
        // here. How the user closed it makes no difference to the answer.
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        return Value();
    });
}

}  // namespace qnly::host
