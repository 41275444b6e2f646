#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.hpp"
#include "platform/log_file.hpp"
#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace {

class PosixLogFile final : public LogFile {
public:
    explicit PosixLogFile(int fd) : fd_(fd) {}
    ~PosixLogFile() override { ::close(fd_); }
    Result<void> write(std::string_view bytes) noexcept override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return make_error(posix::error_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

private:
    int fd_;
};

Result<std::unique_ptr<LogFile>> open_with(const std::filesystem::path& path, int flags, bool* exists) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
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

std::filesystem::path fallback_log_folder() noexcept {
    if (auto xdg = env_value("XDG_STATE_HOME"); xdg && !xdg->empty())
        return path_from_utf8(*xdg) / "quillomar" / "logs";
    const std::string home = env_or_empty("HOME");
    return path_from_utf8(home.empty() ? "/tmp" : home) / ".local" / "state" / "quillomar" / "logs";
}

}  // namespace quill
