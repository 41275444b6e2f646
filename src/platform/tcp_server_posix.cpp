#include "platform/tcp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os_error_posix.hpp"

namespace quill {

namespace {

Error os_error(const char* what) { return posix::os_error(what, errno); }

// Waits for `events` on `fd`; 1 ready, 0 time-out, -1 error.
int wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

}  // namespace

struct TcpStream::Impl {
    int fd = -1;
};

struct TcpListener::Impl {
    int fd = -1;
    std::uint16_t port = 0;
};

TcpStream::TcpStream(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

TcpStream::~TcpStream() {
    if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

Result<std::optional<std::size_t>> TcpStream::read_some(char* buffer, std::size_t size,
                                                        std::chrono::milliseconds timeout) noexcept {
    const int ready = wait_for(impl_->fd, POLLIN, timeout);
    if (ready < 0) return os_error("poll");
    if (ready == 0) return std::optional<std::size_t>();
    for (;;) {
        const ssize_t n = ::recv(impl_->fd, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error("recv");
        return std::optional<std::size_t>(static_cast<std::size_t>(n));
    }
}

Result<void> TcpStream::write_all(std::string_view data) noexcept {
    while (!data.empty()) {
        // MSG_NOSIGNAL: a client that went away must not kill the process
        // with SIGPIPE.
        const ssize_t n = ::send(impl_->fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error("send");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void TcpStream::shutdown() noexcept { ::shutdown(impl_->fd, SHUT_RDWR); }

TcpListener::TcpListener(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

TcpListener::~TcpListener() {
    if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

Result<std::unique_ptr<TcpListener>> TcpListener::listen_loopback(std::uint16_t port) noexcept {
    return guarded([&]() -> Result<std::unique_ptr<TcpListener>> {
        auto impl = std::make_unique<Impl>();
        impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (impl->fd < 0) return os_error("socket");
        auto listener = std::make_unique<TcpListener>(std::move(impl));
        const int fd = listener->impl_->fd;
        // A restarted server may take its port back while old connections
        // linger in TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return os_error("bind");
        if (::listen(fd, 64) != 0) return os_error("listen");
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return os_error("getsockname");
        listener->impl_->port = ntohs(addr.sin_port);
        return listener;
    });
}

std::uint16_t TcpListener::port() const noexcept { return impl_->port; }

Result<std::unique_ptr<TcpStream>> TcpListener::accept(std::chrono::milliseconds timeout) noexcept {
    return guarded([&]() -> Result<std::unique_ptr<TcpStream>> {
        const int ready = wait_for(impl_->fd, POLLIN, timeout);
        if (ready < 0) return os_error("poll");
        if (ready == 0) return std::unique_ptr<TcpStream>();
        const int fd = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // The peer may have given up between poll and accept.
            if (errno == ECONNABORTED || errno == EINTR || errno == EAGAIN) return std::unique_ptr<TcpStream>();
            return os_error("accept");
        }
        const timeval send_limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        auto impl = std::make_unique<TcpStream::Impl>();
        impl->fd = fd;
        return std::make_unique<TcpStream>(std::move(impl));
    });
}

}  // namespace quill
