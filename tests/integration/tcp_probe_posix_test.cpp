// The loopback port probe against real sockets: a listener, a closed port,
// and a listener whose queue is full, where a connect neither succeeds nor
// fails and only the probe's own time-out ends the wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/tcp_probe.hpp"

namespace quill {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A listener on a free loopback port with an accept queue of `backlog`.
std::uint16_t listen_on(Fd& s, int backlog) {
    s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s.fd, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Starts a non-blocking connect; true when it completed within `wait_ms`.
bool connect_completes(Fd& c, std::uint16_t port, int wait_ms) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback(port);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    pollfd p{c.fd, POLLOUT, 0};
    return ::poll(&p, 1, wait_ms) == 1;
}

TEST(TcpProbe, ListenerYesClosedPortNo) {
    std::uint16_t port;
    {
        Fd s;
        port = listen_on(s, 16);
        EXPECT_TRUE(probe_tcp_port(port));
        EXPECT_TRUE(probe_tcp_port(port)) << "the probe's connection was closed, the next one fits too";
    }
    EXPECT_FALSE(probe_tcp_port(port));
}

TEST(TcpProbe, TimeOutEndsAConnectThatHangs) {
    Fd s;
    const std::uint16_t port = listen_on(s, 0);
    // Fill the queue (nobody accepts), then check that a further connect
    // really hangs: the kernel drops its SYNs and keeps retrying them.
    Fd first, second;
    ASSERT_TRUE(connect_completes(first, port, 1000));
    if (connect_completes(second, port, 1500)) GTEST_SKIP() << "this kernel does not leave a full queue's connects hanging";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_tcp_port(port, std::chrono::seconds(1)));
    const auto took = std::chrono::steady_clock::now() - start;
    // Not a speed figure: without its own time-out the probe would wait for
    // the kernel's SYN retries, about two minutes.
    EXPECT_LT(took, std::chrono::seconds(20)) << "the probe waited for the kernel, not for its time-out";
}

}  // namespace
}  // namespace quill
