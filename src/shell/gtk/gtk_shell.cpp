#include "shell/gtk/gtk_shell.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "installer/install.hpp"
#include "platform/interrupt.hpp"
#include "shell/page_assets.hpp"
#include "shell/window.hpp"
#include "shell/window_config.hpp"

namespace quill::gtk {

namespace {

constexpr std::string_view kScheme = "app";

// Serves the embedded page files. Runs on the UI thread; the bytes live for
// the whole process, so the stream borrows them.
void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageAsset* asset = find_window_page_asset(path && *path ? path : "/");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    // The response's MIME type must be the bare type (module scripts are
    // checked against it); the charset travels in the header.
    const std::string mime(asset->mime.substr(0, asset->mime.find(';')));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
    soup_message_headers_append(headers, "Cache-Control", std::string(asset->cache_control).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean drain_outbox(gpointer data) {
    static_cast<Shell*>(data)->on_idle_drain();
    return G_SOURCE_REMOVE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The page sends the message as JSON text; a plain object is taken too.
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (text) static_cast<Shell*>(data)->on_page_message(text);
    g_free(text);
}

gboolean on_button_event(GtkWidget*, GdkEvent* event, gpointer data) {
    static_cast<Shell*>(data)->on_button(event);
    return FALSE;  // the page gets every click
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    return static_cast<Shell*>(data)->on_decide_policy(decision, type) ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Shell*>(data)->on_page_loaded();
}

gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // Without its web process the window would stay blank; a reload starts a
    // new one (the page then asks for the state again).
    std::fprintf(stderr, "[window] web process ended (%d); reloading the page\n", static_cast<int>(reason));
    webkit_web_view_reload(view);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) { static_cast<Shell*>(data)->on_window_destroyed(); }

void set_window_icon(GtkWindow* window) {
    const PageAsset* logo = find_page_asset("/assets/logo-DE-x81ID.png");
    if (!logo) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo->bytes.data()), logo->bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

}  // namespace

Shell::Shell(GtkApplication* app, const Settings& settings, ShellObserver* observer)
    : observer_(observer), host_(*this, settings) {
    // One context of its own, kept in memory: the page stores nothing.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serve_page_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure like https (nothing is "mixed content"), and allowed to serve
    // module scripts, which are fetched in CORS mode.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::quillomar", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "quillomar");

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    if (observer_) observer_->view_created(*this);

    GtkWidget* window = gtk_application_window_new(app);
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, std::string(WindowConfig::title).c_str());
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_default_size(window_, WindowConfig::width, WindowConfig::height);
    gtk_widget_set_size_request(GTK_WIDGET(view_), WindowConfig::width, WindowConfig::height);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    // Transparent window: an RGBA visual (when the screen has one) and no
    // background of GTK's own, so only what the page paints is seen.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    set_window_icon(window_);

    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_event), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_event), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    const std::string entry = std::string(WindowConfig::gtk_page_origin) + std::string(WindowConfig::entry_path);
    webkit_web_view_load_uri(view_, entry.c_str());
    // Everything but the window itself is made visible now; the window
    // follows when the page has loaded (show), or after a while without that.
    gtk_widget_show(GTK_WIDGET(view_));
    g_timeout_add_seconds(
        kShowTimeoutSeconds,
        [](gpointer data) -> gboolean {
            static_cast<Shell*>(data)->show();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Shell::show() noexcept {
    if (shown_ || !window_) return;
    shown_ = true;
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (observer_) observer_->window_shown(*this);
}

void Shell::on_page_loaded() noexcept {
    show();
    if (observer_) observer_->page_loaded(*this);
}

void Shell::wake_ui() noexcept {
    // g_idle_add may be called from any thread; the shell lives as long as
    // the process.
    g_idle_add(drain_outbox, this);
}

void Shell::on_idle_drain() noexcept { host_.drain_outbox(); }

void Shell::deliver_to_page(const std::string& text) noexcept {
    if (observer_) observer_->delivered(*this, text);
    if (!view_) return;
    try {
        const std::string script = page_receive_script(text);
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    } catch (...) {
        // A text that cannot be made into the call is lost like a closed page's.
    }
}

void Shell::present() noexcept {
    if (window_) gtk_window_present(window_);
}

void Shell::minimize() noexcept {
    if (window_) gtk_window_iconify(window_);
}

void Shell::close() noexcept {
    // The application ends with its last window (see run_window).
    if (window_) gtk_window_close(window_);
}

void Shell::start_drag() noexcept {
    // The page asks after its mousedown handler ran; the window manager
    // needs the press that started it, and only while the button is held
    // (a move begun after the release would follow the pointer until the
    // next click).
    if (observer_) observer_->drag_requested(*this, pressed_ != nullptr);
    if (!window_ || !pressed_) return;
    const GdkEventButton& b = pressed_->button;
    gtk_window_begin_move_drag(window_, static_cast<gint>(b.button), static_cast<gint>(b.x_root),
                               static_cast<gint>(b.y_root), b.time);
}

void Shell::set_focus() noexcept {
    if (window_) gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
}

void Shell::on_page_message(const std::string& text) noexcept { host_.on_page_message(text); }

void Shell::on_button(GdkEvent* event) noexcept {
    if (pressed_) {
        gdk_event_free(pressed_);
        pressed_ = nullptr;
    }
    // Only a plain primary press may move the window; a double click or a
    // release clears it.
    if (event->type == GDK_BUTTON_PRESS && event->button.button == GDK_BUTTON_PRIMARY) pressed_ = gdk_event_copy(event);
}

bool Shell::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) noexcept {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return false;  // responses: WebKit's own handling
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const guint mods = webkit_navigation_action_get_modifiers(action);
    NavigationRequest request;
    request.url = uri ? uri : "";
    request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    request.mouse_button = static_cast<int>(webkit_navigation_action_get_mouse_button(action));
    request.ctrl = (mods & GDK_CONTROL_MASK) != 0;
    request.shift = (mods & GDK_SHIFT_MASK) != 0;
    request.meta = (mods & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
    request.alt = (mods & GDK_MOD1_MASK) != 0;
    const NavigationVerdict verdict = decide_navigation(request, WindowConfig::gtk_page_origin);
    if (observer_) observer_->navigation(*this, verdict, request.url);
    switch (verdict) {
        case NavigationVerdict::Load: webkit_policy_decision_use(decision); break;
        case NavigationVerdict::OpenOutside:
            webkit_policy_decision_ignore(decision);
            host_.links().hand_over(std::string(request.url));
            break;
        case NavigationVerdict::Refuse: webkit_policy_decision_ignore(decision); break;
    }
    return true;
}

void Shell::on_window_destroyed() noexcept {
    host_.window_gone();
    window_ = nullptr;
    view_ = nullptr;
}

namespace {

// The window's shell once it exists, for the interrupt handler's thread.
std::atomic<Shell*> g_window_shell{nullptr};

struct AppState {
    Shell* shell = nullptr;
    ShellObserver* observer = nullptr;
    Settings settings;
};

void on_activate(GtkApplication* app, gpointer data) {
    auto* state = static_cast<AppState*>(data);
    if (state->shell) {
        // A second start of the program reached this one.
        state->shell->present();
        if (state->observer) state->observer->presented(*state->shell);
        return;
    }
    // Never destroyed: command workers may still answer after the window is
    // gone, and the process ends right after the loop (see run_window).
    state->shell = new Shell(app, state->settings, state->observer);
    g_window_shell.store(state->shell);
}

}  // namespace

int run_gtk_window(const Settings& settings, ShellObserver* observer) noexcept {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "没有可用的图形显示，无法打开窗口；请在终端中运行 quillomar install 完成安装。\n");
        return 1;
    }
    AppState state;
    state.settings = settings;
    state.observer = observer;
    // One window per session: the session bus tells a second start that the
    // application identifier is taken, and it activates the first instead.
    // Without a session bus the window still opens, only without that check.
    GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
    GError* bus_error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error)) {
        g_object_unref(bus);
    } else {
        std::fprintf(stderr, "[window] no session bus (%s); another open window is not detected\n",
                     bus_error ? bus_error->message : "?");
        g_clear_error(&bus_error);
        flags = G_APPLICATION_NON_UNIQUE;
    }
    // A `kill` or Ctrl+C in the terminal that started the window ends it as
    // closing it does: a run under way is interrupted first, so npm or an
    // installer is not left to finish on its own.
    watch_interrupts([](int signal) {
        Shell* shell = g_window_shell.load();
        if (shell) interrupt_install_run(shell->events());
        std::fflush(nullptr);
        std::_Exit(128 + signal);
    });
    GtkApplication* app = gtk_application_new(std::string(WindowConfig::application_id).c_str(), flags);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &state);
    const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
    if (!state.shell) {
        // This start only handed over to the open window.
        g_object_unref(app);
        return status;
    }
    // The window is closed: end now, interrupting a run still under way.
    end_window_run(state.shell->events(), status);
}

}  // namespace quill::gtk

namespace quill {

int run_window(const Settings& settings) noexcept { return gtk::run_gtk_window(settings, nullptr); }

}  // namespace quill
