#pragma once
// What every front end that shows the page does with it, whichever carries
// it (GTK/WebKit, Win32/WebView2, serve mode's HTTP): the page's command
// table, the run watch, a bridge and a queue of texts per page, and the link
// opener. A front end supplies only what needs its own thread: waking that
// thread, handing one text to the page, and the window operations. A window
// shell has one page; serve mode has one per event stream.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.hpp"
#include "report/progress.hpp"
#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/link_opener.hpp"
#include "shell/run_watch.hpp"

namespace quill {

/// The part of a front end that only its own thread can do for one page
/// (a window's UI thread, serve mode's stream thread for that page). The
/// window operations (WindowControl) are called where the page's messages
/// arrive, from WindowHost::on_page_message.
class WindowBackEnd : public WindowControl {
public:
    /// Asks that thread to call WindowHost::drain_outbox soon (GTK: an idle
    /// source; Win32: a posted message; serve mode: the stream's condition).
    /// Called from any thread, with the page's queue locked: it must only
    /// schedule, never drain.
    virtual void wake_ui() noexcept = 0;

    /// Hands one text to the page as data (a dispatcher call with a string
    /// literal, a web message, an event-stream line). That thread only, from
    /// drain_outbox.
    virtual void deliver_to_page(const std::string& text) noexcept = 0;
};

/// Commands a program built on the host adds or replaces after the page's
/// own are registered. `events` is the host's event sink and outlives the
/// table.
using CommandAdditions = std::function<void(CommandTable& table, EventSink& events)>;

/// The page back end of one front end. Lives as long as the process in the
/// shells (command workers may answer after the window has closed); every
/// attached back end must outlive its page's attachment.
class WindowHost final : public EventSink {
public:
    /// One page's place in the host: its bridge and its queue of texts.
    class Page;

    /// A host for pages attached later (serve mode). Registers the page's
    /// commands (their runs use `settings`, `open_manual` uses `manual`),
    /// then `additions`, then `current_install_run`. The page's own
    /// `open_external` is answered by `links`.
    WindowHost(const Settings& settings, UrlOpener manual, UrlOpener links, const CommandAdditions& additions = {});

    /// A window's host: the default browser opens the manual and, through the
    /// host's link opener, the page's links; `back_end` is its one page.
    WindowHost(WindowBackEnd& back_end, const Settings& settings);
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;
    ~WindowHost() override;

    /// Attaches a page: from now on every event reaches it through
    /// `back_end`, as do the answers to its own messages. Any thread.
    std::shared_ptr<Page> attach(WindowBackEnd& back_end);

    /// One message from `page` (where its messages arrive). Its answer comes
    /// through that page's queue, like every text for it.
    void on_page_message(Page& page, std::string_view json_text) noexcept;

    /// Hands every text queued for `page` to it, in order (its thread, when
    /// woken).
    void drain_outbox(Page& page) noexcept;

    /// `page` is gone (its thread): nothing is queued for it or delivered
    /// from now on, its back end is not woken again, and the host lets it go.
    void page_gone(Page& page) noexcept;

    /// The same for the window's own page (the second constructor).
    void on_page_message(std::string_view json_text) noexcept { on_page_message(*window_page_, json_text); }
    void drain_outbox() noexcept { drain_outbox(*window_page_); }
    void window_gone() noexcept { page_gone(*window_page_); }
    /// Queues a text for the window's page and wakes its UI thread once per
    /// batch. Any thread. Dropped once the window is gone.
    void post(std::string text) noexcept;

    /// Install events: kept for a reloaded page (RunWatch), then queued for
    /// every page as event messages. A run still under way when the window
    /// closes is interrupted through this sink.
    void emit(const InstallProgress& payload) noexcept override;

    /// For links the shell's navigation rule sends outside the window.
    LinkOpener& links() noexcept { return links_; }

private:
    // Install events on their way to the pages, behind the run watch.
    struct ToPages final : EventSink {
        explicit ToPages(WindowHost& h) noexcept : host(h) {}
        void emit(const InstallProgress& payload) noexcept override;
        WindowHost& host;
    };

    void register_commands(const Settings& settings, UrlOpener manual, const CommandAdditions& additions);

    UrlOpener links_opener_;
    std::mutex pages_m_;
    std::vector<std::shared_ptr<Page>> pages_;
    std::shared_ptr<Page> window_page_;  // a window's one page, null in serve mode
    LinkOpener links_;
    ToPages to_pages_{*this};
    RunWatch watch_{to_pages_};  // a reloaded page asks it where the run stands
    // Last: destroyed first, so a command still running answers into queues
    // that are still there.
    CommandTable table_;
};

/// Ends the process once a window is gone. A run still under way must not
/// leave npm or an installer orphaned to finish on its own: it is
/// interrupted through `events` (its child ended, its log closed) and the
/// program ends non-zero; otherwise with `status`. Nothing is destroyed:
/// command workers may still be answering.
[[noreturn]] void end_window_run(EventSink& events, int status) noexcept;

}  // namespace quill
