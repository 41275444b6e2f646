#pragma once
// The one place a POSIX platform file turns an errno value into text, so that
// every OS failure reads the same way: the C library's message followed by
// "(os error N)". The Windows counterpart is os_error_win32.hpp, built on
// FormatMessageW. Included only by *_posix.cpp.
#include <string>

#include "common/result.hpp"

namespace quill::posix {

/// "No such file or directory (os error 2)".
std::string error_text(int err);

/// "{what}: {error_text(err)}", for a failure of a named step ("pipe2: …").
std::string error_text(const char* what, int err);

/// The failure with its kind from `err` (errno_kind, platform/os_error.hpp)
/// and error_text's text, for a caller that may branch on it.
Error os_error(int err);

/// As above, with "{what}: " in front.
Error os_error(const char* what, int err);

}  // namespace quill::posix
