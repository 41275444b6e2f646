// run_window on Windows: one window per user session, the shell, and its ending.
#include <objbase.h>

#include <chrono>

#include "platform/clock.hpp"
#include "shell/win32/win32_shell.hpp"
#include "shell/window.hpp"
#include "shell/window_config.hpp"

namespace quill {

namespace {

// Named per session ("Local\"): two users on one machine each get a window.
constexpr wchar_t kInstanceMutex[] = L"Local\\cn.torvel.quillomar.window";

// Brings the window of the instance already running to the front. The
// first instance may still be starting (its window not created yet), so it
// is looked for a little while. This process was started by the user and
// may give the foreground away; the window is also asked to come forward
// itself, which works where the direct call is refused.
void present_running_window() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (HWND hwnd = FindWindowW(win32::kWindowClass, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            AllowSetForegroundWindow(owner);
            if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
            SetForegroundWindow(hwnd);
            PostMessageW(hwnd, win32::kPresentMessage, 0, 0);
            return;
        }
        if (std::chrono::steady_clock::now() >= end) return;
        real_sleeper().sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

}  // namespace quill

namespace quill::win32 {

int run_win32_window(const Settings& settings, ShellObserver* observer) noexcept {
    // Without the runtime nothing is shown at all: say so and stop.
    WebView2Runtime runtime;
    switch (find_webview2_runtime(runtime)) {
        case RuntimeSearch::Found: break;
        case RuntimeSearch::Missing:
            report_missing_runtime(observer);
            return 1;
        case RuntimeSearch::TooOld:
            report_start_failure(
                webview2_start_failure_message(WebView2StartFailure::RuntimeTooOld, runtime.version), observer);
            return 1;
    }
    // Kept until the process ends; the system drops it then.
    // ERROR_ACCESS_DENIED: it exists, made by an instance running elevated,
    // whose mutex this one may not open: already running all the same.
    HANDLE instance = CreateMutexW(nullptr, FALSE, kInstanceMutex);
    const DWORD created = GetLastError();
    if ((instance && created == ERROR_ALREADY_EXISTS) || (!instance && created == ERROR_ACCESS_DENIED)) {
        present_running_window();
        return 0;
    }
    // The web view's callbacks arrive on this thread through its messages.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        report_start_failure("COM 初始化失败", observer);
        return 1;
    }
    // Never destroyed: command workers may still answer after the window is
    // gone, and the process ends right after the loop.
    auto* shell = new Shell(settings, observer);
    if (!shell->open(runtime)) return 1;
    const int status = shell->run();
    // The window is closed: end now, interrupting a run still under way.
    end_window_run(shell->events(), status);
}

}  // namespace quill::win32

namespace quill {

int run_window(const Settings& settings) noexcept { return win32::run_win32_window(settings, nullptr); }

}  // namespace quill
