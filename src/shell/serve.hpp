#pragma once
// Serve mode (`quillomar serve`): the page and its bridge over loopback HTTP,
// for development and for the browser tests. Not for users.
//
// Security: it listens on 127.0.0.1 only, and every request must carry the
// token made at start: `?token=` in the address printed at start (the first
// page load), after which the page's requests carry it in the cookie
// `quillomar_token_{port}` that this first answer sets (HttpOnly,
// SameSite=Strict), or in an `X-Quillomar-Token` header. The Host header must
// name 127.0.0.1 or localhost with the server's port (no DNS rebinding); an
// Origin header, when sent (and it always is on a POST), must be this
// server's own origin, and a Sec-Fetch-Site other than same-origin or none is
// refused. Nothing is answered with CORS headers. A refused request gets 403
// and runs nothing.
//
// Routes (all behind the checks above):
//   GET  /, /index.html, /assets/…   the embedded page files
//   GET  /events                     Server-Sent Events: first an `hello`
//                                    event {"client": id} (with retry: 500),
//                                    then every bridge
//                                    reply for that client and every event
//   POST /bridge                     one bridge message as the body, with
//                                    header X-Quillomar-Client: id; 204
//   POST (each path of ServeAdditions::post_routes)
//                                    runs its handler; 204
//   GET  (each path of ServeAdditions::get_routes)
//                                    its handler's JSON text; 200
// Each event stream is a page of one WindowHost, as a window is. There is no
// window: the window operations the page asks for are printed
// ("[window] minimize"). The program `quillomar serve` adds nothing;
// ServeAdditions lets a program built on this server (the browser tests'
// scripted back end) put its own commands and routes behind the same checks.
#include <cstdint>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/settings.hpp"
#include "shell/commands.hpp"
#include "shell/window_host.hpp"

namespace quill {

struct ServeOptions {
    /// `settings`: what the commands run with (the mirror, the port of the
    /// gateway, …); the entry point reads them once. Required, so that no
    /// caller talks to the production mirror by leaving them out.
    explicit ServeOptions(Settings settings_) : settings(std::move(settings_)) {}

    Settings settings;
    std::uint16_t port = 0;  // 0: any free port
    /// A connection that has not sent a whole request, head and body, this
    /// long after it was accepted (or after the first byte of a later
    /// request) is closed: slow clients must not hold a thread each. The
    /// checks (token, Host, Origin) are made on the head, before any body is
    /// read.
    std::chrono::milliseconds head_limit{10000};
    /// Connections served at once. When all are taken, a new one takes the
    /// slot of the oldest connection that has not yet shown the token (that
    /// one is closed); when every slot is held by a client with the token,
    /// the new one is answered 503 and closed. An event stream whose page
    /// left frees its slot within a fraction of a second.
    std::size_t max_connections = 64;
};

/// What an added POST route asks of the server once its handler returned.
enum class AfterRoute {
    Nothing,
    /// Every open /events stream ends now, as a lost connection would; the
    /// pages reconnect on their own (the stream's retry: 500) and ask where
    /// the run stands. Runs and their events go on.
    EndEventStreams,
};

/// What a program built on the server puts into it besides the page's own
/// commands. Empty in `quillomar serve`.
struct ServeAdditions {
    /// Called once, after the page's commands are registered and before the
    /// first request is read; may add commands or replace them. `events` is
    /// the server's event sink and outlives the table.
    CommandAdditions commands;
    /// Told the name of each window operation the page asks for
    /// ("minimize", "close", "start_drag", "set_focus"), once it is printed.
    /// Called on the thread that read the page's message.
    std::function<void(std::string_view name)> window_operation;
    /// POST routes (exact paths) answered 204 once their handler returned;
    /// another method gets 405. Behind the same checks as every route.
    std::vector<std::pair<std::string, std::function<AfterRoute()>>> post_routes;
    /// GET routes (exact paths) answered 200 with the JSON text their
    /// handler returns; another method gets 405. Behind the same checks.
    std::vector<std::pair<std::string, std::function<std::string()>>> get_routes;
};

class PageServer {
public:
    struct Impl;
    /// Starts listening and serving on its own threads. `opener` serves
    /// `open_manual` and the page's outside links. A command added through
    /// `additions` that waits must be released by its owner before the
    /// server is destroyed, which waits for running commands.
    static Result<std::unique_ptr<PageServer>> start(const ServeOptions& options, UrlOpener opener,
                                                     ServeAdditions additions = {}) noexcept;
    /// Stops accepting, closes every connection and joins its threads.
    ~PageServer();

    std::uint16_t port() const noexcept;
    /// "http://127.0.0.1:{port}/?token={token}"
    std::string address() const;
    /// Blocks the calling thread until the server stops (never, unless the
    /// listener fails): serve mode's main thread waits here.
    void wait() noexcept;

private:
    explicit PageServer(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quill
