#pragma once
// UTF-8 <-> std::filesystem::path. On Windows, path(std::string) would read
// the bytes in the ANSI code page and mangle 张三; these helpers never do.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quill {

std::filesystem::path path_from_utf8(std::string_view utf8);

/// UTF-8 text of a path; unconvertible parts become U+FFFD.
std::string path_to_utf8(const std::filesystem::path& p);

/// True when asking the file system for the metadata of `path` (UTF-8,
/// following links) succeeds: a folder counts as existing; a path that cannot
/// be queried (no access, bad syntax, empty, a NUL inside) counts as missing.
bool path_exists(std::string_view path) noexcept;

/// The first part of a file that may be of any size.
struct FileHead {
    std::string bytes;   // at most the bound asked for
    bool whole = false;  // the file ended within the bound
};

/// The one way a file that the user or the package controls is read: opened
/// without waiting on it (a FIFO with no writer, a device), then refused
/// unless it is a regular file, and read up to `max_bytes`. The error says
/// why ("不是普通文件" for a folder, FIFO, device or socket; the OS's text for
/// a failed open or read). Every read below goes through it. Per platform.
Result<FileHead> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) noexcept;

/// The last `max_bytes` of a regular file, read from there with a fixed
/// buffer (a log of any size costs no more than the bound); `whole` when the
/// file began within them. Refused and failing as read_regular_file.
Result<FileHead> read_regular_file_tail(const std::filesystem::path& path, std::size_t max_bytes) noexcept;

/// True for a regular file (not a link, however it points) that the current
/// account owns (POSIX; Windows: a file that is no reparse point), so that a
/// file another account planted in a shared folder is never chosen.
bool is_own_regular_file(const std::filesystem::path& path) noexcept;

/// Reads at most `max_bytes` of the regular file at `path` (UTF-8), never
/// more, so a file grown huge costs no more memory than the bound. nullopt
/// when it cannot be opened or read, or is not a regular file.
std::optional<FileHead> read_file_head(std::string_view path, std::size_t max_bytes) noexcept;

/// The whole regular file at `path`, byte for byte (read_regular_file
/// without a bound); its error otherwise.
Result<std::string> read_file(const std::filesystem::path& path) noexcept;

namespace paths_detail {

/// One read of an open file into `buf` (at most `size` bytes): the count
/// read, 0 at the end of the file, or the OS's text for a failed read.
using ReadStep = std::function<Result<std::size_t>(char* buf, std::size_t size)>;

/// The part of read_regular_file that is the same on every platform: reads
/// through `read` until the end of the file (the head is then whole) or
/// until `max_bytes` are kept, the rest of the read that crosses the bound
/// dropped. A failed read gives its error. Throws only std::bad_alloc.
Result<FileHead> read_up_to(const ReadStep& read, std::size_t max_bytes);

}  // namespace paths_detail

}  // namespace quill
