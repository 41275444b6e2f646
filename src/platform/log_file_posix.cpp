#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file.hpp"
#include "platform/log_file_detail.hpp"
#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"
#include "platform/write_all_posix.hpp"

namespace quill {

namespace {

class PosixLogFile final : public LogFile {
public:
    explicit PosixLogFile(int fd) : fd_(fd) {}
    ~PosixLogFile() override { ::close(fd_); }
    Result<void> write(std::string_view bytes) noexcept override {
        if (const int e = posix::write_all(fd_, bytes)) return posix::os_error(e);
        return {};
    }

private:
    int fd_;
};

// Never through a link: a link planted in place of a log is no log of ours.
Result<std::unique_ptr<LogFile>> open_with(const std::filesystem::path& path, int flags, bool* exists) {
    int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644);
    // An appended log with a link in its place: the link goes, a file of our
    // own takes its place (the link's target is left as it is).
    if (fd < 0 && errno == ELOOP && (flags & O_EXCL) == 0 && ::unlink(path.c_str()) == 0)
        fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const int e = errno;
        if (exists) *exists = (e == EEXIST);
        return posix::os_error(e);
    }
    return std::unique_ptr<LogFile>(std::make_unique<PosixLogFile>(fd));
}

}  // namespace

Result<std::unique_ptr<LogFile>> create_log_file_exclusive(const std::filesystem::path& path, bool& exists) noexcept {
    exists = false;
    // O_CREAT with O_EXCL makes the check and the creation one step, so two processes cannot both
    // create the same name.
    return open_with(path, O_CREAT | O_EXCL | O_APPEND, &exists);
}

Result<std::unique_ptr<LogFile>> open_log_file_append(const std::filesystem::path& path) noexcept {
    return open_with(path, O_CREAT | O_APPEND, nullptr);
}

namespace log_file_detail {

std::span<const FolderCandidate> fallback_candidates() noexcept {
    // Relative values are invalid for both variables (the XDG Base
    // Directory rules); a relative folder would land wherever the program was started.
    static constexpr FolderCandidate candidates[] = {
        {"XDG_STATE_HOME", "quillomar/logs", true},
        {"HOME", ".local/state/quillomar/logs", true},
        {"", ".local/state/quillomar/logs", false},
    };
    return candidates;
}

namespace {

/// "{folder}: {the OS error}", with the kind errno gives it.
Error folder_error(const std::filesystem::path& folder, int err) {
    return posix::os_error(path_to_utf8(folder).c_str(), err);
}

}  // namespace

Result<void> claim_folder(const std::filesystem::path& current) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
        if (errno != ENOENT) return folder_error(current, errno);
        // Made owner-only from the start: nobody else may list or add to
        // it, not even in the moment before a chmod.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            return folder_error(current, errno);
        if (::lstat(current.c_str(), &st) != 0)
            return folder_error(current, errno);
    }
    if (S_ISLNK(st.st_mode)) return make_error(path_to_utf8(current) + " 是符号链接，不使用");
    if (!S_ISDIR(st.st_mode)) return make_error(path_to_utf8(current) + " 不是文件夹");
    if (st.st_uid != ::geteuid()) return make_error(path_to_utf8(current) + " 属于其他用户，不使用");
    return {};
}

Result<void> seal_folder(const std::filesystem::path& current) {
    if (::chmod(current.c_str(), 0700) != 0) return folder_error(current, errno);
    return {};
}

}  // namespace log_file_detail

}  // namespace quill
