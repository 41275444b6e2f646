#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/interrupt.hpp"

namespace quill {

namespace {

// The handler only writes the signal's number into this pipe; the watcher
// thread does the rest outside signal context.
int g_pipe_write = -1;

extern "C" void on_signal(int sig) {
    const int saved = errno;
    const unsigned char n = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto w = ::write(g_pipe_write, &n, 1);
    errno = saved;
}

}  // namespace

bool watch_interrupts(std::function<void(int)> on_interrupt) noexcept {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;
    try {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        g_pipe_write = p[1];
        // The watcher lives as long as the process: it is detached on purpose.
        std::thread([read_end = p[0], on_interrupt = std::move(on_interrupt)] {
            unsigned char sig = 0;
            ssize_t n;
            do {
                n = ::read(read_end, &sig, 1);
            } while (n < 0 && errno == EINTR);
            if (n == 1) on_interrupt(sig);
        }).detach();
        // A reader of our output that went away (`| grep -m1 -q`) must not
        // end the run between two steps: a write to it fails and is
        // dropped. Children get the default back when they are started.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return false;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        // SIGHUP: the terminal closed or the SSH session dropped, the POSIX
        // form of the console window closing.
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            if (::sigaction(sig, &sa, nullptr) != 0) return false;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quill
