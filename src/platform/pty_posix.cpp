// POSIX pseudo terminal: posix_openpt + a slave opened with the window size
// set, the program started by the shared launcher (launch_posix.hpp) onto
// the slave as a new session with the slave as its controlling terminal, the
// master read until EIO/EOF, waitpid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/launch_posix.hpp"
#include "platform/os_error_posix.hpp"
#include "platform/pty.hpp"
#include "platform/pty_detail.hpp"
#include "platform/write_all_posix.hpp"

namespace quill {

namespace {

void close_fd(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The descriptors shared by the console, its reader and its writer. They are
// closed when the last of them is gone, so a reader blocked on another thread
// never reads from a descriptor number that was closed and reused.
struct Core {
    int master = -1;
    int wake_read = -1;   // readable once the console is closed
    int wake_write = -1;
    ~Core() {
        close_fd(master);
        close_fd(wake_read);
        close_fd(wake_write);
    }
};

class PosixReader final : public PtyReader {
public:
    explicit PosixReader(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    Result<std::size_t> read(char* buf, std::size_t cap) noexcept override {
        for (;;) {
            pollfd fds[2] = {{core_->master, POLLIN, 0}, {core_->wake_read, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return posix::os_error("poll", errno);
            }
            if (fds[1].revents != 0) return std::size_t{0};  // console closed
            if (fds[0].revents == 0) continue;
            const ssize_t n = ::read(core_->master, buf, cap);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0) return std::size_t{0};
            if (errno == EINTR || errno == EAGAIN) continue;
            // Linux reports the end of a pseudo terminal's output (every slave
            // descriptor closed) as EIO rather than a 0-byte read.
            if (errno == EIO) return std::size_t{0};
            return posix::os_error("read", errno);
        }
    }

private:
    std::shared_ptr<Core> core_;
};

class PosixWriter final : public PtyWriter {
public:
    explicit PosixWriter(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    Result<void> write_all(std::string_view bytes) noexcept override {
        if (const int e = posix::write_all(core_->master, bytes)) return posix::os_error("write", e);
        // A terminal master has no user-space buffer: written is flushed.
        return {};
    }

private:
    std::shared_ptr<Core> core_;
};

class PosixChild final : public PtyChild {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}

    ~PosixChild() override {
        bool reaped;
        {
            std::lock_guard lock(m_);
            reaped = reaped_;
            if (!reaped) ::kill(pid_, SIGKILL);
        }
        if (!reaped) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    Result<PtyExit> wait() noexcept override {
        // Wait without reaping first: until the reap below, the process id
        // cannot be reused, so terminate()/kill() never signal a stranger.
        siginfo_t info{};
        for (;;) {
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
            if (errno == EINTR) continue;
            return posix::os_error("waitid", errno);
        }
        std::lock_guard lock(m_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return posix::os_error("waitpid", errno);
        }
        reaped_ = true;
        cv_.notify_all();
        PtyExit e;
        if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
        return e;
    }

    bool wait_for(std::chrono::milliseconds limit) noexcept override {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return reaped_; });
    }

    void terminate() noexcept override { signal_program(SIGTERM); }
    void kill() noexcept override { signal_program(SIGKILL); }

private:
    void signal_program(int sig) noexcept {
        std::lock_guard lock(m_);
        // The program alone, not its process group: a browser or a gateway
        // it started on the terminal is the user's now and must outlive it.
        if (!reaped_) ::kill(pid_, sig);
    }

    pid_t pid_;
    std::mutex m_;
    std::condition_variable cv_;
    bool reaped_ = false;
};

// The child's side of the terminal (posix::ChildSession::Terminal): a session
// of its own whose controlling terminal is the slave, which also becomes its
// three standard streams.
class PosixConsole final : public PseudoConsole {
public:
    PosixConsole(std::shared_ptr<Core> core, int slave) : core_(std::move(core)), slave_(slave) {}
    ~PosixConsole() override {
        close();
        close_fd(slave_);
    }

    Result<std::unique_ptr<PtyChild>> spawn(const Command& cmd) noexcept override;
    void release_slave() noexcept override { close_fd(slave_); }
    Result<std::unique_ptr<PtyReader>> take_reader() noexcept override {
        return pty_detail::share_core<PtyReader, PosixReader>(core_);
    }
    Result<std::unique_ptr<PtyWriter>> take_writer() noexcept override {
        return pty_detail::share_core<PtyWriter, PosixWriter>(core_);
    }
    void program_ended() noexcept override {}
    void close() noexcept override {
        PtyState s = state_.load();
        if (s == PtyState::Closed || s == PtyState::Failed) return;
        state_ = PtyState::Closing;
        // Wake any blocked reader; the descriptors themselves go with the
        // last owner of the core.
        const char one = 1;
        [[maybe_unused]] const auto n = ::write(core_->wake_write, &one, 1);
        state_ = PtyState::Closed;
    }
    PtyState state() const noexcept override { return state_.load(); }

private:
    std::shared_ptr<Core> core_;
    int slave_;
    std::atomic<PtyState> state_{PtyState::Starting};
};

Result<std::unique_ptr<PtyChild>> PosixConsole::spawn(const Command& cmd) noexcept {
    return guarded([&]() -> Result<std::unique_ptr<PtyChild>> {
        if (slave_ < 0) return make_error("pseudo console: the slave side was already released");
        auto launch = posix::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        const int slave = slave_;
        auto pid = posix::spawn(*launch, {slave, slave, slave}, posix::ChildSession::Terminal);
        if (!pid) {
            state_ = PtyState::Failed;
            return make_error(pid.error());
        }
        state_ = PtyState::Running;
        return std::unique_ptr<PtyChild>(std::make_unique<PosixChild>(*pid));
    }, pty_detail::out_of_memory);
}

}  // namespace

namespace pty_detail {

Result<std::unique_ptr<PseudoConsole>> open_platform_console(PtySize size) {
    auto core = std::make_shared<Core>();
    core->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (core->master < 0) return posix::os_error("posix_openpt", errno);
    if (::grantpt(core->master) != 0 || ::unlockpt(core->master) != 0)
        return posix::os_error("unlockpt", errno);
    char name[128];
    if (::ptsname_r(core->master, name, sizeof name) != 0) return posix::os_error("ptsname", errno);
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return posix::os_error("open slave", errno);
    winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    if (::ioctl(slave, TIOCSWINSZ, &ws) != 0) {
        const int e = errno;
        ::close(slave);
        return posix::os_error("TIOCSWINSZ", e);
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(slave);
        return posix::os_error("pipe2", e);
    }
    core->wake_read = wake[0];
    core->wake_write = wake[1];
    return std::unique_ptr<PseudoConsole>(std::make_unique<PosixConsole>(std::move(core), slave));
}

}  // namespace pty_detail

}  // namespace quill
