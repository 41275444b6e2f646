// Serve mode under pressure: out of descriptors, slow clients, more clients
// than it serves at once. Raw sockets stand for the misbehaving clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_http.hpp"
#include "shell/serve.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
using test::fetch;

Result<void> no_opener(std::string_view) { return {}; }

// A raw client socket, not yet connected.
struct Raw {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Raw() {
        if (fd >= 0) ::close(fd);
    }
    bool connect(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void send(std::string_view s) { [[maybe_unused]] auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    // True once the server has closed its side (reads give EOF or an error).
    bool closed_by_server(std::chrono::milliseconds wait) {
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
        return false;
    }
    // What the server sent until `needle` arrived (or `wait` passed, or it
    // closed), kept across calls in `seen`.
    std::string seen;
    bool read_until(std::string_view needle, std::chrono::milliseconds wait) {
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        const auto until = std::chrono::steady_clock::now() + wait;
        while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return seen.find(needle) != std::string::npos;
    }
};

struct Started {
    std::unique_ptr<PageServer> server;
    std::string address, base;
};

Started start(ServeOptions options = ServeOptions(Settings{})) {
    auto s = PageServer::start(options, no_opener);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    if (!s) return {};
    Started st{std::move(*s), "", ""};
    st.address = st.server->address();
    st.base = "http://127.0.0.1:" + std::to_string(st.server->port());
    return st;
}

// No descriptor left when connections arrive: accept fails with EMFILE.
// The server pauses and goes on once descriptors are free again.
TEST(PageServerPressure, OutOfDescriptorsThenServesAgain) {
    Started s = start();
    ASSERT_TRUE(s.server);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<std::unique_ptr<Raw>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Raw>());
    // The lowest free descriptor becomes the limit: nothing new can open.
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (auto& c : clients) EXPECT_TRUE(c->connect(s.server->port()));
    // The accept loop meets EMFILE for a while (the connections wait in
    // the queue); the pause bounds how often it tries.
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 50);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    clients.clear();
    EXPECT_TRUE(test::eventually([&] { return fetch(s.address).first == 200; }, 10s)) << "serving stopped";
}

// A client that trickles its request head, and one that sends nothing, are
// cut off at the head limit; a whole request on time is served.
TEST(PageServerPressure, SlowClientsAreClosedAtTheHeadLimit) {
    ServeOptions o(Settings{});
    o.head_limit = 300ms;
    Started s = start(o);
    ASSERT_TRUE(s.server);
    Raw silent, trickle;
    ASSERT_TRUE(silent.connect(s.server->port()));
    ASSERT_TRUE(trickle.connect(s.server->port()));
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        trickle.send(head.substr(i % head.size(), 1));
        closed = trickle.closed_by_server(100ms);
    }
    EXPECT_TRUE(closed) << "a client sending a byte every 100 ms was never cut off";
    EXPECT_TRUE(silent.closed_by_server(5s));
    EXPECT_EQ(fetch(s.address).first, 200);
}

// Past the connection limit: slots held by clients that never showed the
// token make room for a new client; slots held by the page's own event
// streams do not, and a new client gets 503 at once. An event stream the
// page dropped frees its slot at once.
TEST(PageServerPressure, SlotsAreKeptForClientsWithTheToken) {
    ServeOptions o(Settings{});
    o.max_connections = 3;
    Started s = start(o);
    ASSERT_TRUE(s.server);
    const std::string token = s.address.substr(s.address.find("token=") + 6);
    const std::string port = std::to_string(s.server->port());
    {
        std::vector<std::unique_ptr<Raw>> silent;
        for (int i = 0; i < 3; ++i) {
            silent.push_back(std::make_unique<Raw>());
            ASSERT_TRUE(silent.back()->connect(s.server->port()));
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(s.address).first, 200) << "silent clients starved the page";
    }
    std::vector<std::unique_ptr<Raw>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(std::make_unique<Raw>());
        ASSERT_TRUE(streams.back()->connect(s.server->port()));
        streams.back()->send("GET /events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
        ASSERT_TRUE(streams.back()->read_until("event: hello", 5s));
    }
    EXPECT_TRUE(test::eventually([&] { return fetch(s.address).first == 503; }));
    // Long before the stream's next keep-alive line (15 s).
    streams.clear();
    EXPECT_TRUE(test::eventually([&] { return fetch(s.address).first == 200; }, 5s));
}

// A request without the token is refused on its head: its body is never
// waited for. One with the token must send its body within the request's
// deadline.
TEST(PageServerPressure, BodyIsReadOnlyAfterTheChecksAndWithinTheDeadline) {
    ServeOptions o(Settings{});
    o.head_limit = 500ms;
    Started s = start(o);
    ASSERT_TRUE(s.server);
    const std::string token = s.address.substr(s.address.find("token=") + 6);
    const std::string port = std::to_string(s.server->port());
    const std::string head = "POST /bridge HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" +
                             port + "\r\nContent-Length: 100000\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"no token", head + "\r\n", "HTTP/1.1 403"},
        {"the token, but the body never comes", head + "X-Quillomar-Token: " + token + "\r\n\r\n{", "HTTP/1.1 408"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raw client;
        ASSERT_TRUE(client.connect(s.server->port()));
        client.send(c.request);
        EXPECT_TRUE(client.read_until("\r\n\r\n", 5s));
        EXPECT_EQ(client.seen.rfind(c.status, 0), 0u) << client.seen;
        EXPECT_TRUE(client.closed_by_server(5s));
    }
}

// Hundreds of slow clients without the token (each trickling a head) while
// the page goes on asking: it is still answered.
TEST(PageServerPressure, PageIsAnsweredUnderManySlowClients) {
    Started s = start();
    ASSERT_TRUE(s.server);
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 1024) GTEST_SKIP() << "too few descriptors for 300 clients";
    std::atomic<bool> done{false};
    std::vector<std::thread> slow;
    for (int t = 0; t < 4; ++t) {
        slow.emplace_back([&] {
            std::vector<std::unique_ptr<Raw>> clients;
            for (int i = 0; i < 75; ++i) {
                clients.push_back(std::make_unique<Raw>());
                if (!clients.back()->connect(s.server->port())) clients.pop_back();
            }
            const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (std::size_t i = 0; !done; ++i) {
                for (auto& c : clients) c->send(head.substr(i % head.size(), 1));
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    std::this_thread::sleep_for(500ms);
    int answered = 0;
    const int asked = 40;
    for (int i = 0; i < asked; ++i)
        if (fetch(s.address).first == 200) ++answered;
    done = true;
    for (auto& t : slow) t.join();
    EXPECT_GE(answered * 100, asked * 95) << answered << " of " << asked;
}

// What a program adds to the server (the browser tests' scripted back end)
// sits behind the checks of every route: an added POST route runs only for a
// POST with the token from the server's own origin, an added command takes
// the place of the page's own, and a route that asks for it ends an open
// stream while the server serves on.
TEST(PageServerAdditions, AddedRoutesAndCommandsPassTheSameChecks) {
    std::atomic<int> pokes{0};
    ServeAdditions additions;
    additions.post_routes = {{"/poke",
                              [&] {
                                  ++pokes;
                                  return AfterRoute::Nothing;
                              }},
                             {"/drop", [] { return AfterRoute::EndEventStreams; }}};
    additions.commands = [](CommandTable& table, EventSink&) {
        table.add("check_kestrune_status", {}, [](const nlohmann::json&) {
            return CommandReply("replaced");
        });
    };
    auto started = PageServer::start(ServeOptions(Settings{}), no_opener, std::move(additions));
    ASSERT_TRUE(started) << started.error();
    PageServer& server = **started;
    const std::string address = server.address();
    const std::string token = address.substr(address.find("token=") + 6);
    const std::string port = std::to_string(server.port());
    const auto request = [&](const std::string& line, const std::string& origin, const std::string& extra = "") {
        return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" +
               (origin.empty() ? "" : "Origin: " + origin + "\r\n") + extra +
               "Content-Length: 0\r\nConnection: close\r\n\r\n";
    };
    const std::string own = "http://127.0.0.1:" + port;
    struct Case {
        const char* name;
        std::string request;
        const char* status;
        int pokes;
    } cases[] = {
        {"no token", request("POST /poke", own), "403", 0},
        {"another origin", request("POST /poke?token=" + token, "http://127.0.0.1:1"), "403", 0},
        {"GET", request("GET /poke?token=" + token, ""), "405", 0},
        {"POST with the token", request("POST /poke?token=" + token, own), "204", 1},
        {"POST with the token header", request("POST /poke", own, "X-Quillomar-Token: " + token + "\r\n"), "204", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raw client;
        ASSERT_TRUE(client.connect(server.port()));
        client.send(c.request);
        EXPECT_TRUE(client.read_until("\r\n\r\n", 5s));
        EXPECT_EQ(client.seen.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << client.seen;
        EXPECT_EQ(pokes.load(), c.pokes);
    }

    Raw events;
    ASSERT_TRUE(events.connect(server.port()));
    events.send("GET /events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
    ASSERT_TRUE(events.read_until("\"}\n\n", 5s)) << events.seen;
    const auto at = events.seen.find("{\"client\":\"") + 11;
    const std::string client_id = events.seen.substr(at, events.seen.find('"', at) - at);
    Raw bridge;
    ASSERT_TRUE(bridge.connect(server.port()));
    const std::string body = R"({"id":7,"cmd":"check_kestrune_status","args":{}})";
    bridge.send("POST /bridge?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: " + own +
                "\r\nX-Quillomar-Client: " + client_id + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_TRUE(events.read_until(R"("value":"replaced")", 5s)) << events.seen;

    Raw drop;
    ASSERT_TRUE(drop.connect(server.port()));
    drop.send(request("POST /drop?token=" + token, own));
    EXPECT_TRUE(drop.read_until("\r\n\r\n", 5s));
    EXPECT_EQ(drop.seen.rfind("HTTP/1.1 204", 0), 0u) << drop.seen;
    EXPECT_TRUE(events.closed_by_server(5s));
    EXPECT_EQ(fetch(address).first, 200);
}

}  // namespace
}  // namespace quill
