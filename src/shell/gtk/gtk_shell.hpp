#pragma once
// The Linux window shell: one GTK 3 window holding a WebKitGTK web view that
// shows the embedded page from the app:// scheme. Internal to shell/gtk/.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/link_opener.hpp"
#include "shell/run_watch.hpp"

namespace quill::gtk {

/// Texts for the page, queued from any thread and handed to the web view on
/// the UI thread. Shared with every reply still in flight, so a worker that
/// answers after the window is gone finds an outbox without a view.
struct Outbox {
    std::mutex m;
    std::deque<std::string> texts;
    bool drain_scheduled = false;
    WebKitWebView* view = nullptr;  // UI thread only; null once the window is gone
    bool probe = false;
};

/// Queues `text` for the page and wakes the UI thread (g_idle_add, which may
/// be called from any thread).
void post_to_page(const std::shared_ptr<Outbox>& box, std::string text);

class Shell final : public WindowControl {
public:
    /// Builds the window, the web view and the bridge, and loads the page.
    /// UI thread only. `probe`: report facts on stderr (tests).
    Shell(GtkApplication* app, bool probe, const Settings& settings);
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

    /// The page's event sink. A run still in progress when the window has
    /// closed is interrupted through it (its events then go nowhere, its log
    /// lines to the run log).
    EventSink& events() noexcept { return watch_; }

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    bool probing() const { return probe_; }

    // Signal handlers (UI thread).
    void on_page_message(const std::string& text) noexcept;
    void on_button(GdkEvent* event) noexcept;
    bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) noexcept;
    void on_window_destroyed() noexcept;

private:
    bool probe_;
    bool shown_ = false;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkEvent* pressed_ = nullptr;  // the button press still held, for a drag
    std::shared_ptr<Outbox> outbox_;
    CommandTable table_;
    PageBridge bridge_;
    RunWatch watch_{bridge_};  // a reloaded page asks it where the run stands
    LinkOpener links_;
};

/// Test-only reports (see kWindowProbeVariable): starts the probe of a freshly
/// loaded page, and reports a presentation by a second start.
void probe_page_loaded(Shell& shell);
void probe_presented(Shell& shell);

/// One "probe: …" line on stderr.
void probe_line(const std::string& text);

}  // namespace quill::gtk
