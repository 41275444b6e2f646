#include "shell/win32/window_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/utf16_win32.hpp"
#include "shell/window_config.hpp"

namespace quill::win32 {

DpiQueries load_dpi_queries(const std::function<FARPROC(const char* name)>& lookup) {
    DpiQueries q;
    q.for_window = reinterpret_cast<UINT(WINAPI*)(HWND)>(reinterpret_cast<void*>(lookup("GetDpiForWindow")));
    q.for_system = reinterpret_cast<UINT(WINAPI*)()>(reinterpret_cast<void*>(lookup("GetDpiForSystem")));
    return q;
}

const DpiQueries& system_dpi_queries() {
    static const DpiQueries queries = load_dpi_queries([](const char* name) -> FARPROC {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        return user32 ? GetProcAddress(user32, name) : nullptr;
    });
    return queries;
}

UINT window_dpi(HWND hwnd, const DpiQueries& queries) noexcept {
    if (hwnd && queries.for_window) {
        if (const UINT dpi = queries.for_window(hwnd)) return dpi;
    }
    if (queries.for_system) {
        if (const UINT dpi = queries.for_system()) return dpi;
    }
    // Before 1607: the screen's logical DPI, the same for every monitor.
    if (HDC screen = GetDC(nullptr)) {
        const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
        if (dpi > 0) return static_cast<UINT>(dpi);
    }
    return 96;
}

RECT centred_window_rect(const RECT& work, UINT dpi) noexcept {
    // Never larger than the work area (a small screen at a high scale): the
    // page's own title bar, with its close button, must stay reachable.
    const int width = std::min(MulDiv(WindowConfig::width, static_cast<int>(dpi), 96),
                               static_cast<int>(work.right - work.left));
    const int height = std::min(MulDiv(WindowConfig::height, static_cast<int>(dpi), 96),
                                static_cast<int>(work.bottom - work.top));
    const int x = work.left + (work.right - work.left - width) / 2;
    const int y = work.top + (work.bottom - work.top - height) / 2;
    return RECT{x, y, x + width, y + height};
}

int primary_button_key(bool swapped) noexcept { return swapped ? VK_RBUTTON : VK_LBUTTON; }

bool primary_button_down() noexcept {
    // GetAsyncKeyState reads the physical buttons, unswapped: the user's
    // primary button is the right one when SM_SWAPBUTTON is set.
    const int key = primary_button_key(GetSystemMetrics(SM_SWAPBUTTON) != 0);
    return (GetAsyncKeyState(key) & 0x8000) != 0;
}

std::string hresult_text(HRESULT hr) {
    // error_text ends in "(os error N)" with N in decimal, which says nothing
    // for an HRESULT; the hexadecimal code is what a search finds.
    std::string text = error_text(static_cast<DWORD>(hr));
    if (const auto os = text.rfind("(os error "); os != std::string::npos) text.resize(os);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    const std::string code = fmt::format("0x{:08X}", static_cast<unsigned long>(static_cast<DWORD>(hr)));
    return text.empty() ? code : code + " " + text;
}

}  // namespace quill::win32
