#include "platform/os_error_win32.hpp"

#include "platform/os_error.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace win32 {

namespace {

// ERROR_ELEVATION_REQUIRED, which mingw's winerror.h lacks, and WinHTTP's
// own codes (winhttp.h), named here so that this file needs no WinHTTP header.
constexpr DWORD elevation_required = 740;
constexpr DWORD winhttp_timeout = 12002;
constexpr DWORD winhttp_name_not_resolved = 12007;
constexpr DWORD winhttp_cannot_connect = 12029;
constexpr DWORD winhttp_connection_error = 12030;

}  // namespace

ErrorKind error_kind(DWORD code) noexcept {
    switch (code) {
        case ERROR_SUCCESS:
            return ErrorKind::General;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_MOD_NOT_FOUND:
            return ErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
        case elevation_required:
        case ERROR_CANCELLED:  // the elevation prompt was declined
            return ErrorKind::Refused;
        case WAIT_TIMEOUT:
        case ERROR_SEM_TIMEOUT:
        case ERROR_TIMEOUT:
        case WSAETIMEDOUT:
        case winhttp_timeout:
            return ErrorKind::TimedOut;
        case ERROR_OPERATION_ABORTED:
        case WSAEINTR:
            return ErrorKind::Interrupted;
        case ERROR_CONNECTION_REFUSED:
        case ERROR_NETNAME_DELETED:
        case WSAECONNREFUSED:
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAENETDOWN:
        case winhttp_name_not_resolved:
        case winhttp_cannot_connect:
        case winhttp_connection_error:
            return ErrorKind::Transient;
        default:
            return ErrorKind::Io;
    }
}

Error os_error(DWORD code, HMODULE module) { return Error{error_kind(code), error_text(code, module)}; }

}  // namespace win32

// libstdc++ on Windows reports what a Win32 call said in the system
// category and what the C runtime said (errno) in the generic one.
std::string os_error_text(const std::error_code& ec) {
    if (ec && ec.category() == std::system_category()) return win32::error_text(static_cast<DWORD>(ec.value()));
    return ec.message();
}

ErrorKind os_error_kind(const std::error_code& ec) noexcept {
    if (!ec) return ErrorKind::General;
    if (ec.category() == std::system_category()) return win32::error_kind(static_cast<DWORD>(ec.value()));
    if (ec.category() == std::generic_category()) return errno_kind(ec.value());
    return ErrorKind::General;
}

}  // namespace quill
