#include <windows.h>

#include <atomic>

#include "platform/interrupt.hpp"

namespace quill {

namespace {

std::function<void(int)>* g_on_interrupt = nullptr;
std::atomic<bool> g_fired{false};

// The system calls this on a thread of its own. For the console closing,
// log-off and shut-down it ends the process once this returns (or after a
// few seconds), so the callback does its work before returning.
// https://learn.microsoft.com/windows/console/handlerroutine
BOOL WINAPI on_console_event(DWORD event) {
    if (g_fired.exchange(true)) return TRUE;
    const int sig = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? 2 : 15;
    (*g_on_interrupt)(sig);
    return TRUE;
}

}  // namespace

bool watch_interrupts(std::function<void(int)> on_interrupt, InterruptThreads) noexcept {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;
    try {
        // Lives as long as the process, like the handler that uses it.
        g_on_interrupt = new std::function<void(int)>(std::move(on_interrupt));
        return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    } catch (...) {
        return false;
    }
}

void prepare_process_signals() noexcept {}

}  // namespace quill
