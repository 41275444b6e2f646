#pragma once
// UTF-8 <-> std::filesystem::path. On Windows, path(std::string) would read
// the bytes in the ANSI code page and mangle 张三; these helpers never do.
#include <filesystem>
#include <string>
#include <string_view>

namespace quill {

std::filesystem::path path_from_utf8(std::string_view utf8);

/// UTF-8 text of a path; unconvertible parts become U+FFFD.
std::string path_to_utf8(const std::filesystem::path& p);

/// True when asking the file system for the metadata of `path` (UTF-8,
/// following links) succeeds: a folder counts as existing; a path that cannot
/// be queried (no access, bad syntax, empty, a NUL inside) counts as missing.
bool path_exists(std::string_view path) noexcept;

}  // namespace quill
