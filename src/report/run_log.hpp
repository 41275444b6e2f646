#pragma once
// The two logs: a run log per install run (headed by a machine snapshot) and
// the append-only page log next to the program.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quill {

/// Called by the install run as its first step: chooses the folder, prunes old
/// run logs to four, creates "install_{secs}.log" (exclusively; "_2", "_3", …
/// when the name is taken), writes the header and the system section, installs
/// the file and its path in the process-wide slots and returns the path (also
/// when the file could not be created; then the slots keep their old values).
std::string open_run_log() noexcept;

/// Writes `text` and a line feed to the current run log, under its lock, with
/// secrets redacted. Does nothing before the first run log; ignores errors.
void append_log_line(std::string_view text) noexcept;

/// Path of the current run log, or "" before the first one.
std::string current_log_path() noexcept;

/// Body of the `write_log` command: appends "[{local time}] {message}\n" to
/// quillomar_install.log next to the program. Returns the failure text.
Result<void> append_page_log(std::string_view message) noexcept;

}  // namespace quill

// Pieces of the above, exposed so tests can point them at temporary folders.
#include "platform/sysinfo.hpp"

namespace quill {

/// `{program folder}/logs` when it can be created and a ".probe" file written
/// there (the probe is removed again); otherwise the platform's fallback.
std::filesystem::path choose_run_log_folder(const Result<std::filesystem::path>& program_dir) noexcept;

/// With five or more "*.log" entries, deletes all but the four most recently
/// written. Failures are ignored.
void prune_run_logs(const std::filesystem::path& folder) noexcept;

/// open_run_log with the folder and the machine snapshot given.
std::string open_run_log_in(const std::filesystem::path& folder, const SystemProbe& probe) noexcept;

/// append_page_log into `folder`.
Result<void> append_page_log_in(const std::filesystem::path& folder, std::string_view message) noexcept;

}  // namespace quill
