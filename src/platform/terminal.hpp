#pragma once
// What the terminal front end needs to know about its standard output.

namespace quill {

/// True when standard output is an interactive terminal (a progress bar can
/// be redrawn in place); false for pipes and files.
bool stdout_is_terminal() noexcept;

/// Makes the terminal show UTF-8 output (Windows consoles default to the
/// OEM code page). No-op where UTF-8 is already the norm.
void prepare_utf8_output() noexcept;

}  // namespace quill
