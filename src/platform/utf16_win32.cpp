#include "platform/utf16_win32.hpp"

#include "common/text.hpp"

namespace quill::win32 {

namespace {

bool is_high(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // Without MB_ERR_INVALID_CHARS an invalid sequence becomes U+FFFD.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// By hand rather than with WideCharToMultiByte, whose treatment of an
// unpaired surrogate depends on the flags and on the Windows version.
std::string narrow(std::wstring_view wide) {
    // wchar_t is one UTF-16 code unit on Windows.
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

bool is_valid_utf16(std::wstring_view wide) noexcept {
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t u = static_cast<char16_t>(wide[i]);
        if (is_high(u) && i + 1 < wide.size() && is_low(static_cast<char16_t>(wide[i + 1])))
            ++i;
        else if (is_high(u) || is_low(u))
            return false;
    }
    return true;
}

std::string error_text(DWORD code, HMODULE module) {
    wchar_t* buf = nullptr;
    const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                                   code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring w = (n && buf) ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
        w.pop_back();
    std::string text = narrow(w);
    if (!text.empty()) text += ' ';
    return text + "(os error " + std::to_string(code) + ")";
}

}  // namespace quill::win32
