#include <windows.h>

#include <chrono>
#include <cstdio>

#include "platform/clock.hpp"

namespace quill {

std::string local_time_millis() noexcept {
    // GetLocalTime applies the user's time zone and daylight saving rules
    // exactly as the system clock in the taskbar shows them.
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(t.wYear), unsigned(t.wMonth),
                  unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond),
                  unsigned(t.wMilliseconds));
    return buf;
}

}  // namespace quill
