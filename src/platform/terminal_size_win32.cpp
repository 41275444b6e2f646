#include <windows.h>

#include "platform/terminal_size.hpp"

namespace quill {

unsigned stdout_columns() noexcept {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!h || h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return 0;
    // The visible window, not the (often wider) buffer: that is where a line wraps.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? static_cast<unsigned>(width) : 0;
}

bool watch_terminal_resize(std::function<void()>) noexcept { return false; }

}  // namespace quill
