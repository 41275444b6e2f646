#include "platform/tcp_probe.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/winsock_win32.hpp"

namespace quill {

using win32::winsock_ready;

namespace {

struct SocketGuard {
    SOCKET s;
    ~SocketGuard() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

}  // namespace

bool probe_tcp_port(std::uint16_t port, std::chrono::milliseconds timeout) noexcept {
    if (!winsock_ready()) return false;
    // Not inheritable: a child started meanwhile must not hold the probe's
    // connection open.
    SocketGuard g{::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)};
    if (g.s == INVALID_SOCKET) return false;
    u_long non_blocking = 1;
    // FIONBIO is an unsigned code with its top bit set; ioctlsocket takes it
    // as a long, the same bits.
    if (::ioctlsocket(g.s, static_cast<long>(FIONBIO), &non_blocking) != 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect would wait for Windows' own SYN retries (about 21
    // seconds against a silent port); select bounds it by the caller's limit.
    if (::connect(g.s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(g.s, &writable);
    FD_SET(g.s, &failed);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    // Windows reports a refused connect in the except set, not the write set.
    if (::select(0, nullptr, &writable, &failed, &tv) <= 0) return false;
    if (!FD_ISSET(g.s, &writable)) return false;
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(g.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return false;
    return err == 0;
}

}  // namespace quill
