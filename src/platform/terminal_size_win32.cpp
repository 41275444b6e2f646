#include <windows.h>

#include <atomic>
#include <thread>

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

bool watch_terminal_resize(std::function<void()> on_resize) noexcept {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;
    try {
        // A console tells of its resizes only through its input queue
        // (WINDOW_BUFFER_SIZE_EVENT), and reading that queue would take the
        // user's keys from whoever else reads them; peeking leaves the events
        // to pile up. Asking for the width a few times a second reads nothing
        // of the input and costs one call each time.
        // Detached: it lives as long as the program, which ends with _Exit.
        // The width it starts from is read here, not in the thread: a
        // resize before the thread first runs is still a change.
        std::thread([callback = std::move(on_resize), last = stdout_columns()]() mutable {
            for (;;) {
                Sleep(250);
                const unsigned now = stdout_columns();
                if (now == last) continue;
                last = now;
                try {
                    callback();
                } catch (...) {
                }
            }
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quill
