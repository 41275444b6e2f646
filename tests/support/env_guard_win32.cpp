/*
 * Keeps a log of old values as UTF-16 and replays it backwards to undo the changes. Names and new
 * values are widened from UTF-8, but saved values are never converted, so they return exactly as
 * read.
 */
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf16_win32.hpp"
#include "support/env_guard.hpp"

namespace quill::test {

namespace {

// The value as UTF-16, unchanged (lone surrogates included); nullopt when
// the variable is not set.
std::optional<std::wstring> read_wide(const std::wstring& name) {
    // A zero return can also mean an empty value, so a stale error code must not pass for "not
    // found".
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    for (;;) {
        std::wstring value(size, L'\0');
        const DWORD got = GetEnvironmentVariableW(name.c_str(), value.data(), size);
        if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        // On success the count leaves out the terminator; if the buffer is too small it is the
        // size needed, terminator included. For "abc", size is 4 and got is 3.
        if (got < size) {
            value.resize(got);
            return value;
        }
        size = got;  // it grew in between
    }
}

}  // namespace

struct EnvGuard::Saved {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> values;

    const std::wstring& remember(std::string_view name) {
        std::wstring n = win32::widen(name);
        auto old = read_wide(n);
        values.emplace_back(std::move(n), std::move(old));
        return values.back().first;
    }
};

EnvGuard::EnvGuard() : saved_(std::make_unique<Saved>()) {}

EnvGuard::~EnvGuard() { restore(); }

void EnvGuard::set(std::string_view name, std::string_view value) {
    SetEnvironmentVariableW(saved_->remember(name).c_str(), win32::widen(value).c_str());
}

void EnvGuard::unset(std::string_view name) { SetEnvironmentVariableW(saved_->remember(name).c_str(), nullptr); }

void EnvGuard::restore() {
    auto& v = saved_->values;
    // Newest first, so the oldest saved state wins; a null value removes the variable.
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    v.clear();
}

}  // namespace quill::test
