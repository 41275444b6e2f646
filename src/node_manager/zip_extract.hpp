#pragma once
// Unpacking a zip archive (the Windows Node.js release) into a folder with
// zlib's inflate: Windows' own tar.exe exists only from Windows 10 1803 on,
// and Wine has none, so the program carries its own small reader.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quill {

/// The relative path an entry name stands for, with '/' between its parts
/// ('\\' counts as a separator too, as Windows would read it), or nullopt
/// for a name that would land outside the target folder or cannot be a
/// Windows file name: an absolute path ("/x", "\\x", "C:x", "//server"), a
/// ".." part, a ':' anywhere (drive letters, alternate data streams), a
/// control character, or a name with no part at all. "." parts and repeated
/// separators are dropped. A trailing separator (a folder entry) is kept.
std::optional<std::string> safe_entry_path(std::string_view name);

/// Unpacks every entry of the zip file `archive` below the existing folder
/// `dest`: stored and deflated entries, each checked against the CRC-32 and
/// the size its central directory names; the Zip64 forms of sizes and
/// offsets are read. Fails (with the entry named) on an entry outside `dest`
/// (safe_entry_path), an encrypted entry, another compression method, a
/// damaged or truncated archive, or a file that cannot be written; files
/// written before the failure stay in `dest` for the caller to remove.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest) noexcept;

}  // namespace quill
