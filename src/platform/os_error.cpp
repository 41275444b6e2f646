/*
 * Sorts errno values into the kinds a caller can branch on, and joins prefix, text and kind into
 * one Error for a std::error_code.
 */
#include "platform/os_error.hpp"

namespace quill {

ErrorKind errno_kind(int err) noexcept {
    // The std::errc enumerators have the errno values of the platform's own C library, so the cast
    // needs no table of numbers.
    switch (static_cast<std::errc>(err)) {
        case std::errc::no_such_file_or_directory:
        case std::errc::not_a_directory:
        case std::errc::no_such_device_or_address:
        case std::errc::no_such_process:
            return ErrorKind::NotFound;
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted:
        case std::errc::read_only_file_system:
            return ErrorKind::Refused;
        case std::errc::timed_out:
            return ErrorKind::TimedOut;
        case std::errc::interrupted:
        case std::errc::operation_canceled:
            return ErrorKind::Interrupted;
        case std::errc::connection_refused:
        case std::errc::connection_reset:
        case std::errc::connection_aborted:
        case std::errc::host_unreachable:
        case std::errc::network_unreachable:
        case std::errc::network_down:
        case std::errc::network_reset:
            return ErrorKind::Transient;
        default:
            // Zero means no failure and stays General; an unlisted value such as ENOSPC becomes
            // Io.
            return err == 0 ? ErrorKind::General : ErrorKind::Io;
    }
}

Error os_error(std::string prefix, const std::error_code& ec) {
    return Error{os_error_kind(ec), std::move(prefix) + os_error_text(ec)};
}

}  // namespace quill
