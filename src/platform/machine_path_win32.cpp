/*
 * Reads the machine search path from the registry on each call and returns it as UTF-8, with every
 * failure, exceptions included, reported as nullopt.
 */
#include <windows.h>

#include "platform/machine_path.hpp"
#include "platform/registry_win32.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

constexpr const wchar_t* kEnvironmentKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

}  // namespace

std::optional<std::string> read_machine_path(std::string_view /*machine_env_file: POSIX only*/) noexcept {
    try {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        win32::KeyCloser closer{key};

        win32::RegistryText value;
        if (win32::read_registry_text(key, L"Path", value) != ERROR_SUCCESS) return std::nullopt;
        const DWORD type = value.type;
        // Other types, such as a number or raw binary, are not text and must not be decoded as
        // such.
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
        std::wstring& wide = value.text;
        // A NUL separates the strings of this type, so "A", NUL, "B" becomes two lines.
        if (type == REG_MULTI_SZ)
            for (auto& c : wide)
                if (c == L'\0') c = L'\n';
        return win32::narrow(wide);  // unpaired surrogates become U+FFFD
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
