#pragma once
// Raw loopback TCP sockets for tests that need what the program's own
// listener does not offer: a chosen accept queue nobody takes from, a
// connect left pending, a port known to be free, a few bytes sent to a
// stand-in. One interface over both platforms' socket calls.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace quill::test {

/// A loopback port nothing listened on a moment ago, below the system's
/// range for outgoing connections. A port from that range (what binding to
/// port 0 gives) can be taken by a client that keeps connecting to it while
/// nothing listens yet: the connection meets itself and reads its own
/// request back, as a gateway start under test does with its readiness
/// checks.
std::uint16_t free_port();

/// Platform halves of free_port: whether a loopback listener could take
/// `port` now, and where the outgoing range begins.
bool port_bindable(std::uint16_t port);
std::uint16_t outgoing_ports_start();

class LoopbackSocket {
public:
    LoopbackSocket() = default;
    ~LoopbackSocket();  // closes the socket, ending its connection or listener
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    /// Listens on a free loopback port with an accept queue of `backlog`;
    /// nobody accepts. Returns the port, 0 when that failed.
    std::uint16_t listen(int backlog);

    /// Starts a non-blocking connect to 127.0.0.1:`port`. True when it ended
    /// one way or the other (established or refused) within `wait`; false
    /// while it still hangs. The connection stays with this socket.
    bool connect_settles(std::uint16_t port, std::chrono::milliseconds wait);

    /// Connects to 127.0.0.1:`port` and sends `bytes`; false when no
    /// connection was made.
    bool send_to(std::uint16_t port, std::string_view bytes);

private:
    // Keeps `handle`, closing the one held before (a socket is reused).
    void own(std::uintptr_t handle);

    static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};
    std::uintptr_t handle_ = kNone;  // a descriptor or a SOCKET
};

}  // namespace quill::test
