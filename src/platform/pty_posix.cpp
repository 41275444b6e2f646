// POSIX pseudo terminal: posix_openpt + a slave opened with the window size
// set, the program forked onto the slave as a new session with the slave as
// its controlling terminal, the master read until EIO/EOF, waitpid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"
#include "platform/pty.hpp"
#include "platform/write_all_posix.hpp"

extern char** environ;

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
                return make_error(posix::error_text("poll", errno));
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
            return make_error(posix::error_text("read", errno));
        }
    }

private:
    std::shared_ptr<Core> core_;
};

class PosixWriter final : public PtyWriter {
public:
    explicit PosixWriter(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    Result<void> write_all(std::string_view bytes) noexcept override {
        if (const int e = posix::write_all(core_->master, bytes)) return make_error(posix::error_text("write", e));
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
            return make_error(posix::error_text("waitid", errno));
        }
        std::lock_guard lock(m_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return make_error(posix::error_text("waitpid", errno));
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

std::optional<std::string> search_path(const std::string& name, const std::string& path_value) {
    if (name.find('/') != std::string::npos) return name;
    std::size_t start = 0;
    while (start <= path_value.size()) {
        auto end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        std::string dir = path_value.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

class PosixConsole final : public PseudoConsole {
public:
    PosixConsole(std::shared_ptr<Core> core, int slave) : core_(std::move(core)), slave_(slave) {}
    ~PosixConsole() override {
        close();
        close_fd(slave_);
    }

    Result<std::unique_ptr<PtyChild>> spawn(const PtyCommand& cmd) noexcept override;
    void release_slave() noexcept override { close_fd(slave_); }
    Result<std::unique_ptr<PtyReader>> take_reader() noexcept override {
        try {
            return std::unique_ptr<PtyReader>(std::make_unique<PosixReader>(core_));
        } catch (...) {
            return make_error("out of memory");
        }
    }
    Result<std::unique_ptr<PtyWriter>> take_writer() noexcept override {
        try {
            return std::unique_ptr<PtyWriter>(std::make_unique<PosixWriter>(core_));
        } catch (...) {
            return make_error("out of memory");
        }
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

Result<std::unique_ptr<PtyChild>> PosixConsole::spawn(const PtyCommand& cmd) noexcept {
    try {
        if (slave_ < 0) return make_error("pseudo console: the slave side was already released");
        // Everything the child needs is prepared before fork(), so the child
        // makes only async-signal-safe calls.
        std::string path_value = "/usr/bin:/bin";
        std::vector<std::string> env_storage;
        for (const auto& [k, v] : cmd.env) {
            if (k == "PATH") path_value = v;
            env_storage.push_back(k + "=" + v);
        }
        const std::string prog = path_to_utf8(cmd.program);
        if (prog.empty()) return make_error("未指定要启动的程序");
        const auto found = search_path(prog, path_value);
        if (!found) return make_error("找不到程序: " + prog);
        std::vector<std::string> argv_storage{prog};
        argv_storage.insert(argv_storage.end(), cmd.args.begin(), cmd.args.end());
        std::vector<char*> argv, envp;
        for (auto& s : argv_storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env_storage) envp.push_back(s.data());
        envp.push_back(nullptr);
        const std::string cwd = cmd.cwd.empty() ? std::string() : path_to_utf8(cmd.cwd);

        int err_pipe[2];
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) return make_error(posix::error_text("pipe2", errno));
        if (err_pipe[1] < 3) {
            // Keep the error pipe clear of the three descriptors the child
            // replaces with the terminal.
            const int moved = ::fcntl(err_pipe[1], F_DUPFD_CLOEXEC, 3);
            ::close(err_pipe[1]);
            err_pipe[1] = moved;
            if (moved < 0) {
                ::close(err_pipe[0]);
                return make_error(posix::error_text("fcntl", errno));
            }
        }
        const int slave = slave_;
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int e = errno;
            ::close(err_pipe[0]);
            ::close(err_pipe[1]);
            return make_error(posix::error_text("fork", e));
        }
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaction(sig, &dfl, nullptr);
            int step_errno = 0;
            if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0 || ::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 ||
                ::dup2(slave, 2) < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) < 0)) {
                step_errno = errno;
            } else {
                // Only the terminal and the error pipe (close-on-exec) survive.
                if (err_pipe[1] > 3) ::close_range(3, static_cast<unsigned>(err_pipe[1]) - 1, 0);
                ::close_range(static_cast<unsigned>(err_pipe[1]) + 1, ~0U, 0);
                ::execve(found->c_str(), argv.data(), envp.data());
                step_errno = errno;
            }
            [[maybe_unused]] auto w = ::write(err_pipe[1], &step_errno, sizeof step_errno);
            ::_exit(127);
        }
        ::close(err_pipe[1]);
        int child_errno = 0;
        ssize_t got;
        do {
            got = ::read(err_pipe[0], &child_errno, sizeof child_errno);
        } while (got < 0 && errno == EINTR);
        ::close(err_pipe[0]);
        if (got == static_cast<ssize_t>(sizeof child_errno)) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            state_ = PtyState::Failed;
            return make_error(posix::error_text(("无法启动 " + prog).c_str(), child_errno));
        }
        state_ = PtyState::Running;
        return std::unique_ptr<PtyChild>(std::make_unique<PosixChild>(pid));
    } catch (...) {
        return make_error("pseudo console: out of memory");
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::pair<std::string, std::string>> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view kv(*e);
        const auto eq = kv.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    for (const auto& [name, value] : set) {
        bool replaced = false;
        for (auto& slot : env) {
            if (slot.first == name) {
                slot.second = value;
                replaced = true;
            }
        }
        if (!replaced) env.emplace_back(name, value);
    }
    return env;
}

Result<std::unique_ptr<PseudoConsole>> open_pseudo_console(PtySize size) noexcept {
    try {
        auto core = std::make_shared<Core>();
        core->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (core->master < 0) return make_error(posix::error_text("posix_openpt", errno));
        if (::grantpt(core->master) != 0 || ::unlockpt(core->master) != 0)
            return make_error(posix::error_text("unlockpt", errno));
        char name[128];
        if (::ptsname_r(core->master, name, sizeof name) != 0) return make_error(posix::error_text("ptsname", errno));
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return make_error(posix::error_text("open slave", errno));
        winsize ws{};
        ws.ws_col = size.cols;
        ws.ws_row = size.rows;
        if (::ioctl(slave, TIOCSWINSZ, &ws) != 0) {
            const int e = errno;
            ::close(slave);
            return make_error(posix::error_text("TIOCSWINSZ", e));
        }
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0) {
            const int e = errno;
            ::close(slave);
            return make_error(posix::error_text("pipe2", e));
        }
        core->wake_read = wake[0];
        core->wake_write = wake[1];
        return std::unique_ptr<PseudoConsole>(std::make_unique<PosixConsole>(std::move(core), slave));
    } catch (...) {
        return make_error("pseudo console: out of memory");
    }
}

}  // namespace quill
