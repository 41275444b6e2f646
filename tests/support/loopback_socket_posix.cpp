/*
 * Implements the loopback socket calls with POSIX sockets, plus the two port questions free_port
 * asks. listen, connect_settles and send_to open a fresh descriptor and hand it to own at once, so
 * the previous one is closed and an early failure return still leaves the new one for the
 * destructor. SOCK_CLOEXEC keeps descriptors out of programs a test executes, which could
 * otherwise hold a port open.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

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

// A socket bound to a free loopback port, and that port (0 on failure).
std::uint16_t bind_free(int fd) {
    sockaddr_in a = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

bool port_bindable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = loopback(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::uint16_t outgoing_ports_start() {
    // Linux states its range; elsewhere the usual first port of it.
    unsigned low = 0;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u", &low) != 1) low = 0;
        std::fclose(f);
    }
    // A missing, unreadable or very low start falls back to 32768, from which free_port draws
    // 16384 to 32767. The floor of 2048 keeps its lower bound, half the start, at 1024 or above,
    // clear of privileged ports.
    return low >= 2048 && low <= 65535 ? static_cast<std::uint16_t>(low) : std::uint16_t{32768};
}

LoopbackSocket::~LoopbackSocket() { own(kNone); }

void LoopbackSocket::own(std::uintptr_t handle) {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
    handle_ = handle;
}

std::uint16_t LoopbackSocket::listen(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    own(static_cast<std::uintptr_t>(fd));
    const std::uint16_t port = bind_free(fd);
    if (port == 0 || ::listen(fd, backlog) != 0) return 0;
    return port;
}

bool LoopbackSocket::connect_settles(std::uint16_t port, std::chrono::milliseconds wait) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    own(static_cast<std::uintptr_t>(fd));
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    // POLLOUT reports an established connection; a refused one wakes poll too, through error flags
    // that need no request. A timeout returns 0.
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

bool LoopbackSocket::send_to(std::uint16_t port, std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    own(static_cast<std::uintptr_t>(fd));
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    // MSG_NOSIGNAL turns a peer's early close into an error return instead of a SIGPIPE that would
    // end the test program.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace quill::test
