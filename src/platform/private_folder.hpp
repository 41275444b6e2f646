#pragma once
// A fresh folder of this run's own, for files that must be exactly what this
// run wrote (a download whose digest was checked, an unpacked archive): no
// other run, leftover or other user can have put anything in it.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace quill {

/// Creates a new folder "{prefix}{random}" in `parent` that did not exist
/// before. POSIX: mkdtemp, mode 0700. Windows: CreateDirectoryW, which fails
/// on an existing name (another name is tried), inheriting the permissions of
/// `parent` (the user's own temporary folder or home). The caller removes it.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                  std::string_view prefix) noexcept;

/// True when `path` is a folder of this user's own, as make_private_folder
/// makes them: POSIX: a real folder (not a link) owned by this process's
/// user. Windows: a real folder (not a junction or link); the folders asked
/// about lie in the user's own temporary folder and profile.
bool is_own_folder(const std::filesystem::path& path) noexcept;

}  // namespace quill
