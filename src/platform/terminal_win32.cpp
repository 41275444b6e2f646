#include <windows.h>

#include "platform/terminal.hpp"

namespace quill {

bool stdout_is_terminal() noexcept {
    DWORD mode = 0;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void prepare_console_output() noexcept {
    // Lets the progress bar's "\r" and erase-line sequences work in conhost.
    DWORD mode = 0;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
        SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace quill
