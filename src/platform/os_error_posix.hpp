#pragma once
// The one place a POSIX platform file turns an errno value into text, so that
// every OS failure reads the same way: the C library's message followed by
// "(os error N)". The Windows counterpart is win32::error_text
// (utf16_win32.hpp), built on FormatMessageW. Included only by *_posix.cpp.
#include <string>

namespace quill::posix {

/// "No such file or directory (os error 2)".
std::string error_text(int err);

/// "{what}: {error_text(err)}", for a failure of a named step ("pipe2: …").
std::string error_text(const char* what, int err);

}  // namespace quill::posix
