#pragma once
// Raw loopback TCP sockets for tests that need what the program's own
// listener does not offer: a chosen accept queue nobody takes from, a
// connect left pending, a port known to be free, a few bytes sent to a
// stand-in. One interface over both platforms' socket calls.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace quill::test {

/// A loopback port nothing listened on a moment ago (bound by the system's
/// choice, read back, closed again).
std::uint16_t free_port();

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
