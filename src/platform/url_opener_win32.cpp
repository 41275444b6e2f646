#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/url_opener.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

Result<void> open_url(std::string_view url) noexcept {
    try {
        if (!url_scheme_allowed(url)) return make_error("不支持打开此地址: " + std::string(url));
        // ShellExecute may hand the address to a shell extension that uses
        // COM; Microsoft asks callers to initialise it first. A thread that
        // already chose another apartment keeps it (RPC_E_CHANGED_MODE).
        const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const std::wstring wurl = win32::widen(url);
        const auto rc = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wurl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        const DWORD err = GetLastError();
        if (SUCCEEDED(co)) CoUninitialize();
        // Values above 32 mean success; the others are the old error codes.
        if (rc <= 32) return make_error("无法打开浏览器: " + win32::error_text(err ? err : static_cast<DWORD>(rc)));
        return {};
    } catch (...) {
        return make_error("无法打开浏览器");
    }
}

}  // namespace quill
