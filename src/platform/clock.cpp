#include "platform/clock.hpp"

#include <chrono>

namespace quill {

std::uint64_t unix_seconds() noexcept {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace quill
