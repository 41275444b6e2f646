#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file.hpp"
#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"
#include "platform/run_lock.hpp"

namespace quill {

namespace {

class FileLock final : public RunLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    // Closing the descriptor releases the lock.
    ~FileLock() override { ::close(fd_); }

private:
    int fd_;
};

}  // namespace

RunLockAttempt take_run_lock() noexcept {
    RunLockAttempt attempt;
    try {
        // Beside the run logs' fallback folder, in the user's own state
        // folder, made and checked as the logs' folder is (owner-only, never
        // through a link): a lock anyone could plant would let them block
        // every run.
        const auto logs = fallback_log_folder();
        if (!logs) {
            attempt.problem = "找不到用户自己的主文件夹";
            return attempt;
        }
        auto prepared = prepare_log_folder(*logs);
        if (!prepared) {
            attempt.problem = prepared.error();
            return attempt;
        }
        const std::filesystem::path file = prepared->parent_path() / "install.lock";
        // Never through a link someone planted in place of the file; the
        // file is not truncated or written, only locked.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            attempt.problem = posix::error_text(path_to_utf8(file).c_str(), errno);
            return attempt;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) {
                attempt.state = RunLockState::HeldElsewhere;
            } else {
                attempt.problem = posix::error_text("flock", e);
            }
            return attempt;
        }
        attempt.lock = std::make_unique<FileLock>(fd);
        attempt.state = RunLockState::Taken;
    } catch (const std::exception& e) {
        attempt.problem = e.what();
    }
    return attempt;
}

}  // namespace quill
