// Child processes on POSIX: each one leads a process group of its own
// (launch_posix.hpp), so that ending the group at a time-out or an interrupt
// also ends what it started. The waiting thread polls the two output pipes,
// the child's pidfd (when the kernel has them) and the interrupt pipe, with
// the time left as the poll's time-out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "common/text.hpp"
#include "platform/launch_posix.hpp"
#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_detail.hpp"
#include "platform/stop_plan.hpp"

namespace quill {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the forced end, how long the pipes are still read: something that
// left the group (a new session) may hold them open for ever.
constexpr auto kDrainAfterKill = 1000ms;
// The pipe size for a child whose output is followed as it comes: the
// default limit of /proc/sys/fs/pipe-max-size.
constexpr int kFollowedPipeBytes = 1 << 20;

// How a child ended at its limit or by an interrupt goes, with everything in
// its group: asked, child_end_grace, forced, then its pipes read a little
// longer. The waiting loop takes the steps as their times come, reading the
// pipes meanwhile.
constexpr StopPlan kGroupStop{{StopAction::Terminate, child_end_grace}, {StopAction::Kill, kDrainAfterKill}};

// Everything in the group, the child's children too; an ended leader still
// holds the group's id.
void signal_group(pid_t pid, StopAction action) {
    if (action == StopAction::Terminate) ::kill(-pid, SIGTERM);
    if (action == StopAction::Kill) ::kill(-pid, SIGKILL);
}

// Readable for ever once end_running_children() has been called. Made
// before the first bounded child is waited for.
struct InterruptPipe {
    int read = -1;
    int write = -1;
    InterruptPipe() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = p[0];
            write = p[1];
        }
    }
};

InterruptPipe& interrupt_pipe() {
    static InterruptPipe p;
    return p;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

// True once the child has ended; it stays a zombie (not reaped), so its
// process id, and with it the group id, cannot be taken by another process
// while we may still signal the group.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

int millis_until(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// One child from fork to reap.
class Child {
public:
    Child(pid_t pid, int out, int err, process_detail::OutputCollector& collector, bool bounded)
        : pid_(pid), collector_(collector), bounded_(bounded) {
        fds_[0] = out;
        fds_[1] = err;
        pidfd_ = open_pidfd(pid);
    }
    ~Child() {
        for (int fd : {fds_[0], fds_[1], pidfd_})
            if (fd >= 0) ::close(fd);
    }

    // Waits until the child has ended and both pipes are closed, ending the
    // group when `deadline` passes or an interrupt arrives. Returns the
    // wait status.
    int wait(Clock::time_point deadline, ProcessOutput& result) {
        std::size_t steps_taken = 0;  // of kGroupStop; 0 while the child runs unhindered
        Clock::time_point next_step = deadline;
        bool ended = false;
        while (fds_[0] >= 0 || fds_[1] >= 0 || !ended) {
            pollfd p[4];
            int n = 0;
            int index[2] = {-1, -1};
            for (int i = 0; i < 2; ++i)
                if (fds_[i] >= 0) {
                    index[i] = n;
                    p[n++] = {fds_[i], POLLIN, 0};
                }
            const int pid_slot = (!ended && pidfd_ >= 0) ? n : -1;
            if (pid_slot >= 0) p[n++] = {pidfd_, POLLIN, 0};
            const int wake_slot = (bounded_ && steps_taken == 0 && interrupt_pipe().read >= 0) ? n : -1;
            if (wake_slot >= 0) p[n++] = {interrupt_pipe().read, POLLIN, 0};

            int timeout = bounded_ || steps_taken > 0 ? millis_until(next_step) : -1;
            // Without a pidfd the end of a child whose pipes are closed is
            // noticed by looking again shortly.
            if (!ended && pidfd_ < 0 && fds_[0] < 0 && fds_[1] < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
            const int r = ::poll(p, static_cast<nfds_t>(n), timeout);
            if (r < 0 && errno != EINTR) break;
            for (int i = 0; i < 2 && r > 0; ++i)
                if (index[i] >= 0 && (p[index[i]].revents & (POLLIN | POLLHUP | POLLERR))) read_from(i);
            if (!ended && (pidfd_ < 0 || (pid_slot >= 0 && r > 0 && p[pid_slot].revents))) ended = has_ended(pid_);

            const bool interrupt = wake_slot >= 0 && r > 0 && (p[wake_slot].revents & POLLIN);
            const bool due = steps_taken == 0 ? interrupt || (bounded_ && Clock::now() >= deadline)
                                              : Clock::now() >= next_step;
            if (due) {
                if (steps_taken == 0) (interrupt ? result.interrupted : result.timed_out) = true;
                if (steps_taken == kGroupStop.size()) break;
                const StopStep& step = kGroupStop[steps_taken++];
                signal_group(pid_, step.action);
                next_step = Clock::now() + step.grace;
            }
        }
        if (steps_taken > 0 && !ended) signal_group(pid_, StopAction::Kill);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

private:
    void read_from(int i) {
        char buf[65536];
        const ssize_t n = ::read(fds_[i], buf, sizeof buf);
        if (n > 0) {
            collector_.feed(i == 0 ? OutputStream::Out : OutputStream::Err,
                            std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(fds_[i]);
            fds_[i] = -1;
        }
    }

    pid_t pid_;
    int fds_[2] = {-1, -1};
    int pidfd_ = -1;
    process_detail::OutputCollector& collector_;
    bool bounded_;
};

Result<ProcessOutput> run(const Command& cmd, std::optional<std::chrono::milliseconds> limit,
                          const OutputCapture& capture) noexcept {
    return guarded([&]() -> Result<ProcessOutput> {
        // Only bounded waits are ended by an interrupt; the others run
        // programs that are left running on purpose.
        std::optional<process_detail::BoundedWait> registration;
        if (limit) {
            registration.emplace();
            if (!registration->admitted()) return make_error("安装已被中断，未启动 " + path_to_utf8(cmd.program));
            (void)interrupt_pipe();
        }
        auto launch = posix::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        int out_pipe[2], err_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return posix::os_error("pipe2", errno);
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            const int e = errno;
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return posix::os_error("pipe2", e);
        }
        // A program that prints a lot (npm) fills a 64 KiB pipe between two
        // of our reads and waits to be woken for each one; a larger pipe
        // lets it write on while we read. Only where the output is followed
        // as it comes; the pipe stays as it is when the system refuses.
        if (capture.sink) {
            (void)::fcntl(out_pipe[0], F_SETPIPE_SZ, kFollowedPipeBytes);
            (void)::fcntl(err_pipe[0], F_SETPIPE_SZ, kFollowedPipeBytes);
        }
        const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
        auto pid = posix::spawn(*launch, {-1, out_pipe[1], err_pipe[1]}, posix::ChildSession::OwnGroup);
        // Our copies of the write ends go now, so the reads see the end of
        // output when the child (and whatever inherited from it) is done.
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        if (!pid) {
            ::close(out_pipe[0]);
            ::close(err_pipe[0]);
            return make_error(pid.error());
        }
        process_detail::OutputCollector collector(capture);
        ProcessOutput result;
        Child child(*pid, out_pipe[0], err_pipe[0], collector, limit.has_value());
        const int status = child.wait(deadline, result);
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        collector.finish(result);
        return result;
    });
}

}  // namespace

namespace process_detail {

std::string decode_output(std::string_view raw) { return decode_utf8_lenient(raw); }

void wake_bounded_waits() noexcept {
    const char one = 1;
    if (interrupt_pipe().write >= 0) {
        [[maybe_unused]] const auto n = ::write(interrupt_pipe().write, &one, 1);
    }
}

void clear_wake() noexcept {
    char buf[64];
    if (interrupt_pipe().read >= 0)
        while (::read(interrupt_pipe().read, buf, sizeof buf) > 0) {
        }
}

Result<ProcessOutput> run_unbounded(const Command& cmd) noexcept { return run(cmd, std::nullopt, {}); }

}  // namespace process_detail

std::optional<std::filesystem::path> find_on_path(const std::string& name) noexcept {
    try {
        const char* path = std::getenv("PATH");
        if (auto f = posix::search_path(name, path ? path : "")) return path_from_utf8(*f);
    } catch (...) {
    }
    return std::nullopt;
}

Result<ProcessOutput> run_process(const Command& cmd, std::chrono::milliseconds limit,
                                  const OutputCapture& capture) noexcept {
    return run(cmd, limit, capture);
}

Result<void> start_detached(const Command& cmd) noexcept {
    return guarded([&]() -> Result<void> {
        auto launch = posix::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        auto pid = posix::spawn(*launch, {}, posix::ChildSession::Detached);
        if (!pid) return make_error(pid.error());
        return {};
    });
}

}  // namespace quill
