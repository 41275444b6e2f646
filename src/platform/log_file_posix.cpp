#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.hpp"
#include "platform/log_file.hpp"
#include "platform/os_error.hpp"
#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"
#include "platform/profile_fallback.hpp"
#include "platform/write_all_posix.hpp"

namespace quill {

namespace {

class PosixLogFile final : public LogFile {
public:
    explicit PosixLogFile(int fd) : fd_(fd) {}
    ~PosixLogFile() override { ::close(fd_); }
    Result<void> write(std::string_view bytes) noexcept override {
        if (const int e = posix::write_all(fd_, bytes)) return make_error(posix::error_text(e));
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
        return make_error(posix::error_text(e));
    }
    return std::unique_ptr<LogFile>(std::make_unique<PosixLogFile>(fd));
}

}  // namespace

Result<std::unique_ptr<LogFile>> create_log_file_exclusive(const std::filesystem::path& path, bool& exists) noexcept {
    exists = false;
    return open_with(path, O_CREAT | O_EXCL | O_APPEND, &exists);
}

Result<std::unique_ptr<LogFile>> open_log_file_append(const std::filesystem::path& path) noexcept {
    return open_with(path, O_CREAT | O_APPEND, nullptr);
}

std::optional<LogFolder> fallback_log_folder(const LogEnvReader& env,
                                            const std::optional<std::string>& account) noexcept {
    try {
        // Relative values are invalid for both (XDG Base Directory spec);
        // a relative folder would land wherever the program was started.
        if (auto xdg = env("XDG_STATE_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
            return LogFolder{path_from_utf8(*xdg), "quillomar/logs"};
        if (auto home = env("HOME"); home && !home->empty() && home->front() == '/')
            return LogFolder{path_from_utf8(*home), ".local/state/quillomar/logs"};
        if (account && !account->empty()) return LogFolder{path_from_utf8(*account), ".local/state/quillomar/logs"};
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<LogFolder> fallback_log_folder() noexcept {
    return fallback_log_folder([](std::string_view name) { return env_value(name); }, account_profile_folder());
}

Result<std::filesystem::path> prepare_log_folder(const LogFolder& folder) noexcept {
    return guarded([&]() -> Result<std::filesystem::path> {
        std::error_code ec;
        std::filesystem::create_directories(folder.base, ec);
        if (ec) return os_error(path_to_utf8(folder.base) + ": ", ec);
        std::filesystem::path current = folder.base;
        for (const auto& part : folder.below) {
            current /= part;
            struct stat st {};
            if (::lstat(current.c_str(), &st) != 0) {
                if (errno != ENOENT) return make_error(path_to_utf8(current) + ": " + posix::error_text(errno));
                // Made owner-only from the start: nobody else may list or
                // add to it, not even in the moment before a chmod.
                if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
                    return make_error(path_to_utf8(current) + ": " + posix::error_text(errno));
                if (::lstat(current.c_str(), &st) != 0)
                    return make_error(path_to_utf8(current) + ": " + posix::error_text(errno));
            }
            if (S_ISLNK(st.st_mode)) return make_error(path_to_utf8(current) + " 是符号链接，不使用");
            if (!S_ISDIR(st.st_mode)) return make_error(path_to_utf8(current) + " 不是文件夹");
            if (st.st_uid != ::geteuid()) return make_error(path_to_utf8(current) + " 属于其他用户，不使用");
        }
        if (::chmod(current.c_str(), 0700) != 0) return make_error(path_to_utf8(current) + ": " + posix::error_text(errno));
        return current;
    });
}

}  // namespace quill
