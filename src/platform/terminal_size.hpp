#pragma once
// The size of the terminal the command-line front end draws its progress
// line in, and its changes.
#include <functional>

namespace quill {

/// Columns of the terminal (or console window) behind standard output; 0
/// when standard output is no terminal or its size cannot be read. Cheap
/// enough to ask before every redraw.
unsigned stdout_columns() noexcept;

/// Calls `on_resize` on a thread of its own each time the terminal changes
/// its size (POSIX: SIGWINCH; the signal handler only wakes that thread.
/// Windows: the thread reads the console window's width every 250 ms, since
/// a console reports its resizes only to a program that reads its input).
/// True once the watch runs; only the first call installs anything.
bool watch_terminal_resize(std::function<void()> on_resize) noexcept;

}  // namespace quill
