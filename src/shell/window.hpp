#pragma once
// The graphical front end: the one main window with the page. Implemented by
// the platform's window shell (shell/gtk/ on Linux, shell/win32/ on Windows),
// or by shell/nowindow/ in a Linux build made without GTK.
#include "common/settings.hpp"

namespace quill {

/// Called by main when the program is started without arguments. Opens the
/// main window and runs its event loop on the calling (main) thread until the
/// window is closed; returns the process exit code (0 after a normal close).
/// When a window of this program is already open in the user's session, that
/// window is brought to the front instead and 0 is returned at once. When no
/// window can be shown (no display, web-view runtime missing) it says so —
/// on standard error, and on Windows also in a message box — and returns
/// non-zero.
///
/// Closing the window ends the program at once, with any install run still
/// in progress; the caller must not rely on anything after a close. The
/// page's commands run with `settings`.
int run_window(const Settings& settings) noexcept;

}  // namespace quill
