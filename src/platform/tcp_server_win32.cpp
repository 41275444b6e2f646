#include "platform/tcp_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/winsock_win32.hpp"

namespace quill {

using win32::winsock_ready;
using win32::wsa_error;

namespace {

// Waits for the socket to become readable; 1 ready, 0 time-out, -1 error.
int wait_readable(SOCKET s, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    return ::WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
}

}  // namespace

struct TcpStream::Impl {
    SOCKET s = INVALID_SOCKET;
};

struct TcpListener::Impl {
    SOCKET s = INVALID_SOCKET;
    std::uint16_t port = 0;
};

TcpStream::TcpStream(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

TcpStream::~TcpStream() {
    if (impl_ && impl_->s != INVALID_SOCKET) ::closesocket(impl_->s);
}

Result<std::optional<std::size_t>> TcpStream::read_some(char* buffer, std::size_t size,
                                                        std::chrono::milliseconds timeout) noexcept {
    const int ready = wait_readable(impl_->s, timeout);
    if (ready == SOCKET_ERROR) return wsa_error("WSAPoll");
    if (ready == 0) return std::optional<std::size_t>();
    const int n = ::recv(impl_->s, buffer, static_cast<int>(size > 1 << 30 ? 1 << 30 : size), 0);
    if (n == SOCKET_ERROR) return wsa_error("recv");
    return std::optional<std::size_t>(static_cast<std::size_t>(n));
}

Result<void> TcpStream::write_all(std::string_view data) noexcept {
    while (!data.empty()) {
        const int chunk = static_cast<int>(data.size() > 1 << 20 ? 1 << 20 : data.size());
        const int n = ::send(impl_->s, data.data(), chunk, 0);
        if (n == SOCKET_ERROR) return wsa_error("send");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void TcpStream::shutdown() noexcept { ::shutdown(impl_->s, SD_BOTH); }

TcpListener::TcpListener(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

TcpListener::~TcpListener() {
    if (impl_ && impl_->s != INVALID_SOCKET) ::closesocket(impl_->s);
}

Result<std::unique_ptr<TcpListener>> TcpListener::listen_loopback(std::uint16_t port) noexcept {
    return guarded([&]() -> Result<std::unique_ptr<TcpListener>> {
        if (!winsock_ready()) return make_error("WSAStartup failed");
        auto impl = std::make_unique<Impl>();
        // Not inheritable: the install run's children must not hold the
        // server's port open after it ends.
        impl->s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (impl->s == INVALID_SOCKET) return wsa_error("WSASocketW");
        auto listener = std::make_unique<TcpListener>(std::move(impl));
        const SOCKET s = listener->impl_->s;
        // No other program may bind the same port over this one.
        BOOL exclusive = TRUE;
        ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return wsa_error("bind");
        if (::listen(s, 64) != 0) return wsa_error("listen");
        int len = sizeof addr;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return wsa_error("getsockname");
        listener->impl_->port = ntohs(addr.sin_port);
        return listener;
    });
}

std::uint16_t TcpListener::port() const noexcept { return impl_->port; }

Result<std::unique_ptr<TcpStream>> TcpListener::accept(std::chrono::milliseconds timeout) noexcept {
    return guarded([&]() -> Result<std::unique_ptr<TcpStream>> {
        const int ready = wait_readable(impl_->s, timeout);
        if (ready == SOCKET_ERROR) return wsa_error("WSAPoll");
        if (ready == 0) return std::unique_ptr<TcpStream>();
        const SOCKET s = ::accept(impl_->s, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            if (::WSAGetLastError() == WSAECONNRESET) return std::unique_ptr<TcpStream>();
            return wsa_error("accept");
        }
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        // The accepted socket inherits the listener's overlapped flag, and
        // SO_SNDTIMEO bounds a blocking send to a client that stopped reading.
        DWORD send_limit_ms = 10000;
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_limit_ms), sizeof send_limit_ms);
        auto impl = std::make_unique<TcpStream::Impl>();
        impl->s = s;
        return std::make_unique<TcpStream>(std::move(impl));
    });
}

}  // namespace quill
