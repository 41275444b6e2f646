#include "platform/os_error_posix.hpp"

#include <cstring>

namespace quill::posix {

std::string error_text(int err) {
    // strerror_r in its GNU form may return a static text instead of filling
    // the buffer; either way the result is the message to show.
    char buf[256];
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return std::string(text ? text : "unknown error") + " (os error " + std::to_string(err) + ")";
}

std::string error_text(const char* what, int err) { return std::string(what) + ": " + error_text(err); }

}  // namespace quill::posix
