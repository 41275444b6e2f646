#pragma once
// Writing a whole buffer to a descriptor. write() may take only part of it
// (a pipe, a terminal, a signal arriving mid-way); every writer of this
// program wants all of it or the reason why not. Included only by *_posix.cpp.
#include <string_view>

namespace quill::posix {

/// Writes every byte of `bytes` to `fd`, retrying after EINTR and after a
/// short write. 0 when done, else the errno of the write that failed.
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace quill::posix
