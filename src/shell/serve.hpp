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
//   GET  /window-ops                 the window operations asked for so far
//                                    (a JSON list), for tests
//   POST /script/continue            test-only, with --script: lets a paused
//                                    scripted run go on
//   POST /script/drop-events         test-only, with --script: ends every
//                                    open /events stream (a lost connection)
#include <cstdint>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/settings.hpp"
#include "shell/commands.hpp"

namespace quill {

struct ServeOptions {
    std::uint16_t port = 0;  // 0: any free port
    /// Test-only: replay this script instead of the real status and install
    /// commands (see serve_script.hpp).
    std::filesystem::path script;
    /// What the commands run with; the entry point reads them once.
    Settings settings = default_settings();
    /// A connection that has not sent a whole request head this long after
    /// it was accepted (or after the first byte of a later request) is
    /// closed: slow clients must not hold a thread each.
    std::chrono::milliseconds head_limit{10000};
    /// Connections served at once; one more is answered 503 and closed.
    std::size_t max_connections = 64;
};

class PageServer {
public:
    struct Impl;
    /// Starts listening and serving on its own threads. `opener` serves
    /// `open_manual` and the page's outside links.
    static Result<std::unique_ptr<PageServer>> start(const ServeOptions& options, UrlOpener opener) noexcept;
    /// Stops accepting, closes every connection and joins its threads.
    ~PageServer();

    std::uint16_t port() const noexcept;
    /// "http://127.0.0.1:{port}/?token={token}"
    std::string address() const;
    /// Window operations recorded so far ("minimize", "close", "start_drag",
    /// "set_focus"), oldest first.
    std::vector<std::string> window_operations() const;
    /// Blocks the calling thread until the server stops (never, unless the
    /// listener fails): serve mode's main thread waits here.
    void wait() noexcept;

private:
    explicit PageServer(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quill
