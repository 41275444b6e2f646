#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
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

// Points `stream` (stdout or stderr) and its standard handle at the
// console's output. freopen("CONOUT$") does not do it: a GUI program's
// msvcrt streams start on the descriptor -2 ("no console"), on which Wine's
// freopen fails, and a failed freopen leaves the stream closed for good. So
// the console goes under the stream's usual descriptor (1 or 2), and the
// stream is pointed back at that descriptor.
bool bind_to_console(FILE* stream, DWORD which, int target) {
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_TEXT);
    if (fd < 0) {
        CloseHandle(h);
        return false;
    }
    const bool bound = _dup2(fd, target) == 0;
    _close(fd);
    if (!bound) return false;
    std::fflush(stream);
    stream->_file = target;
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(target)));
    return true;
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
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Already attached is fine: its CONOUT$ is the console to write to.
        // Windows answers ERROR_ACCESS_DENIED then; Wine attaches a GUI child
        // of a console program to that console itself (without standard
        // handles) and answers ERROR_ALREADY_EXISTS.
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_ALREADY_EXISTS) return;
    }
    // Buffered: the console would otherwise get each character as a write of
    // its own (the terminal front end flushes at every repaint).
    if (!out_ok && bind_to_console(stdout, STD_OUTPUT_HANDLE, 1)) std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    if (!err_ok && bind_to_console(stderr, STD_ERROR_HANDLE, 2)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void write_text(std::FILE* stream, std::string_view utf8) noexcept {
    try {
        if (utf8.empty()) return;
        // Whatever the stream holds goes first, so the order stays.
        std::fflush(stream);
        const intptr_t os = _get_osfhandle(_fileno(stream));
        HANDLE h = os == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(os);
        DWORD mode = 0;
        if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
            // A console shows UTF-16 whatever its code page; bytes written
            // to it would be read in that code page (936 on a Chinese
            // Windows), and changing the code page would outlive the program
            // in the user's cmd window.
            const std::wstring wide = win32::widen(utf8);
            const wchar_t* at = wide.data();
            std::size_t left = wide.size();
            while (left > 0) {
                // Bounded chunks: old consoles fail writes over 64 KiB.
                DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
                // Never between the two halves of a surrogate pair.
                if (chunk < left && chunk > 1 && at[chunk - 1] >= 0xD800 && at[chunk - 1] <= 0xDBFF) --chunk;
                DWORD written = 0;
                if (!WriteConsoleW(h, at, chunk, &written, nullptr) || written == 0) break;
                at += written;
                left -= written;
            }
            return;
        }
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
    } catch (...) {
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
