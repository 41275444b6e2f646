#include <random>

#include "support/loopback_socket.hpp"

namespace quill::test {

std::uint16_t free_port() {
    // A random port in the half below the outgoing range, so tests running
    // side by side rarely try the same one.
    const unsigned high = outgoing_ports_start();
    const unsigned low = high / 2;
    std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<unsigned> in_range(low, high - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(in_range(pick));
        if (port_bindable(port)) return port;
    }
    return 0;
}

}  // namespace quill::test
