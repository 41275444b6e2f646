#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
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

// The signal taken from whichever of the two sources is readable first:
// the handler's pipe (threads that do not hold the signals back) or the
// signalfd (-1 when there is none). 0 when neither gives one.
int next_signal(int pipe_read, int signal_fd) {
    for (;;) {
        pollfd p[2] = {{pipe_read, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        const int r = ::poll(p, signal_fd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;
        if (p[0].revents != 0) {
            unsigned char sig = 0;
            const ssize_t n = ::read(pipe_read, &sig, 1);
            if (n == 1) return sig;
            if (n < 0 && errno == EINTR) continue;
            return 0;
        }
        signalfd_siginfo info{};
        const ssize_t n = ::read(signal_fd, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return 0;
    }
}

}  // namespace

bool watch_interrupts(std::function<void(int)> on_interrupt, InterruptThreads threads) noexcept {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;
    try {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        g_pipe_write = p[1];
        int signal_fd = -1;
        if (threads == InterruptThreads::WatcherOnly) {
            sigset_t held;
            sigemptyset(&held);
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
            // Held back before the watcher starts, so it and every later
            // thread inherit the mask; without a signalfd the handler alone
            // must see them, so they are let through again.
            if (::pthread_sigmask(SIG_BLOCK, &held, nullptr) == 0) {
                signal_fd = ::signalfd(-1, &held, SFD_CLOEXEC);
                if (signal_fd < 0) ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
            }
        }
        // The watcher lives as long as the process: it is detached on purpose.
        std::thread([read_end = p[0], signal_fd, on_interrupt = std::move(on_interrupt)] {
            if (const int sig = next_signal(read_end, signal_fd); sig != 0) on_interrupt(sig);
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

void prepare_process_signals() noexcept {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace quill
