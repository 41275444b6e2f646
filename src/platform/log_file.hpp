#pragma once
// Files the logs write to. The run log is created exclusively and shared for
// reading, writing and deleting so other programs can read it while it grows;
// the page log is opened for one append and closed again.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

/// A log folder: `below` (relative) inside `base`, a folder the user owns.
/// Only the components of `below` are made by this program, so only they
/// are checked (see prepare_log_folder).
struct LogFolder {
    std::filesystem::path base;
    std::filesystem::path below;
    std::filesystem::path full() const { return base / below; }
};

/// Reads one environment variable (nullopt: unset or not valid Unicode).
using LogEnvReader = std::function<std::optional<std::string>(std::string_view name)>;

/// Where the logs go when the program's own folder is not writable, always
/// below a folder of the user's own, never a shared temporary folder:
/// Windows: {LOCALAPPDATA | account profile\AppData\Local}\Quillomar\logs;
/// POSIX: {XDG_STATE_HOME | HOME/.local/state | account home/.local/state}
/// /quillomar/logs (XDG_STATE_HOME and HOME only when absolute). `account`
/// is account_profile_folder(). nullopt when no home is known at all.
std::optional<LogFolder> fallback_log_folder(const LogEnvReader& env, const std::optional<std::string>& account) noexcept;

/// fallback_log_folder with this process's environment and account.
std::optional<LogFolder> fallback_log_folder() noexcept;

/// Makes `folder` ready for logs and returns its full path. The base is
/// created when missing; then each component of `below` in turn is created
/// owner-only (POSIX mode 0700; on Windows it inherits the user's profile
/// permissions) or, when it exists, refused if it is a link (Windows: a
/// reparse point), not a folder, or (POSIX) another account's. The last one
/// is made owner-only. Refusing means not following: a folder planted as a
/// link by someone else never receives our files, and pruning never reaches
/// into it. The error text names the component and the reason.
Result<std::filesystem::path> prepare_log_folder(const LogFolder& folder) noexcept;

}  // namespace quill
