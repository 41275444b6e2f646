/*
 * Asks Windows for the account's profile folder through the process token, and separately builds a
 * substitute folder from environment variables; neither function calls the other.
 */
#include "platform/profile_fallback.hpp"

#include <windows.h>
#include <userenv.h>

#include "platform/utf16_win32.hpp"

namespace quill {

std::optional<std::string> account_profile_folder() noexcept {
    try {
        HANDLE raw = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
        win32::Handle token(raw);
        DWORD size = 0;
        // With no buffer this call is expected to fail; it is made only for size, which counts the
        // terminating null.
        GetUserProfileDirectoryW(token.get(), nullptr, &size);
        if (size == 0) return std::nullopt;
        std::wstring folder(size, L'\0');
        if (!GetUserProfileDirectoryW(token.get(), folder.data(), &size)) return std::nullopt;
        // Cuts off the terminating null that size counted, so it does not end up inside the
        // returned string.
        folder.resize(wcsnlen(folder.c_str(), folder.size()));
        if (folder.empty() || !win32::is_valid_utf16(folder)) return std::nullopt;
        return win32::narrow(folder);
    } catch (...) {
        return std::nullopt;
    }
}

std::string profile_fallback_folder(const EnvReader& env) noexcept {
    try {
        if (auto v = env("HOMEPATH"); v && !v->empty()) return *v;
        // An empty SystemDrive is used as it is: only an unset one means "C:".
        return env("SystemDrive").value_or("C:") + "\\Users\\Default";
    } catch (...) {
        return "C:\\Users\\Default";
    }
}

}  // namespace quill
