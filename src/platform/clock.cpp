/*
 * Reads the system clock as whole seconds, and turns a wait for a deadline into a relative sleep
 * through virtual calls that a derived sleeper can replace.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <thread>

namespace quill {

std::uint64_t unix_seconds() noexcept {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

namespace {

class RealSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds d) noexcept override { std::this_thread::sleep_for(d); }
};

}  // namespace

void Sleeper::sleep_until(TimePoint deadline) noexcept {
    // Rounding up keeps the pause from being asked too short: 1.2 ms left becomes 2 ms, where
    // truncation would give 1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
    if (left.count() > 0) sleep_for(left);
}

Sleeper& real_sleeper() noexcept {
    static RealSleeper instance;
    return instance;
}

}  // namespace quill
