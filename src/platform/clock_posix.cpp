/*
 * Formats local time from one reading of the system clock, so the milliseconds belong to the
 * second printed before them.
 */
#include <ctime>

#include <chrono>
#include <cstdio>

#include "platform/clock.hpp"

namespace quill {

std::string local_time_millis() noexcept {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // tm counts years from 1900 and months from 0, so 125 and 2 print as 2025-03.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms < 0 ? 0 : ms));
    return buf;
}

}  // namespace quill
