// The peer of the start-up and memory benchmarks: the least a GTK 3 and
// WebKitGTK 4.1 program does to show one web view, with the engine's own
// defaults (no settings of ours, no environment of ours).
//   bench_bare_webview blank [software]   loads about:blank (the memory peer)
//   bench_bare_webview page [software]    loads a short local document (the first-paint peer)
// "software" sets the one setting that draws as the application draws
// (no accelerated compositing), for a stricter second peer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {
// Text on a plain page, so that its first paint is visibly not empty.
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare web view</title></head>"
    "<body><h1>Bare web view</h1><p>One local document in one view.</p></body></html>";
}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool blank = argc > 1 && std::strcmp(argv[1], "blank") == 0;
    const bool software = argc > 2 && std::strcmp(argv[2], "software") == 0;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
    // The application's window size, so both draw the same area.
    gtk_window_set_default_size(GTK_WINDOW(window), 1920, 1200);
    GtkWidget* view = webkit_web_view_new();
    if (software)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    if (blank)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
