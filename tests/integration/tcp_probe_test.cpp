// The loopback port probe against real sockets: a listener, a closed port,
// and a listener whose queue is full, where a connect neither succeeds nor
// fails and only the probe's own time-out ends the wait.
#include <gtest/gtest.h>

#include "platform/tcp_probe.hpp"
#include "support/loopback_socket.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
using test::LoopbackSocket;

TEST(TcpProbe, ListenerYesClosedPortNo) {
    std::uint16_t port;
    {
        LoopbackSocket listener;
        port = listener.listen(16);
        ASSERT_NE(port, 0);
        EXPECT_TRUE(probe_tcp_port(port));
        EXPECT_TRUE(probe_tcp_port(port)) << "the probe's connection was closed, the next one fits too";
    }
    EXPECT_FALSE(probe_tcp_port(port));
}

TEST(TcpProbe, TimeOutEndsAConnectThatHangs) {
    LoopbackSocket listener;
    const std::uint16_t port = listener.listen(0);
    ASSERT_NE(port, 0);
    // Fill the queue (nobody accepts), then check that a further connect
    // really hangs: the kernel drops its SYNs and keeps retrying them.
    LoopbackSocket first, second;
    ASSERT_TRUE(first.connect_settles(port, 1000ms));
    if (second.connect_settles(port, 1500ms)) GTEST_SKIP() << "a full queue does not leave connects hanging here";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_tcp_port(port, 1s));
    const auto took = std::chrono::steady_clock::now() - start;
    // Not a speed figure: without its own time-out the probe would wait for
    // the system's SYN retries (about 21 seconds on Windows, two minutes on
    // Linux, also under Wine).
    EXPECT_LT(took, 15s) << "the probe waited for the system, not for its time-out";
}

}  // namespace
}  // namespace quill
