#pragma once
// Internal to the reporting operations: they redact a line once, then write it
// with this (redacting twice would stretch short excerpts).
#include <string_view>

namespace quill::detail {

void append_log_line_redacted(std::string_view already_redacted) noexcept;

/// Closes the current run log and forgets its path, as before the first run.
/// For tests, which share the process-wide slots when run in one process.
void reset_run_log() noexcept;

}  // namespace quill::detail
