#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/terminal_size.hpp"

namespace quill {

unsigned stdout_columns() noexcept {
    winsize ws{};
    if (::ioctl(1, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

namespace {

// Written from the signal handler, read by the watcher thread.
int resize_pipe[2] = {-1, -1};

void on_sigwinch(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; losing this one loses nothing.
    [[maybe_unused]] const auto n = ::write(resize_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool watch_terminal_resize(std::function<void()> on_resize) noexcept {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;
    try {
        if (::pipe2(resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        // The reader blocks; only the writer must never block in the handler.
        ::fcntl(resize_pipe[0], F_SETFL, ::fcntl(resize_pipe[0], F_GETFL) & ~O_NONBLOCK);
        // Detached: it lives as long as the program, which ends with _Exit.
        std::thread([callback = std::move(on_resize)] {
            char buf[64];
            for (;;) {
                const auto n = ::read(resize_pipe[0], buf, sizeof buf);
                if (n > 0) {
                    try {
                        callback();
                    } catch (...) {
                    }
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    return;
                }
            }
        }).detach();
        struct sigaction sa{};
        sa.sa_handler = on_sigwinch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        return ::sigaction(SIGWINCH, &sa, nullptr) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace quill
