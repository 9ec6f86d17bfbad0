/*
 * Runs one GTK window with a WebKit view and connects the page in it to the C++ side. The page's
 * files come from the embedded assets through on_scheme, its calls arrive in on_message and go to
 * the dispatcher, and events travel back through emit, the event hub and deliver_events. on_policy
 * decides where the view may navigate. open and run both take the setup function first, then build
 * the window, then pump the main loop. Work meant for the GTK thread goes through
 * MainLoopExecutor, and the host's own posted work checks a weak_ptr to alive before it touches
 * the host.
 */
#include "desktop/host/host.hpp"

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "desktop/context/asset_request.hpp"
#include "desktop/context/core_plugins.hpp"
#include "desktop/context/event_hub.hpp"
#include "desktop/context/fs_scope.hpp"
#include "desktop/context/message.hpp"
#include "desktop/context/restart.hpp"
#include "desktop/host/engine_settings.hpp"
#include "desktop/host/gobject_ptr.hpp"
#include "desktop/host/window_plugins.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace qnly::host {
namespace {
constexpr std::string_view kTarget = "qnly::host";
// The page reaches this handler as window.webkit.messageHandlers.qnly. The same name is the detail
// of the signal connected in create_window, so the two must change together.
constexpr const char* kHandler = "qnly";

using context::CommandResult;
using context::Value;

// Posts work to the GTK main loop; always deferred, even from the main thread.
class MainLoopExecutor final : public context::Executor {
  public:
    // Wraps the work in a one-shot GLib source. The function is moved to the heap because it must
    // outlive this call, and the source's destroy notify deletes it once the source is removed.
    void post(std::function<void()> work) override {
        GSource* source = g_idle_source_new();
        // Idle sources start at a priority below GTK's redraws. At the default priority the posted
        // answers and events do not wait behind drawing.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        // Priority and callback are set before this line because another thread's main loop may
        // run the source as soon as it is attached. A null context means the default one, which
        // GTK's loop runs.
        g_source_attach(source, nullptr);
        // The context took its own reference on attach, so this drops the creator's.
        g_source_unref(source);
    }
};

}  // namespace

void configure_context(WebKitWebContext* context) {
    // Not the document viewer's model: without a memory cache the page
    // fetched and compiled each preloaded module a second time when it was
    // imported, on the way to its first paint; the private memory is the
    // same either way (bench/startup, bench/memory).
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

// Drawing in software keeps the GL stack (and its per-process buffers) out of
// both processes; the page is plain documents and SVG.
void keep_lean(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    // This cache keeps earlier pages alive for back and forward navigation, which an application
    // with one page has no use for.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
}

void set_engine_defaults() {
    // The engine reads these once, when each of its processes starts, and the
    // web processes inherit ours; a value the user has set is kept.
    //
    // Software drawing hands frames over in shared memory; the DMA-BUF path
    // would only add GPU buffers to both processes.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // The page's script gets the baseline compiler but not the optimising
    // tiers: interpreted, the page's start (its framework and styles set up
    // before the first paint) took about 100 ms longer; the baseline tier
    // alone gives the same first paint as all of them for half their memory
    // (7 MB of the web process against 14; bench/startup, bench/memory).
    g_setenv("JSC_useDFGJIT", "false", FALSE);
}

namespace {

// The one test of origin here, shared by on_message and on_policy. A null URI, as a view has
// before it loads anything, counts as foreign.
bool is_own_page(const char* uri) { return uri != nullptr && context::is_app_page_uri(uri); }

// The user's folders by the names the page asks for.
std::optional<std::string> user_directory(std::string_view name) {
    // GLib owns the returned path and gives null for a folder that is not configured, so the path
    // is copied and null becomes an empty optional.
    auto special = [](GUserDirectory d) -> std::optional<std::string> {
        const char* p = g_get_user_special_dir(d);
        if (p == nullptr) return std::nullopt;
        return std::string(p);
    };
    // Download is the one name with a fallback: without a configured folder, a home of /home/u
    // gives /home/u/Downloads. An unset document or desktop folder, like an unknown name, gives no
    // value.
    if (name == "download") {
        if (auto d = special(G_USER_DIRECTORY_DOWNLOAD)) return d;
        return std::string(g_get_home_dir()) + "/Downloads";
    }
    if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
    if (name == "home") return std::string(g_get_home_dir());
    if (name == "temp") return std::string(g_get_tmp_dir());
    return std::nullopt;
}

}  // namespace

// The state behind Host and the AppHandle that commands receive. Signal handlers and the scheme
// callback hold its raw address, so it must stay in one place while the window exists; Host keeps
// it behind a unique_ptr.
struct Host::Impl final : context::AppHandle {
    // Members are initialised in the order they are declared, not the order written here. alive
    // comes first so that the events callback can take a weak_ptr from it, and plugins, main_exec
    // and ctx precede the dispatcher that is built from them.
    Impl(context::ApplicationContext c, context::InvokeHandler cmds, context::Executor& t, HostOptions o)
        : ctx(std::move(c)),
          options(o),
          events([this, alive = std::weak_ptr<int>(alive)] {
              main_exec.post([this, alive] {
                  if (!alive.expired()) deliver_events();
              });
          }),
          dispatcher(std::move(cmds), plugins, *ctx.authority, *this, t, main_exec) {
        context::add_core_plugins(plugins, {events, fs_scope, ctx, user_directory});
        // The window plugins get the address of the field, not its value: window is still null
        // here and create_window fills it later.
        add_window_plugins(plugins, {&window, fs_scope});
    }

    ~Impl() override {
        // Answers posted from now on find the host gone and are dropped.
        alive.reset();
        // The window goes here rather than with the members because its destroy handler writes to
        // view and reads loop_running, which must still exist. The unref then gives back the
        // reference taken in create_window.
        if (window != nullptr) {
            gtk_widget_destroy(window);
            g_object_unref(window);
        }
    }

    // AppHandle
    void emit(std::string_view event, Value payload) override {
        // The payload is turned into JSON text here, on the caller's thread, so what crosses to
        // the main loop is plain text. The hub's callback then posts deliver_events.
        events.emit(std::string(event), commons::json::compact(payload));
    }
    void request_restart() override { finish(RunOutcome::Restart, 0); }
    void request_exit(int code) override { finish(RunOutcome::Exit, code); }
    context::ManagedState& state() override { return managed; }

    // Records how the run ended and stops the loop, from whichever thread asks. Because the work
    // is deferred, a request made during setup waits in the queue until gtk_main runs, when
    // loop_running is already true, and so still ends the run.
    void finish(RunOutcome outcome, int code) {
        main_exec.post([this, outcome, code, alive = std::weak_ptr<int>(alive)] {
            if (alive.expired()) return;
            result = {outcome, code};
            if (loop_running) gtk_main_quit();
        });
    }

    commons::error::Result<void> create_window();
    void deliver_events();
    gboolean on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void on_scheme(WebKitURISchemeRequest* request);
    gboolean on_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    std::shared_ptr<int> alive = std::make_shared<int>(0);  // posted work checks it before touching this
    context::ApplicationContext ctx;
    context::CommandTable plugins;
    HostOptions options;
    context::ManagedState managed;
    context::FsScope fs_scope;
    MainLoopExecutor main_exec;
    context::EventHub events;
    context::Dispatcher dispatcher;
    // Moved out and emptied by whichever of open and run comes first, so it runs once.
    std::function<void(context::AppHandle&)> setup;

    GtkWidget* window = nullptr;    // one reference of ours (ref_sink); destroyed in ~Impl
    WebKitWebView* view = nullptr;  // child of window
    GPtr<WebKitWebContext> web_context;
    GPtr<WebKitUserContentManager> content;
    // True only while run is inside gtk_main. It guards gtk_main_quit, which needs a running loop;
    // the loops in open and call_in_page do not set it.
    bool loop_running = false;
    // Set when a load finishes and not cleared by a later reload, so it means that a page has
    // finished loading at least once.
    bool loaded = false;
    // Stays at Closed with exit code 0 unless finish writes it, so a window closed by the user
    // needs no code of its own to report.
    RunResult result;
};

// Sends the queued events to the page in one script call. The batch is drained before the view is
// checked, so events drained while there is no view are dropped.
void Host::Impl::deliver_events() {
    auto batch = events.drain();
    if (batch.empty() || view == nullptr) return;
    auto text = context::EventHub::batch_text(batch);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // Each key of this dictionary becomes a named argument of the script function, so "batch" here
    // is the variable that JSON.parse(batch) reads. The payload text is never parsed as script.
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(text.c_str()));
    // The payloads travel as one argument, parsed in the page; no script is built from them.
    webkit_web_view_call_async_javascript_function(
        view, "if (window.__qnly_ipc) window.__qnly_ipc.deliver(JSON.parse(batch));", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
            // The callback uses nothing of the host, so it may run after the host is gone. The
            // finish call returns null on failure, which the owning pointer accepts.
            GError* raw = nullptr;
            GPtr<JSCValue> v(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &raw));
            GErrorPtr error(raw);
            if (error) QLOG_WARN(kTarget, "event delivery failed: {}", error->message);
        },
        nullptr);
}

// Answers one call from the page. Returning TRUE tells WebKit that the reply is handled here, at
// once for a refused or unreadable message and later for a dispatched command.
gboolean Host::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The reply may be sent long after this handler returns, so the closure keeps its own
    // reference on the script context it needs to build the answer string.
    auto answer = [reply, jsc = GPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))](
                      const CommandResult& r) mutable {
        // Answered as text: the page's JSON.parse is cheaper than building the value here.
        auto text = context::envelope_text(r);
        GPtr<JSCValue> v(jsc_value_new_string(jsc.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply, v.get());
        // Gives back the reference taken below, so the closure must not be called twice. Each path
        // through on_message calls it at most once.
        webkit_script_message_reply_unref(reply);
    };
    webkit_script_message_reply_ref(reply);
    // The message carries no origin: only our own page may reach the backend.
    if (!is_own_page(webkit_web_view_get_uri(view))) {
        QLOG_WARN(kTarget, "IPC refused from {}",
                  webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
        answer(context::text_error("IPC refused: the page is not the application's own"));
        return TRUE;
    }
    // The page sends its message as JSON text; a structured value is read too.
    GChars json(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
    // Both conversions can yield null, and building a string_view from a null pointer is
    // undefined, so null is passed on as an empty view.
    auto inv = context::parse_message(json ? std::string_view(json.get()) : std::string_view{});
    if (!inv) {
        answer(context::text_error(inv.error()));
        return TRUE;
    }
    // The closure owns a GPtr and so can be moved but not copied. Behind a shared_ptr it can be
    // captured by a reply callback that has to be copyable.
    auto shared = std::make_shared<decltype(answer)>(std::move(answer));
    dispatcher.dispatch(std::move(inv->command), std::move(inv->args),
                        context::Caller{ctx.main_window().label, true},
                        [shared, alive = std::weak_ptr<int>(alive)](CommandResult r) {
                            if (!alive.expired()) (*shared)(r);
                        });
    return TRUE;
}

// Serves one asset request from memory. Either branch finishes the request exactly once: with a
// not-found error, or with a stream over the asset's bytes.
void Host::Impl::on_scheme(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    QLOG_DEBUG(kTarget, "asset request {}", uri ? uri : "");
    auto served = context::resolve_asset(ctx.assets, uri ? uri : "");
    if (!served) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : ""));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes must live until WebKit has read the stream, which can be after this function
    // returns. The vector moves to the heap and the GBytes frees it when its last reference goes.
    auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
    auto size = static_cast<gint64>(bytes->size());
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        bytes);
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data));
    // The stream holds its own reference to the bytes, so dropping ours leaves the stream as their
    // owner.
    g_bytes_unref(data);
    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    // The type as a header too, so the page's fetch sees it; no policy header is ever added.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default handling. Responses
// are left to the default, requests for a new window are refused, and navigations are checked by
// their address.
gboolean Host::Impl::on_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The comparison with about:blank is exact and guarded against null, since strcmp must not be
    // given a null pointer. A null address is refused below.
    if (is_own_page(uri) || (uri != nullptr && std::strcmp(uri, "about:blank") == 0)) return FALSE;
    QLOG_WARN(kTarget, "navigation refused: {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Builds the engine context, the content manager, the view and the window, in that order, as each
// needs the one before. Once a window has been made it returns at once, so run after open uses the
// same window and page.
commons::error::Result<void> Host::Impl::create_window() {
    if (window != nullptr) return {};
    // Unlike gtk_init, this reports a missing display instead of ending the process, which lets
    // run return an error.
    if (!gtk_init_check(nullptr, nullptr)) return commons::error::fail("cannot open the display");
    const auto& w = ctx.main_window();

    // Stays false in builds without QNLY_AUTOMATION, whatever the option says. The inspector
    // variable, the developer tools and the view's automation property below all follow this one
    // flag.
    bool automation = false;
#ifdef QNLY_AUTOMATION
    automation = options.automation;
#endif
    // WebKit opens an inspector listener whenever this is set.
    if (!automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");

    // Comes before the web context because the engine's processes inherit the environment when
    // they start.
    set_engine_defaults();
    web_context.reset(webkit_web_context_new());
    configure_context(web_context.get());
    webkit_web_context_register_uri_scheme(
        web_context.get(), std::string(kScheme).c_str(),
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->on_scheme(r); }, this,
        nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context.get());
    // Secure gives the page the features that browsers keep for secure contexts. CORS-enabled lets
    // it load module scripts, which are fetched with CORS, from this scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

    content.reset(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandler, nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::qnly",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r,
                                    gpointer self) { return static_cast<Impl*>(self)->on_message(v, r); }),
                     this);
    // Doubled braces are fmt's escape for single ones: a platform of "linux" gives Object.freeze({
    // platform: "linux" }). Injected at document start, the value exists before the page's own
    // scripts run.
    auto os_script =
        fmt::format("window.__QNLY_OS__ = Object.freeze({{ platform: \"{}\" }});", context::kOsPlatform);
    auto* script = webkit_user_script_new(os_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

#ifdef QNLY_AUTOMATION
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
        g_signal_connect(web_context.get(), "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             auto* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, impl->ctx.package.name.c_str());
                             const auto& v = impl->ctx.package.version;
                             webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             // The driver is given the application's existing view instead of a
                             // new one, so tests act on the real window.
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                                                  return static_cast<Impl*>(self)->view;
                                              }),
                                              self);
                         }),
                         this);
    }
#endif

    // These properties can be set only at construction, which is why the context and the content
    // manager are prepared first. The view starts with a floating reference that the window takes
    // over when the view is added to it.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                        "user-content-manager", content.get(), "is-controlled-by-automation",
                                        automation, nullptr));
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    keep_lean(settings);

    // The handlers are connected before load_uri, so the first navigation also passes on_policy
    // and its load events are seen.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                    gpointer self) { return static_cast<Impl*>(self)->on_policy(d, t); }),
                     this);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;  // no new windows
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         // A fresh page has no listeners yet.
                         if (e == WEBKIT_LOAD_COMMITTED) impl->events.reset();
                         if (e == WEBKIT_LOAD_FINISHED) impl->loaded = true;
                     }),
                     this);
    // window.close() in the page takes the same path as the title bar's button: the window is
    // destroyed and its destroy handler ends the loop.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         if (impl->window) gtk_window_close(GTK_WINDOW(impl->window));
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                         QLOG_ERROR(kTarget, "web process ended ({}); reloading the page",
                                    static_cast<int>(reason));
                         webkit_web_view_reload(v);
                     }),
                     nullptr);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK drops its own reference when the user closes the window. Ours keeps the pointer valid
    // until the destructor uses it.
    g_object_ref_sink(window);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(w.width), static_cast<int>(w.height));
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), w.closable);
    gtk_window_set_accept_focus(GTK_WINDOW(window), w.focusable);
    gtk_window_set_role(GTK_WINDOW(window), w.label.c_str());
    const auto& icon = ctx.default_window_icon;
    // The pixel data must be exactly four bytes per pixel, or the pixbuf would read past its end:
    // a 32 by 32 icon needs 4096 bytes. The width test rejects an empty icon, whose sizes would
    // otherwise match at zero.
    if (icon.rgba.size() == std::size_t(icon.width) * icon.height * 4 && icon.width > 0) {
        // The pixels are not copied. They belong to ctx, which is destroyed after the window.
        GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                         int(icon.height), int(icon.width) * 4));
        g_bytes_unref(pixels);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         // Runs for a close by the user and for the destructor alike. With view
                         // null, deliver_events and call_in_page stop before they touch a
                         // destroyed widget.
                         impl->view = nullptr;
                         if (impl->loop_running) gtk_main_quit();
                     }),
                     this);

    webkit_web_view_load_uri(view, fmt::format("{}/{}", kOrigin, w.url).c_str());
    if (w.visible) gtk_widget_show_all(window);
    if (w.focus) gtk_window_present(GTK_WINDOW(window));
    return {};
}

Host::Host(context::ApplicationContext context, context::InvokeHandler commands, context::Executor& tasks,
           HostOptions options)
    : impl_(std::make_unique<Impl>(std::move(context), std::move(commands), tasks, options)) {}

Host::~Host() = default;

context::AppHandle& Host::app() { return *impl_; }
context::ManagedState& Host::state() { return impl_->managed; }
void Host::on_setup(std::function<void(context::AppHandle&)> setup) { impl_->setup = std::move(setup); }

commons::error::Result<void> Host::open(std::chrono::milliseconds load_timeout) {
    if (impl_->setup) {
        // The member is emptied before the call because a moved-from std::function has an
        // unspecified value. Setup runs before create_window, so the state it prepares is there
        // for the page's first calls.
        auto setup = std::move(impl_->setup);
        impl_->setup = nullptr;
        setup(*impl_);
    }
    QNLY_TRY(impl_->create_window());
    auto deadline = std::chrono::steady_clock::now() + load_timeout;
    // Runs the main context by hand rather than through gtk_main. The load-changed handler, called
    // from these iterations, sets loaded.
    while (!impl_->loaded && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    if (!impl_->loaded) return commons::error::fail("the page did not load in time");
    return {};
}

commons::error::Result<RunResult> Host::run() {
    if (impl_->setup) {
        auto setup = std::move(impl_->setup);
        impl_->setup = nullptr;
        setup(*impl_);
    }
    QNLY_TRY(impl_->create_window());
    // Set before gtk_main so that a close or a queued finish handled inside the loop is able to
    // quit it.
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
    return impl_->result;
}

// Runs the body as an async function in the page and returns its result as JSON text. A body of
// "return 1 + 1;" gives "2".
commons::error::Result<std::string> Host::call_in_page(const std::string& body,
                                                       std::chrono::milliseconds timeout) {
    if (impl_->view == nullptr) return commons::error::fail("no page");
    struct State {
        bool done = false;
        std::optional<std::string> value;
        std::string error;
    };
    auto state = std::make_shared<State>();
    // The script's callback may come after this function has given up waiting. It therefore gets
    // its own shared_ptr to the state, on the heap, and deletes it when it runs.
    auto* holder = new std::shared_ptr<State>(state);
    webkit_web_view_call_async_javascript_function(
        impl_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(data));
            GError* raw = nullptr;
            GPtr<JSCValue> v(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &raw));
            GErrorPtr error(raw);
            if (error) {
                (*s)->error = error->message;
            } else {
                // A value that has no JSON form, such as the undefined of a body without a return,
                // is reported as "null".
                GChars json(jsc_value_to_json(v.get(), 0));
                (*s)->value = json ? json.get() : "null";
            }
            (*s)->done = true;
        },
        holder);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!state->done && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    if (!state->done) return commons::error::fail("the page did not answer in time");
    // Done without a value means that the script failed, for example by throwing, and error holds
    // the message.
    if (!state->value) return commons::error::fail(state->error);
    return *state->value;
}

// Compacts argv in place: {app, --automation, x} with argc 3 becomes {app, x} with argc 2 and a
// null at index 2. Only the exact text "--automation" is taken; other arguments keep their order.
HostOptions take_host_args(int& argc, char** argv) {
    HostOptions options;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        else
            argv[out++] = argv[i];
    }
    // With an argc of 0, out is still 1, so storing it would invent an argument.
    if (argc > 0) {
        argc = out;
        argv[argc] = nullptr;
    }
    return options;
}

int run_and_restart(Host& host) {
    auto result = host.run();
    if (!result) {
        QLOG_ERROR(kTarget, "error while running application: {}", result.error().message());
        return 0;
    }
    if (result->outcome == RunOutcome::Restart) {
        // A successful exec replaces the process without running destructors, so the services are
        // dropped first to let them shut down properly.
        host.state().clear();
        // Control comes back from the exec only when it fails, hence the error and the status 1.
        auto error = context::exec_self();
        QLOG_ERROR(kTarget, "{}", error.message());
        return 1;
    }
    return result->exit_code;
}

}  // namespace qnly::host
