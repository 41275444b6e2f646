#pragma once
// The Linux window shell: one GTK 3 window holding a WebKitGTK web view that
// shows the embedded page from the app:// scheme. Used by quillomar-window
// and by the window tests' probe program, which watches it as a ShellObserver
// (shell/window_observer.hpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/window_config.hpp"
#include "shell/window_host.hpp"
#include "shell/window_observer.hpp"

namespace quill::gtk {

class Shell;

/// This shell's calls of the window observer: view_created, window_shown,
/// page_loaded, presented, drag_requested, navigation and delivered.
using ShellObserver = WindowObserver<Shell>;

class Shell final : public WindowBackEnd {
public:
    /// Builds the window, the web view and the page's back end, and loads
    /// the page. UI thread only. `observer` may be null; it must outlive the
    /// shell.
    Shell(GtkApplication* app, const Settings& settings, ShellObserver* observer);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// Brings the window to the front (a second start of the program).
    void present() noexcept;

    /// Shows the window the first time it is called: when the page has
    /// loaded (so the first frame shown is the page, not an empty
    /// transparent window), or after kShowTimeoutSeconds without that.
    void show() noexcept;
    static constexpr guint kShowTimeoutSeconds = 10;

    // WindowControl: called by the bridge on the UI thread.
    void minimize() noexcept override;
    void close() noexcept override;
    void start_drag() noexcept override;
    void set_focus() noexcept override;

    // WindowBackEnd.
    void wake_ui() noexcept override;
    void deliver_to_page(const std::string& text) noexcept override;

    /// The page's event sink. A run still in progress when the window has
    /// closed is interrupted through it (its events then go nowhere, its log
    /// lines to the run log).
    EventSink& events() noexcept { return host_; }

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    // Signal handlers (UI thread).
    void on_page_message(const std::string& text) noexcept;
    void on_page_loaded() noexcept;
    void on_button(GdkEvent* event) noexcept;
    bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) noexcept;
    void on_window_destroyed() noexcept;
    void on_idle_drain() noexcept;

private:
    ShellObserver* observer_;
    bool shown_ = false;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkEvent* pressed_ = nullptr;  // the button press still held, for a drag
    WindowHost host_;
};

/// Runs the window as run_window does (one per session, interrupting a run
/// under way when it closes, ending the process), with `observer` (null for
/// the program's own window) told what it does.
int run_gtk_window(const Settings& settings, ShellObserver* observer) noexcept;

}  // namespace quill::gtk
