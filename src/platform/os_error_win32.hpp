#pragma once
// The kinds of Win32 codes, beside win32::error_text (utf16_win32.hpp), the
// one way a Windows platform file says an OS failure. Included only by
// *_win32.cpp.
#include <windows.h>

#include "common/result.hpp"

namespace quill::win32 {

/// The kind of a Win32, Winsock or WinHTTP code (ERROR_FILE_NOT_FOUND →
/// NotFound, ERROR_ACCESS_DENIED and a declined prompt → Refused, a
/// time-out → TimedOut, ERROR_OPERATION_ABORTED → Interrupted, a refused,
/// reset or failed connection → Transient, anything else → Io).
ErrorKind error_kind(DWORD code) noexcept;

/// `Error{error_kind(code), error_text(code, module)}`, for a caller that
/// may branch on the kind.
Error os_error(DWORD code, HMODULE module = nullptr);

}  // namespace quill::win32
