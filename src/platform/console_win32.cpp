#include <windows.h>

#include <cstdio>

#include "platform/console.hpp"
#include "platform/utf16_win32.hpp"

// The C runtime's own splitter of the UTF-16 command line (msvcrt.dll), the
// one a -municode program's wmain gets its arguments from.
extern "C" {
struct QuillStartupInfo {
    int newmode;
};
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards, QuillStartupInfo* info);
}

namespace quill {

namespace {

bool usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() noexcept {
    // Started from a shell with pipes or files (or a terminal under Wine),
    // the inherited handles already work and must be kept: attaching would
    // send the output past a redirection.
    const bool out_ok = usable(STD_OUTPUT_HANDLE);
    const bool err_ok = usable(STD_ERROR_HANDLE);
    if (out_ok && err_ok) return;
    // Started from cmd or PowerShell, a GUI program has no standard handles;
    // without a parent console (Explorer) there is nowhere to write.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out_ok) {
        HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) SetStdHandle(STD_OUTPUT_HANDLE, h);
        if (!std::freopen("CONOUT$", "w", stdout)) return;
    }
    if (!err_ok) {
        HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) SetStdHandle(STD_ERROR_HANDLE, h);
        if (std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int wargc = 0;
    wchar_t** wargv = nullptr;
    wchar_t** wenv = nullptr;
    QuillStartupInfo info{0};
    // No wildcard expansion: an argument "*" stays "*".
    if (__wgetmainargs(&wargc, &wargv, &wenv, 0, &info) != 0 || !wargv)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(wargc));
    for (int i = 0; i < wargc; ++i) args.push_back(win32::narrow(wargv[i]));
    return args;
}

}  // namespace quill
