#include <windows.h>
#include <shlobj.h>

#include "platform/registry_win32.hpp"
#include "platform/user_environment.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

Result<std::optional<UserPathValue>> read_user_path(std::string_view subkey) noexcept {
    return guarded([&]() -> Result<std::optional<UserPathValue>> {
        const std::wstring name = win32::widen(subkey);
        HKEY key = nullptr;
        LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &key);
        if (status == ERROR_FILE_NOT_FOUND) return std::optional<UserPathValue>{};
        if (status != ERROR_SUCCESS) return make_error("无法读取用户环境变量：" + win32::error_text(static_cast<DWORD>(status)));
        win32::KeyCloser closer{key};
        win32::RegistryText value;
        status = win32::read_registry_text(key, L"Path", value);
        if (status == ERROR_FILE_NOT_FOUND) return std::optional<UserPathValue>{};
        if (status != ERROR_SUCCESS) return make_error("无法读取用户 Path：" + win32::error_text(static_cast<DWORD>(status)));
        const DWORD type = value.type;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return make_error("用户 Path 的注册表类型不是字符串（REG_SZ/REG_EXPAND_SZ），不予修改");
        return std::optional<UserPathValue>{
            UserPathValue{win32::narrow(value.text), type == REG_SZ ? UserPathType::Plain : UserPathType::Expandable}};
    });
}

Result<void> write_user_path(const UserPathValue& value, std::string_view subkey) noexcept {
    return guarded([&]() -> Result<void> {
        const std::wstring name = win32::widen(subkey);
        HKEY key = nullptr;
        LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_READ | KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) return make_error("无法打开用户环境变量：" + win32::error_text(static_cast<DWORD>(status)));
        win32::KeyCloser closer{key};
        const std::wstring wide = win32::widen(value.text);
        const DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
        status = RegSetValueExW(key, L"Path", 0, value.type == UserPathType::Plain ? REG_SZ : REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
        if (status != ERROR_SUCCESS) return make_error("无法写入用户 Path：" + win32::error_text(static_cast<DWORD>(status)));
        return {};
    });
}

void broadcast_environment_change() noexcept {
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG: a hung window costs nothing; the 5 s bound each
    // window may take keeps a slow one from holding the run.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, &result);
}

std::optional<std::filesystem::path> user_node_folder() noexcept {
    try {
        std::wstring base;
        if (const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0); n > 1) {
            base.resize(n);
            const DWORD got = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), n);
            base.resize(got < n ? got : 0);
        }
        if (base.empty()) {
            PWSTR known = nullptr;
            if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK && known) base = known;
            CoTaskMemFree(known);
        }
        if (base.empty()) return std::nullopt;
        return std::filesystem::path(base) / L"Programs" / L"nodejs";
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
