#pragma once
// Internal to the reporting operations: they redact a line once, then write it
// with this (redacting twice would stretch short excerpts).
#include <string_view>

namespace quill::detail {

void append_log_line_redacted(std::string_view already_redacted) noexcept;

}  // namespace quill::detail
