#pragma once
// The file a download is streamed into. It lives in the temporary folder,
// which on POSIX systems other users share: the file is made afresh, never
// through a link or into someone else's file, and only its owner may write
// it, so nobody can swap its contents between the checksum and their use.
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.hpp"

namespace quill {

class DownloadFile {
public:
    virtual ~DownloadFile() = default;
    /// Appends all bytes; the OS error text on failure.
    virtual Result<void> write(std::string_view bytes) noexcept = 0;
    /// Flushes to disk and closes; later writes fail. The OS error text on failure.
    virtual Result<void> close() noexcept = 0;
};

/// Creates `path` for writing, replacing what is there. Windows: CreateFileW
/// with CREATE_ALWAYS (the per-user temporary folder), after removing a
/// reparse point (a link) that stands there. POSIX: an existing
/// entry of that name is unlinked (a link itself, not its target; in a
/// sticky /tmp another user's entry cannot be, and the call fails), then the
/// file is created exclusively, without following links, mode 0600.
Result<std::unique_ptr<DownloadFile>> create_download_file(const std::filesystem::path& path) noexcept;

/// Opens the existing file `path` to add to its end (a download resumed where
/// an earlier attempt stopped). POSIX: not through a link, and only a regular
/// file of this account's own. Windows: OPEN_EXISTING, written at its end.
/// The OS error text on failure (a missing file included).
Result<std::unique_ptr<DownloadFile>> open_download_file_append(const std::filesystem::path& path) noexcept;

}  // namespace quill
