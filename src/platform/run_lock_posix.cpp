#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "platform/log_file.hpp"
#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"
#include "platform/run_lock.hpp"

namespace quill {

namespace {

// Both descriptors; closing them releases both locks.
class HeldLocks final : public RunLock {
public:
    HeldLocks(int file, int name) : file_(file), name_(name) {}
    ~HeldLocks() override {
        if (name_ >= 0) ::close(name_);
        if (file_ >= 0) ::close(file_);
    }

private:
    int file_, name_;
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// The account's own lock: beside the run logs' fallback folder, in the
// user's own state folder, made and checked as the logs' folder is
// (owner-only, never through a link). -1 with `attempt` filled in when it
// is held or cannot be had.
int take_account_lock(RunLockAttempt& attempt) {
    const auto logs = fallback_log_folder();
    if (!logs) {
        attempt.problem = "找不到用户自己的主文件夹";
        return -1;
    }
    auto prepared = prepare_log_folder(*logs);
    if (!prepared) {
        attempt.problem = prepared.error();
        return -1;
    }
    const std::filesystem::path file = prepared->parent_path() / "install.lock";
    // Never through a link: one in place of the file is removed (the folder
    // is the user's own) and the file made afresh. The file is not
    // truncated or written, only locked.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP && ::unlink(file.c_str()) == 0)
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        attempt.problem = posix::error_text(path_to_utf8(file).c_str(), errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK)
            attempt.state = RunLockState::HeldElsewhere;
        else
            attempt.problem = posix::error_text("flock", e);
        return -1;
    }
    return fd;
}

// The machine's lock: a socket bound to a name of our own in the abstract
// namespace, which every account shares and no file backs (nothing to
// plant, nothing left behind). Close-on-exec, so the gateway the run starts
// (and leaves running) does not go on holding it.
int take_machine_lock(std::uint16_t port, RunLockAttempt& attempt) {
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) {
        attempt.problem = posix::error_text("socket", errno);
        return -1;
    }
    const std::string name = "quillomar-install-run-" + std::to_string(port);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EADDRINUSE)
            attempt.state = RunLockState::HeldElsewhere;
        else
            attempt.problem = posix::error_text("bind", errno);
        return -1;
    }
    return s.release();
}

}  // namespace

RunLockAttempt take_run_lock(std::uint16_t gateway_port) noexcept {
    RunLockAttempt attempt;
    try {
        // Either lock held by another program refuses the run; one that
        // cannot be had is no reason to refuse it while the other is ours.
        Fd file{take_account_lock(attempt)};
        if (attempt.state == RunLockState::HeldElsewhere) return attempt;
        const std::string account_problem = std::exchange(attempt.problem, std::string());
        Fd name{take_machine_lock(gateway_port, attempt)};
        if (attempt.state == RunLockState::HeldElsewhere) return attempt;
        if (file.fd < 0 && name.fd < 0) {
            attempt.problem = account_problem + "; " + attempt.problem;
            return attempt;
        }
        attempt.lock = std::make_unique<HeldLocks>(file.release(), name.release());
        attempt.state = RunLockState::Taken;
    } catch (const std::exception& e) {
        attempt.problem = e.what();
    }
    return attempt;
}

}  // namespace quill
