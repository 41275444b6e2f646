#pragma once
// Does something accept TCP connections on a loopback port? The gateway's
// readiness checks ask this; any listener counts.
#include <chrono>
#include <cstdint>

namespace quill {

/// Opens a TCP connection to 127.0.0.1:`port` and closes it again at once.
/// True when the connection was established within `timeout`; false when it
/// was refused, failed, or was still pending at the time-out (a listener
/// whose queue is full keeps a connect pending far longer than the OS's
/// own limit would let the caller wait). Callable from any thread.
bool probe_tcp_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(1)) noexcept;

}  // namespace quill
