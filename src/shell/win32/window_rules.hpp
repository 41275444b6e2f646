#pragma once
// The Windows window's small decisions that can be checked without the
// WebView2 runtime (which does not run under Wine): its size on a monitor,
// the DPI queries it loads at run time, whether a drag may start, and how an
// HRESULT is told to the user. Internal to shell/win32/.
#include <windows.h>

#include <functional>
#include <string>

namespace quill::win32 {

/// GetDpiForWindow and GetDpiForSystem exist from Windows 10 1607 on; a
/// static import of either keeps the program from loading on 1507/1511.
struct DpiQueries {
    UINT(WINAPI* for_window)(HWND) = nullptr;
    UINT(WINAPI* for_system)() = nullptr;
};

/// Looks both up through `lookup` (a name to an entry, null when absent).
DpiQueries load_dpi_queries(const std::function<FARPROC(const char* name)>& lookup);

/// Both looked up in user32.dll, once.
const DpiQueries& system_dpi_queries();

/// The DPI `hwnd` is shown at: its monitor's (for_window), else the system's
/// (for_system), else the screen's LOGPIXELSX, else 96.
UINT window_dpi(HWND hwnd, const DpiQueries& queries) noexcept;

/// The window's 750 × 550 logical pixels at `dpi`, centred in `work` (a
/// monitor's work area) and clamped to it.
RECT centred_window_rect(const RECT& work, UINT dpi) noexcept;

/// The virtual key of the user's primary button: the right one when the
/// buttons are swapped (a left-handed setting).
int primary_button_key(bool swapped) noexcept;

/// Whether the primary button is held right now (GetAsyncKeyState, buttons
/// swapped or not). A drag asked for after the release must not start: the
/// window would stay stuck to the pointer until the next click.
bool primary_button_down() noexcept;

/// "0x80070005 拒绝访问。": the HRESULT in hexadecimal and the system's text.
std::string hresult_text(HRESULT hr);

}  // namespace quill::win32
