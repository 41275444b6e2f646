#pragma once
// Time as the logs write it.
#include <cstdint>
#include <string>

namespace quill {

/// Whole seconds since 1970-01-01 UTC; 0 if the clock reads earlier.
std::uint64_t unix_seconds() noexcept;

/// Local date and time to the millisecond: "2025-03-05 08:26:08.123".
std::string local_time_millis() noexcept;

}  // namespace quill
