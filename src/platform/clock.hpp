#pragma once
// Time: as the logs write it, and the one way this program waits for it to
// pass, so that a test can count or shorten every pause.
#include <chrono>
#include <cstdint>
#include <string>

namespace quill {

/// Whole seconds since 1970-01-01 UTC; 0 if the clock reads earlier.
std::uint64_t unix_seconds() noexcept;

/// Local date and time to the millisecond: "2025-03-05 08:26:08.123".
std::string local_time_millis() noexcept;

/// Every deliberate pause of a subsystem goes through one of these: the
/// product passes real_sleeper(), a test one that records or shortens.
class Sleeper {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::milliseconds d) noexcept = 0;

    /// The time a pause that ends at a deadline is measured in: the steady
    /// clock, unless a test keeps time of its own. Any thread may ask.
    virtual TimePoint now() const noexcept { return std::chrono::steady_clock::now(); }

    /// Pauses until `deadline`: sleep_for of what is left, rounded up to the
    /// millisecond (nothing when it has passed).
    virtual void sleep_until(TimePoint deadline) noexcept;
};

/// The sleeper that really sleeps. One shared instance, usable from any thread.
Sleeper& real_sleeper() noexcept;

}  // namespace quill
