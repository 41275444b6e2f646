#pragma once
// The page bridge: one JSON protocol between the page and the back end,
// whatever carries it (GTK/WebKit messages, WebView2 web messages, serve
// mode's HTTP + Server-Sent Events).
//
//   page → back end  {"id": <number>, "cmd": "<name>", "args": {...}}
//   reply            {"id": n, "ok": true, "value": <json>}
//                    {"id": n, "ok": false, "value": "<error text>"}
//   event            {"event": "install_progress", "payload": {status, progress, detail, error, log}}
//
// Replies and events are JSON data only; a transport hands the text to the
// page as data (a string literal or a web message), never as script.
#include <functional>
#include <string>
#include <string_view>

#include "shell/commands.hpp"
#include "report/progress.hpp"

namespace quill {

/// The window operations the page may ask for. Implemented by each shell
/// (GTK, WebView2) and by serve mode, which only records them.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void minimize() noexcept = 0;
    virtual void close() noexcept = 0;
    virtual void start_drag() noexcept = 0;
    virtual void set_focus() noexcept = 0;
};

/// Routes the page's messages: window operations to the window,
/// `open_external` to the opener, everything else to the command table, and
/// every answer to one page through `Post`. It sends no events: whoever owns
/// the page (the window host, serve mode) sends those with event_message.
class PageBridge final {
public:
    /// Hands one JSON text to the page. Called from any thread (pool workers
    /// for replies, install threads for events); the shell marshals to its UI
    /// thread. Must not throw.
    using Post = std::function<void(std::string json_text)>;

    /// `table` (with the page commands registered) and `window` must outlive
    /// the bridge and every reply still in flight. `opener` serves
    /// `open_external`.
    PageBridge(CommandTable& table, WindowControl& window, UrlOpener opener, Post post);

    /// One message from the page. Commands of the table run on its pool and
    /// are answered when they finish; window operations and `open_external`
    /// run on the caller's thread and are answered at once. A message that is
    /// not a well-formed request is answered with an error (id null when it
    /// has no usable id) and nothing runs.
    void on_message(std::string_view json_text) noexcept;

private:
    CommandTable& table_;
    WindowControl& window_;
    UrlOpener opener_;
    Post post_;
};

/// The `install_progress` event message text for a payload, its keys in the
/// payload's own order.
std::string event_message(const InstallProgress& payload);

}  // namespace quill
