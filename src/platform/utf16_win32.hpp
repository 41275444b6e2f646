#pragma once
// UTF-8 <-> UTF-16 for the Windows platform files. Included only by
// *_win32.cpp: everything outside them speaks UTF-8.
#include <windows.h>

#include <string>
#include <string_view>

namespace quill::win32 {

/// UTF-16 for a W function; invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

/// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);

/// True when `wide` has no unpaired surrogate (is valid Unicode).
bool is_valid_utf16(std::wstring_view wide) noexcept;

/// The one way a Windows platform file says an OS failure: the system's
/// message for `code` (FormatMessageW; from `module`'s message table when
/// given, as WinHTTP keeps its own), with "(os error N)" appended.
std::string error_text(DWORD code, HMODULE module = nullptr);

/// Closes a handle when it goes out of scope (null and INVALID are skipped).
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() noexcept {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) noexcept {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace quill::win32
