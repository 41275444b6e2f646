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

class LineRedactor;

/// append_log_line(redactor.labelled(label, text)): a child's output as it
/// comes, each line redacted by its stream's redactor with `label` in front.
/// The entry is read once when it is surely its own redaction.
void append_log_lines(LineRedactor& redactor, std::string_view label, std::string_view text) noexcept;

/// Path of the current run log, or "" before the first one.
std::string current_log_path() noexcept;

/// Body of the `write_log` command: appends "[{local time}] {message}\n" to
/// quillomar_install.log next to the program, or in the run logs' fallback
/// folder when it cannot be opened there (a read-only program folder).
/// Returns the failure text.
Result<void> append_page_log(std::string_view message) noexcept;

}  // namespace quill

// Pieces of the above, exposed so tests can point them at temporary folders.
#include <optional>

#include "platform/log_file.hpp"
#include "platform/sysinfo.hpp"

namespace quill {

/// `{program folder}/logs` when prepare_log_folder accepts it and a ".probe"
/// file can be written there (the probe is removed again); otherwise the
/// fallback, prepared likewise; the error when neither will do.
Result<std::filesystem::path> choose_run_log_folder(const Result<std::filesystem::path>& program_dir,
                                                    const std::optional<LogFolder>& fallback) noexcept;
/// The same with fallback_log_folder().
Result<std::filesystem::path> choose_run_log_folder(const Result<std::filesystem::path>& program_dir) noexcept;

/// True for the names open_run_log_in gives: "install_{digits}.log" and
/// "install_{digits}_{digits}.log".
bool is_run_log_name(std::string_view name);

/// With five or more run logs (plain files named as is_run_log_name says;
/// nothing else in the folder is looked at), deletes all but the four most
/// recently written. Failures are ignored.
void prune_run_logs(const std::filesystem::path& folder) noexcept;

/// open_run_log with the folder and the machine snapshot given.
std::string open_run_log_in(const std::filesystem::path& folder, const SystemProbe& probe) noexcept;

/// append_page_log with the program folder and the fallback given.
Result<void> append_page_log_in(const std::filesystem::path& program_dir, const std::optional<LogFolder>& fallback,
                                std::string_view message) noexcept;

}  // namespace quill
