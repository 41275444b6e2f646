// The loopback port probe against real Winsock sockets: a listener, a
// closed port, and a listener whose queue is full, where a connect neither
// succeeds nor fails and only the probe's own time-out ends the wait.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/tcp_probe.hpp"

namespace quill {
namespace {

struct Winsock {
    Winsock() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~Winsock() { WSACleanup(); }
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

struct Sock {
    SOCKET s = INVALID_SOCKET;
    ~Sock() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

std::uint16_t listen_on(Sock& l, int backlog) {
    l.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = loopback(0);
    EXPECT_EQ(bind(l.s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(l.s, backlog), 0);
    int len = sizeof a;
    getsockname(l.s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

bool connect_completes(Sock& c, std::uint16_t port, int wait_ms) {
    c.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nb = 1;
    ioctlsocket(c.s, FIONBIO, &nb);
    sockaddr_in a = loopback(port);
    if (connect(c.s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    fd_set w;
    FD_ZERO(&w);
    FD_SET(c.s, &w);
    timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
    return select(0, nullptr, &w, nullptr, &tv) == 1;
}

TEST(TcpProbeWin32, ListenerYesClosedPortNo) {
    Winsock ws;
    std::uint16_t port;
    {
        Sock l;
        port = listen_on(l, 16);
        EXPECT_TRUE(probe_tcp_port(port));
        EXPECT_TRUE(probe_tcp_port(port));
    }
    EXPECT_FALSE(probe_tcp_port(port));
}

TEST(TcpProbeWin32, TimeOutEndsAConnectThatHangs) {
    Winsock ws;
    Sock l;
    const std::uint16_t port = listen_on(l, 0);
    Sock first, second;
    ASSERT_TRUE(connect_completes(first, port, 1000));
    if (connect_completes(second, port, 1500)) GTEST_SKIP() << "a full queue does not leave connects hanging here";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_tcp_port(port, std::chrono::seconds(1)));
    const auto took = std::chrono::steady_clock::now() - start;
    // Not a speed figure: a blocking connect would wait for the SYN retries
    // (about 21 seconds on Windows, two minutes on the Linux under Wine).
    EXPECT_LT(took, std::chrono::seconds(15)) << "the probe waited for the system, not for its time-out";
}

}  // namespace
}  // namespace quill
