#pragma once
// Listening for TCP connections on the loopback interface, for serve mode's
// small HTTP server. Never binds to any other address.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace quill {

/// One accepted connection. Reads and writes may run on different threads;
/// `shutdown` may be called from any thread to wake both.
class TcpStream {
public:
    struct Impl;
    explicit TcpStream(std::unique_ptr<Impl> impl) noexcept;
    ~TcpStream();  // closes the socket
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    /// Reads up to `size` bytes into `buffer`, waiting at most `timeout` for
    /// the first one. Returns the count, 0 when the peer closed its side,
    /// nullopt when nothing came within `timeout`, or an error.
    Result<std::optional<std::size_t>> read_some(char* buffer, std::size_t size,
                                                 std::chrono::milliseconds timeout) noexcept;

    /// Writes all of `data`; an error when the peer is gone or does not take
    /// the bytes within the send time-out set at accept (10 seconds).
    Result<void> write_all(std::string_view data) noexcept;

    /// Ends both directions. A read or write blocked at that moment may still
    /// wait out its time-out (Wine's WSAPoll does not wake), so a caller that
    /// must stop quickly reads in short slices.
    void shutdown() noexcept;

private:
    std::unique_ptr<Impl> impl_;
};

class TcpListener {
public:
    struct Impl;
    explicit TcpListener(std::unique_ptr<Impl> impl) noexcept;
    ~TcpListener();  // stops listening
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    /// Listens on 127.0.0.1:`port` (0: a free port the system picks). The
    /// socket is not inherited by child processes.
    static Result<std::unique_ptr<TcpListener>> listen_loopback(std::uint16_t port) noexcept;

    /// The port actually listened on.
    std::uint16_t port() const noexcept;

    /// Waits up to `timeout` for the next connection: the stream, nullptr on
    /// the time-out, or an error.
    Result<std::unique_ptr<TcpStream>> accept(std::chrono::milliseconds timeout) noexcept;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quill
