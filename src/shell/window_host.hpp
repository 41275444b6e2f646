#pragma once
// What a window does with its page, whichever toolkit draws it: the page's
// command table, the bridge that routes the page's messages, the queue of
// texts for the page and the link opener. A window shell (GTK/WebKit,
// Win32/WebView2) supplies only what needs its UI thread: waking that
// thread, handing one text to the page, and the window operations.
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "common/settings.hpp"
#include "report/progress.hpp"
#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/link_opener.hpp"
#include "shell/run_watch.hpp"

namespace quill {

/// The part of a window shell that only its UI thread can do. The window
/// operations (WindowControl) are called on the UI thread, from
/// WindowHost::on_page_message.
class WindowBackEnd : public WindowControl {
public:
    /// Asks the UI thread to call WindowHost::drain_outbox soon (GTK: an
    /// idle source; Win32: a posted message). Called from any thread, with
    /// the host's queue locked: it must only schedule, never drain.
    virtual void wake_ui() noexcept = 0;

    /// Hands one text to the page as data (a dispatcher call with a string
    /// literal, a web message). UI thread only, from drain_outbox.
    virtual void deliver_to_page(const std::string& text) noexcept = 0;
};

/// One window's page back end. Lives as long as the process in the shells
/// (command workers may answer after the window has closed); `back_end`
/// must outlive it.
class WindowHost final : public EventSink {
public:
    /// Registers the page's commands (their runs use `settings`) and
    /// `current_install_run`.
    WindowHost(WindowBackEnd& back_end, const Settings& settings);
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    /// One message from the page (UI thread). Its answer comes through the
    /// queue, like every text for the page.
    void on_page_message(std::string_view json_text) noexcept;

    /// Queues a text for the page and wakes the UI thread once per batch.
    /// Any thread. Dropped once the window is gone.
    void post(std::string text) noexcept;

    /// Hands every queued text to the page, in order (UI thread, when woken).
    void drain_outbox() noexcept;

    /// The window is gone (UI thread): nothing is queued or delivered from
    /// now on, and the UI thread is not woken again.
    void window_gone() noexcept;

    /// Install events: kept for a reloaded page (RunWatch), then queued as
    /// event messages. A run still under way when the window closes is
    /// interrupted through this sink.
    void emit(const InstallProgress& payload) noexcept override;

    /// For links the shell's navigation rule sends outside the window.
    LinkOpener& links() noexcept { return links_; }

private:
    // Install events on their way to the page, behind the run watch.
    struct ToPage final : EventSink {
        explicit ToPage(WindowHost& h) noexcept : host(h) {}
        void emit(const InstallProgress& payload) noexcept override;
        WindowHost& host;
    };

    WindowBackEnd& back_end_;
    std::mutex m_;
    std::deque<std::string> texts_;
    bool wake_pending_ = false;
    bool gone_ = false;
    LinkOpener links_;
    ToPage to_page_{*this};
    RunWatch watch_{to_page_};  // a reloaded page asks it where the run stands
    // Last: destroyed first, so a command still running answers into a
    // queue that is still there.
    CommandTable table_;
    PageBridge bridge_;
};

}  // namespace quill
