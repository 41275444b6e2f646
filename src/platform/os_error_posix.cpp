#include "platform/os_error_posix.hpp"

#include <cstring>

#include "platform/os_error.hpp"

namespace quill {

namespace posix {

std::string error_text(int err) {
    // strerror_r in its GNU form may return a static text instead of filling
    // the buffer; either way the result is the message to show.
    char buf[256];
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return std::string(text ? text : "unknown error") + " (os error " + std::to_string(err) + ")";
}

std::string error_text(const char* what, int err) { return std::string(what) + ": " + error_text(err); }

Error os_error(int err) { return Error{errno_kind(err), error_text(err)}; }

Error os_error(const char* what, int err) { return Error{errno_kind(err), error_text(what, err)}; }

}  // namespace posix

// Without "(os error N)": these texts stand in log lines and messages that
// have always carried the library's words alone.
std::string os_error_text(const std::error_code& ec) { return ec.message(); }

ErrorKind os_error_kind(const std::error_code& ec) noexcept {
    if (!ec) return ErrorKind::General;
    // On POSIX the system category is errno as well.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return errno_kind(ec.value());
    return ErrorKind::General;
}

}  // namespace quill
