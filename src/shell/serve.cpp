#include "shell/serve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "platform/random.hpp"
#include "platform/tcp_server.hpp"
#include "report/secrets.hpp"
#include "shell/bridge.hpp"
#include "shell/http_message.hpp"
#include "shell/page_assets.hpp"
#include "shell/window_host.hpp"

namespace quill {

namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr auto kIdleLimit = 30s;       // a kept-alive connection with no request
constexpr auto kEventKeepAlive = 15s;  // comment line that finds departed listeners
constexpr auto kPeerCheck = 200ms;     // how soon a listener that left frees its slot

// Every answer says the same about caching and sniffing; none carries CORS.
// Nothing is kept, page files included (unlike in the window's web view):
// the page is fetched with the access token in its address and answered
// with it in a cookie, and a browser's cache would keep both on disk.
Headers base_headers() {
    return {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}};
}

std::string plain(std::string_view status, std::string_view text, bool close = false) {
    Headers h = base_headers();
    h.emplace_back("Content-Type", "text/plain; charset=utf-8");
    if (close) h.emplace_back("Connection", "close");
    return http_response(status, h, text);
}

}  // namespace

// Named, not anonymous: Impl holds these, and a build that joins several
// sources into one unit would otherwise see a class with external linkage
// holding members of internal linkage.
namespace serve_detail {

// There is no window: the operations the page asks for are printed, and
// told to a program built on the server that wants to know.
struct NoWindow final : WindowControl {
    std::function<void(std::string_view)> told;

    void record(const char* op) noexcept {
        try {
            std::printf("[window] %s\n", op);
            std::fflush(stdout);
            if (told) told(op);
        } catch (...) {
        }
    }
    void minimize() noexcept override { record("minimize"); }
    void close() noexcept override { record("close"); }
    void start_drag() noexcept override { record("start_drag"); }
    void set_focus() noexcept override { record("set_focus"); }
};

// One listener of /events, a page of the host: its stream thread is woken
// when texts wait for it, and writes what the host hands it.
struct Client final : WindowBackEnd {
    explicit Client(WindowControl& w) noexcept : window(w) {}

    std::string id;
    WindowControl& window;
    std::shared_ptr<WindowHost::Page> page;
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    bool dropped = false;  // a route ended the streams: as a lost connection would
    std::deque<std::string> delivered;  // the stream thread's own, between drain and write

    void wake_ui() noexcept override {
        {
            std::lock_guard lock(m);
            woken = true;
        }
        cv.notify_all();
    }
    void deliver_to_page(const std::string& text) noexcept override {
        try {
            delivered.push_back(text);
        } catch (...) {
        }
    }
    void minimize() noexcept override { window.minimize(); }
    void close() noexcept override { window.close(); }
    void start_drag() noexcept override { window.start_drag(); }
    void set_focus() noexcept override { window.set_focus(); }
};

struct Connection {
    std::shared_ptr<TcpStream> stream;
    std::thread thread;
    std::atomic<bool> finished{false};
    // Set once a request head on it passed the checks (the token among
    // them): such a connection keeps its slot; one that has not may be
    // closed to make room (the accept loop, under conns_m).
    std::atomic<bool> proven{false};
    bool evicted = false;
};

}  // namespace serve_detail

using serve_detail::Client;
using serve_detail::Connection;
using serve_detail::NoWindow;

struct PageServer::Impl final {
    std::unique_ptr<TcpListener> listener;
    std::string token;
    std::vector<std::pair<std::string, std::function<AfterRoute()>>> post_routes;
    std::vector<std::pair<std::string, std::function<std::string()>>> get_routes;
    std::atomic<bool> stopping{false};
    NoWindow window;

    std::mutex clients_m;
    std::map<std::string, std::shared_ptr<Client>> clients;

    std::mutex conns_m;
    std::list<Connection> conns;
    std::thread accept_thread;
    std::chrono::milliseconds head_limit{10000};
    std::size_t max_connections = 64;
    // Wakes the accept loop's pause when the server stops.
    std::mutex pause_m;
    std::condition_variable pause_cv;

    // The page host: the command table, the run watch, and each listener
    // as one of its pages. Last member: destroyed first, so commands still
    // running drain while everything they touch is alive.
    std::unique_ptr<WindowHost> page_host;

    std::string origin(std::string_view host) const { return fmt::format("http://{}:{}", host, listener->port()); }

    // The checks every request passes before anything else happens.
    bool allowed(const HttpRequest& req, bool* token_from_query) const {
        const auto host = req.header("host");
        const std::string port = std::to_string(listener->port());
        if (!host) return false;
        const std::string h = to_lower_ascii(*host);
        if (h != "127.0.0.1:" + port && h != "localhost:" + port) return false;
        if (req.header_count("origin") > 1) return false;
        if (const auto o = req.header("origin")) {
            if (*o != origin("127.0.0.1") && *o != origin("localhost")) return false;
        } else if (req.method != "GET" && req.method != "HEAD") {
            return false;
        }
        if (const auto site = req.header("sec-fetch-site"); site && *site != "same-origin" && *site != "none")
            return false;
        *token_from_query = false;
        if (const auto q = query_value(req.query, "token"); q && secrets_equal(*q, token)) {
            *token_from_query = true;
            return true;
        }
        if (const auto t = req.header("x-quillomar-token"); t && secrets_equal(*t, token)) return true;
        if (const auto c = req.header("cookie")) {
            const auto v = cookie_value(*c, cookie_name());
            if (v && secrets_equal(*v, token)) return true;
        }
        return false;
    }

    std::string cookie_name() const { return fmt::format("quillomar_token_{}", listener->port()); }

    std::string serve_asset(const HttpRequest& req, bool set_cookie) const {
        const PageAsset* a = find_page_asset(req.path);
        if (!a) return plain("404 Not Found", "not found");
        Headers h = base_headers();
        h.emplace_back("Content-Type", std::string(a->mime));
        if (set_cookie)
            h.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name(), token));
        std::string response = http_response("200 OK", h, a->bytes);
        // HEAD: the same head, Content-Length included, without the body.
        if (req.method == "HEAD") response.resize(response.size() - a->bytes.size());
        return response;
    }

    std::string bridge_message(const HttpRequest& req) {
        const auto id = req.header("x-quillomar-client");
        std::shared_ptr<Client> client;
        if (id) {
            std::lock_guard lock(clients_m);
            if (const auto it = clients.find(*id); it != clients.end()) client = it->second;
        }
        if (!client) return plain("409 Conflict", "no event stream for this client");
        page_host->on_page_message(*client->page, req.body);
        return http_response("204 No Content", base_headers(), "");
    }

    std::string json_answer(const std::string& body) const {
        Headers h = base_headers();
        h.emplace_back("Content-Type", "application/json");
        return http_response("200 OK", h, body);
    }

    // Answers one request that passed the checks; false when it took the
    // connection over (events).
    bool route(TcpStream& stream, const HttpRequest& req, bool token_from_query, std::string* reply) {
        const bool get = req.method == "GET" || req.method == "HEAD";
        if (req.path == "/events" && get) {
            stream_events(stream);
            return false;
        }
        if (req.path == "/bridge") {
            *reply = req.method == "POST" ? bridge_message(req) : plain("405 Method Not Allowed", "POST only");
        } else if (const auto added = find_route(post_routes, req.path)) {
            if (req.method == "POST" && (*added)() == AfterRoute::EndEventStreams) end_event_streams();
            *reply = req.method == "POST" ? http_response("204 No Content", base_headers(), "")
                                          : plain("405 Method Not Allowed", "POST only");
        } else if (const auto read = find_route(get_routes, req.path)) {
            *reply = get ? json_answer((*read)()) : plain("405 Method Not Allowed", "GET only");
        } else if (get) {
            *reply = serve_asset(req, token_from_query);
        } else {
            *reply = plain("405 Method Not Allowed", "method not allowed");
        }
        return true;
    }

    template <class Handler>
    static const Handler* find_route(const std::vector<std::pair<std::string, Handler>>& routes,
                                     const std::string& path) {
        for (const auto& [p, handler] : routes)
            if (p == path) return &handler;
        return nullptr;
    }

    void end_event_streams() {
        std::lock_guard lock(clients_m);
        for (auto& [id, c] : clients) {
            {
                std::lock_guard client_lock(c->m);
                c->dropped = true;
            }
            c->cv.notify_all();
        }
    }

    void stream_events(TcpStream& stream) {
        auto id = random_hex(8);
        if (!id) return;
        auto client = std::make_shared<Client>(window);
        client->id = *id;
        Headers h = base_headers();
        h.emplace_back("Content-Type", "text/event-stream; charset=utf-8");
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (const auto& [k, v] : h) head += k + ": " + v + "\r\n";
        head += "\r\n";
        // retry: a page whose stream is lost comes back within half a second
        // (browsers wait seconds by default), and asks where the run stands.
        head += fmt::format("retry: 500\nevent: hello\ndata: {{\"client\":\"{}\"}}\n\n", client->id);
        // Registered before the page can know its id: a page posts to
        // /bridge as soon as it reads the hello, and must not meet a 409.
        // Attached first: from then on it is sent every event.
        client->page = page_host->attach(*client);
        {
            std::lock_guard lock(clients_m);
            clients[client->id] = client;
        }
        const auto forget = [&] {
            {
                std::lock_guard lock(clients_m);
                clients.erase(client->id);
            }
            page_host->page_gone(*client->page);
        };
        if (!stream.write_all(head)) {
            forget();
            return;
        }
        auto keep_alive_due = Clock::now() + kEventKeepAlive;
        for (;;) {
            std::deque<std::string> batch;
            {
                std::unique_lock lock(client->m);
                client->cv.wait_for(lock, kPeerCheck,
                                    [&] { return client->woken || stopping.load() || client->dropped; });
                if (stopping || client->dropped) break;
                client->woken = false;
            }
            // Outside the client's lock: the host wakes it with the page's
            // queue locked.
            page_host->drain_outbox(*client->page);
            batch.swap(client->delivered);
            // A page that went away (reloaded, closed) frees its slot now,
            // not at the next write: the listener sends nothing, so a read
            // that ends or fails says it has gone.
            if (batch.empty()) {
                char scratch[256];
                const auto r = stream.read_some(scratch, sizeof scratch, 0ms);
                if (!r || (*r && **r == 0)) break;
                if (Clock::now() < keep_alive_due) continue;
            }
            keep_alive_due = Clock::now() + kEventKeepAlive;
            std::string out;
            // Bridge texts are single-line JSON (line feeds inside strings are
            // escaped), so one data line carries one message.
            for (const auto& text : batch) out += "data: " + text + "\n\n";
            if (out.empty()) out = ": keep-alive\n\n";
            if (!stream.write_all(out)) break;
        }
        forget();
    }

    using Clock = std::chrono::steady_clock;

    // Reads more of the request into `buf`: false when the peer closed, an
    // error happened, the connection idled past the limit or `deadline`
    // passed, or the server stops. Waits in short slices so that a stop is
    // seen quickly.
    bool read_more(TcpStream& stream, std::string& buf, Clock::time_point deadline = Clock::time_point::max()) {
        char chunk[8192];
        const auto give_up = std::min(Clock::now() + kIdleLimit, deadline);
        while (!stopping && Clock::now() < give_up) {
            auto n = stream.read_some(chunk, sizeof chunk, 200ms);
            if (!n || (*n && **n == 0)) return false;
            if (!*n) continue;
            buf.append(chunk, **n);
            return true;
        }
        return false;
    }

    void serve_connection(Connection& conn) {
        TcpStream& stream = *conn.stream;
        std::string buf;
        // The first head is due from the accept; a later one from its first
        // byte, so that a kept-alive connection may idle between requests
        // but no client trickles a head in byte by byte for ever.
        auto head_due = Clock::now() + head_limit;
        while (!stopping) {
            std::size_t head_end;
            while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
                if (buf.size() > kMaxHead) {
                    (void)stream.write_all(plain("431 Request Header Fields Too Large", "header too large", true));
                    return;
                }
                if (!buf.empty() && head_due == Clock::time_point::max()) head_due = Clock::now() + head_limit;
                if (Clock::now() >= head_due) {
                    (void)stream.write_all(plain("408 Request Timeout", "request head too slow", true));
                    return;
                }
                if (!read_more(stream, buf, head_due)) return;
            }
            // The whole request, body included, is due when its head was.
            const auto request_due = head_due;
            head_due = Clock::time_point::max();
            auto parsed = parse_request_head(std::string_view(buf).substr(0, head_end));
            if (!parsed) {
                (void)stream.write_all(plain("400 Bad Request", parsed.error(), true));
                return;
            }
            HttpRequest req = std::move(*parsed);
            buf.erase(0, head_end + 4);
            // Checked on the head, before any body is read: a client without
            // the token costs nothing more than its head.
            bool token_from_query = false;
            if (!allowed(req, &token_from_query)) {
                (void)stream.write_all(plain("403 Forbidden", "forbidden", true));
                return;
            }
            conn.proven = true;
            // Request smuggling needs a second length; serve mode has no use
            // for chunked bodies and refuses them.
            if (req.header_count("transfer-encoding") > 0 || req.header_count("content-length") > 1) {
                (void)stream.write_all(plain("400 Bad Request", "unsupported body framing", true));
                return;
            }
            std::size_t length = 0;
            if (const auto cl = req.header("content-length")) {
                if (cl->empty() || cl->size() > 9 || cl->find_first_not_of("0123456789") != std::string::npos) {
                    (void)stream.write_all(plain("400 Bad Request", "bad content length", true));
                    return;
                }
                length = std::stoul(*cl);
            }
            if (length > kMaxBody) {
                (void)stream.write_all(plain("413 Content Too Large", "body too large", true));
                return;
            }
            while (buf.size() < length) {
                if (read_more(stream, buf, request_due)) continue;
                if (Clock::now() >= request_due)
                    (void)stream.write_all(plain("408 Request Timeout", "request body too slow", true));
                return;
            }
            req.body = buf.substr(0, length);
            buf.erase(0, length);
            std::string reply;
            if (!route(stream, req, token_from_query, &reply)) return;
            if (!stream.write_all(reply)) return;
            if (reply.find("\r\nConnection: close\r\n") != std::string::npos) return;
            if (const auto c = req.header("connection"); c && to_lower_ascii(*c) == "close") return;
        }
    }

    void accept_loop() {
        bool failing = false;
        while (!stopping) {
            auto next = listener->accept(200ms);
            reap(false);
            if (!next) {
                // Out of descriptors (EMFILE) or another passing shortage:
                // the queued connection stays queued. Said once per spell,
                // then the loop pauses and tries again, since connections
                // that end free what the next accept needs.
                if (!failing) std::fprintf(stderr, "serve: %s（稍后重试）\n", next.error().c_str());
                failing = true;
                std::unique_lock lock(pause_m);
                pause_cv.wait_for(lock, 100ms, [&] { return stopping.load(); });
                continue;
            }
            failing = false;
            if (!*next) continue;
            std::lock_guard lock(conns_m);
            if (live_connections() >= max_connections && !evict_oldest_unproven()) {
                // One thread per connection: past the limit, with every slot
                // held by a client that showed the token, a client is told
                // to come back instead of taking one more. The answer fits
                // the socket's buffer, so the write does not wait.
                (void)(*next)->write_all(plain("503 Service Unavailable", "too many connections", true));
                continue;
            }
            auto& c = conns.emplace_back();
            c.stream = std::shared_ptr<TcpStream>(std::move(*next));
            c.thread = std::thread([this, &c] {
                serve_connection(c);
                c.stream->shutdown();
                c.finished = true;
            });
        }
    }

    // Connections that hold a slot: not ended, not being closed. Under conns_m.
    std::size_t live_connections() const {
        std::size_t n = 0;
        for (const auto& c : conns)
            if (!c.finished && !c.evicted) ++n;
        return n;
    }

    // Slow or silent clients that never showed the token must not starve the
    // page: the one waiting longest for its first head is closed to make
    // room. False when every slot is held by a client with the token.
    // Under conns_m.
    bool evict_oldest_unproven() {
        for (auto& c : conns) {
            if (c.finished || c.evicted || c.proven) continue;
            c.evicted = true;
            c.stream->shutdown();
            return true;
        }
        return false;
    }

    // Joins finished connection threads (all of them when `all`).
    void reap(bool all) {
        std::list<Connection> done;
        {
            std::lock_guard lock(conns_m);
            for (auto it = conns.begin(); it != conns.end();) {
                auto next = std::next(it);
                if (all || it->finished) done.splice(done.end(), conns, it);
                it = next;
            }
        }
        for (auto& c : done) c.thread.join();
    }

    void stop() {
        {
            std::lock_guard lock(pause_m);
            stopping = true;
        }
        pause_cv.notify_all();
        if (accept_thread.joinable()) accept_thread.join();
        {
            std::lock_guard lock(conns_m);
            for (auto& c : conns) c.stream->shutdown();
        }
        {
            std::lock_guard lock(clients_m);
            for (auto& [id, c] : clients) c->cv.notify_all();
        }
        reap(true);
    }
};

PageServer::PageServer(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

PageServer::~PageServer() {
    impl_->stop();
    // Commands still queued or running finish before the table goes.
    impl_->page_host.reset();
}

Result<std::unique_ptr<PageServer>> PageServer::start(const ServeOptions& options, UrlOpener opener,
                                                       ServeAdditions additions) noexcept {
    return guarded([&]() -> Result<std::unique_ptr<PageServer>> {
        auto impl = std::make_unique<Impl>();
        auto token = random_hex(16);
        if (!token) return make_error(token.error());
        impl->token = *token;
        register_secret(impl->token);
        auto listener = TcpListener::listen_loopback(options.port);
        if (!listener) return make_error(fmt::format("无法监听 127.0.0.1:{}: {}", options.port, listener.error()));
        impl->listener = std::move(*listener);
        impl->head_limit = options.head_limit;
        impl->max_connections = options.max_connections;
        impl->post_routes = std::move(additions.post_routes);
        impl->get_routes = std::move(additions.get_routes);
        impl->window.told = std::move(additions.window_operation);
        impl->page_host = std::make_unique<WindowHost>(options.settings, opener, opener, additions.commands);
        // The server owns its internals before the accept thread starts, so
        // that whatever happens after the start, its destructor stops that
        // thread instead of a joinable thread being destroyed.
        std::unique_ptr<PageServer> server(new PageServer(std::move(impl)));
        auto* raw = server->impl_.get();
        raw->accept_thread = std::thread([raw] { raw->accept_loop(); });
        return server;
    });
}

std::uint16_t PageServer::port() const noexcept { return impl_->listener->port(); }

std::string PageServer::address() const { return fmt::format("http://127.0.0.1:{}/?token={}", port(), impl_->token); }

void PageServer::wait() noexcept {
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
}

}  // namespace quill
