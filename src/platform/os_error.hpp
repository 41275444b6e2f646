#pragma once
// The one way portable code says an OS failure it was handed as a
// std::error_code (std::filesystem's): the platform's formatter gives the
// text and sets the failure's kind from errno or the Win32 code. On Windows
// the system's own words come from FormatMessageW in the user's language,
// where mingw's std::error_code::message() gives English or text in the ANSI
// code page. The platform files have their own entry points for a bare errno
// or Win32 code (os_error_posix.hpp, os_error_win32.hpp).
#include <string>
#include <system_error>

#include "common/result.hpp"

namespace quill {

/// The kind of a C library errno value (ENOENT → NotFound, EACCES →
/// Refused, ETIMEDOUT → TimedOut, EINTR → Interrupted, a refused or broken
/// connection → Transient, anything else → Io). The same values on both
/// platforms: std::filesystem and the C runtime speak errno on Windows too.
ErrorKind errno_kind(int err) noexcept;

/// The text of `ec`: on POSIX the C library's message (what
/// std::error_code::message() says); on Windows a Win32 code through
/// FormatMessageW ("(os error N)" appended), an errno value by its C
/// runtime message.
std::string os_error_text(const std::error_code& ec);

/// The kind of `ec`, from errno or the Win32 code it holds; General for a
/// code of another category (or none).
ErrorKind os_error_kind(const std::error_code& ec) noexcept;

/// `Error{os_error_kind(ec), prefix + os_error_text(ec)}`: a failure of a
/// named step ("无法确定程序所在目录: " + the system's words).
Error os_error(std::string prefix, const std::error_code& ec);

}  // namespace quill
