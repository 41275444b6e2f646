/*
 * Implements the same loopback socket calls over Winsock. Sockets come from open_socket, which
 * asks winsock_ready first, and the three members pass theirs to own before doing anything that
 * can fail, so the destructor or the next call closes it. port_bindable keeps nothing: it closes
 * its trial socket before answering, which frees the port for the caller.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/winsock_win32.hpp"
#include "support/loopback_socket.hpp"

namespace quill::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

SOCKET open_socket() {
    // Both kinds of failure reach the callers as INVALID_SOCKET, so one check covers them.
    if (!win32::winsock_ready()) return INVALID_SOCKET;
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

// Binding to port 0 lets the system choose; getsockname then reads the choice back, in network
// byte order.
std::uint16_t bind_free(SOCKET s) {
    sockaddr_in a = loopback(0);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    int len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

bool port_bindable(std::uint16_t port) {
    const SOCKET s = open_socket();
    if (s == INVALID_SOCKET) return false;
    sockaddr_in a = loopback(port);
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    return ok;
}

std::uint16_t outgoing_ports_start() {
    // Windows gives outgoing connections 49152 and up, Wine those of the
    // Linux beneath it, 32768 and up by default: below both.
    return 32768;
}

LoopbackSocket::~LoopbackSocket() { own(kNone); }

void LoopbackSocket::own(std::uintptr_t handle) {
    if (handle_ != kNone) closesocket(static_cast<SOCKET>(handle_));
    handle_ = handle;
}

std::uint16_t LoopbackSocket::listen(int backlog) {
    const SOCKET s = open_socket();
    if (s == INVALID_SOCKET) return 0;
    own(static_cast<std::uintptr_t>(s));
    const std::uint16_t port = bind_free(s);
    if (port == 0 || ::listen(s, backlog) != 0) return 0;
    return port;
}

bool LoopbackSocket::connect_settles(std::uint16_t port, std::chrono::milliseconds wait) {
    const SOCKET s = open_socket();
    if (s == INVALID_SOCKET) return false;
    own(static_cast<std::uintptr_t>(s));
    // Without non-blocking mode connect would itself wait for the outcome, and the caller's limit
    // would never apply.
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    sockaddr_in a = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    // A refused connect shows in the exception set, an established one in
    // the write set.
    fd_set w, e;
    FD_ZERO(&w);
    FD_SET(s, &w);
    FD_ZERO(&e);
    FD_SET(s, &e);
    const long ms = static_cast<long>(wait.count());
    // timeval wants seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores the first argument. The result counts ready sockets, so a timeout (0) and
    // SOCKET_ERROR (-1) both give false.
    return select(0, nullptr, &w, &e, &tv) >= 1;
}

bool LoopbackSocket::send_to(std::uint16_t port, std::string_view bytes) {
    const SOCKET s = open_socket();
    if (s == INVALID_SOCKET) return false;
    own(static_cast<std::uintptr_t>(s));
    sockaddr_in a = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    return send(s, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
}

}  // namespace quill::test
