#pragma once
// Files the logs write to. The run log is created exclusively and shared for
// reading, writing and deleting so other programs can read it while it grows;
// the page log is opened for one append and closed again.
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.hpp"

namespace quill {

class LogFile {
public:
    virtual ~LogFile() = default;
    /// Writes all bytes at the end of the file; returns the OS error text.
    virtual Result<void> write(std::string_view bytes) noexcept = 0;
};

/// Creates `path` only when it does not exist yet. `exists` is set when the
/// failure was that the name is taken (the caller then tries another name).
Result<std::unique_ptr<LogFile>> create_log_file_exclusive(const std::filesystem::path& path,
                                                           bool& exists) noexcept;

/// Opens `path` for appending, creating it when missing.
Result<std::unique_ptr<LogFile>> open_log_file_append(const std::filesystem::path& path) noexcept;

/// Folder for run logs when the program's own folder is not writable:
/// Windows: {LOCALAPPDATA | APPDATA | C:\Users\Default\AppData\Local}\Quillomar\logs;
/// POSIX: ${XDG_STATE_HOME:-~/.local/state}/quillomar/logs.
std::filesystem::path fallback_log_folder() noexcept;

}  // namespace quill
