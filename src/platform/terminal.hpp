#pragma once
// What the terminal front end needs to know about its standard output.

namespace quill {

/// True when standard output is an interactive terminal (a progress bar can
/// be redrawn in place); false for pipes and files.
bool stdout_is_terminal() noexcept;

/// Lets a Windows console redraw the progress bar ("\r" and the erase-line
/// sequence). Its code page is left alone: text reaches a console as UTF-16
/// (write_text, platform/console.hpp). No-op on POSIX.
void prepare_console_output() noexcept;

}  // namespace quill
