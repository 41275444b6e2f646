// Serve mode under pressure: out of descriptors, slow clients, more clients
// than it serves at once. Raw sockets stand for the misbehaving clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
};

struct Started {
    std::unique_ptr<PageServer> server;
    std::string address, base;
};

Started start(ServeOptions options = {}) {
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
    ServeOptions o;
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

// Past the connection limit a client gets 503 at once; once the others
// leave, it is served again.
TEST(PageServerPressure, ConnectionsOverTheLimitGet503) {
    ServeOptions o;
    o.max_connections = 3;
    Started s = start(o);
    ASSERT_TRUE(s.server);
    {
        std::vector<std::unique_ptr<Raw>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<Raw>());
            ASSERT_TRUE(held.back()->connect(s.server->port()));
        }
        // Each held connection has its thread once the server accepted it.
        EXPECT_TRUE(test::eventually([&] { return fetch(s.address).first == 503; }));
    }
    EXPECT_TRUE(test::eventually([&] { return fetch(s.address).first == 200; }));
}

}  // namespace
}  // namespace quill
