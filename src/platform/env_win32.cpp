#include <windows.h>

#include <vector>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

EnvValue read_env(std::string_view name) noexcept {
    try {
        const std::wstring wname = win32::widen(name);
        std::wstring value(256, L'\0');
        for (;;) {
            // An empty value also returns 0; only the error code tells it
            // from an unset variable.
            SetLastError(ERROR_SUCCESS);
            const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (n == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {EnvState::Unset, {}};
                return {EnvState::Value, {}};
            }
            if (n < value.size()) {
                value.resize(n);
                break;
            }
            value.resize(n);  // n counts the terminating NUL when too small
        }
        if (!win32::is_valid_utf16(value)) return {EnvState::NotUnicode, {}};
        return {EnvState::Value, win32::narrow(value)};
    } catch (...) {
        return {EnvState::Unset, {}};
    }
}

std::optional<std::string> env_value(std::string_view name) noexcept {
    auto v = read_env(name);
    if (v.state != EnvState::Value) return std::nullopt;
    return std::move(v.value);
}

std::string env_or_empty(std::string_view name) noexcept {
    try {
        return env_value(name).value_or(std::string());
    } catch (...) {
        return {};
    }
}

void set_env(std::string_view name, std::string_view value) noexcept {
    try {
        // The process environment block is what children inherit and what
        // read_env reads; the C runtime's copy is not used anywhere.
        SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str());
    } catch (...) {
    }
}

Result<std::filesystem::path> program_folder() noexcept {
    try {
        std::wstring buf(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
            if (n == 0) return make_error("无法确定程序所在目录: " + win32::error_text(GetLastError()));
            if (n < buf.size()) {
                buf.resize(n);
                break;
            }
            // Truncated: the path is longer than MAX_PATH (long-path systems).
            if (buf.size() >= 32768) return make_error("无法确定程序所在目录: 路径过长");
            buf.resize(buf.size() * 2);
        }
        return std::filesystem::path(buf).parent_path();
    } catch (...) {
        return make_error("无法确定程序所在目录");
    }
}

const char* home_variable() noexcept { return "USERPROFILE"; }

char path_list_separator() noexcept { return ';'; }

}  // namespace quill
