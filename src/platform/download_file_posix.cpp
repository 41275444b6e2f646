/*
 * Opens a download target, either afresh or at its end, and hands the descriptor to an object that
 * owns it from then on. Writes go through that descriptor until close() syncs and releases it; the
 * destructor closes it without syncing if close() was never called.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/download_file.hpp"
#include "platform/os_error_posix.hpp"
#include "platform/write_all_posix.hpp"

namespace quill {

namespace {

class PosixDownloadFile final : public DownloadFile {
public:
    PosixDownloadFile(int fd, off_t size) : fd_(fd), written_(size) {}
    ~PosixDownloadFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    Result<void> write(std::string_view bytes) noexcept override {
        if (fd_ < 0) return posix::os_error(EBADF);
        if (const int e = posix::write_all(fd_, bytes)) return posix::os_error(e);
#ifdef SYNC_FILE_RANGE_WRITE
        // Start write-back of what was just written without waiting for it,
        // so the flush in close() finds little left to do. Advice only.
        ::sync_file_range(fd_, written_, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
#endif
        // Only the write-back hint uses this offset: resuming at 1000 bytes, a 300-byte chunk
        // hints range 1000 to 1300.
        written_ += static_cast<off_t>(bytes.size());
        return {};
    }
    Result<void> close() noexcept override {
        if (fd_ < 0) return posix::os_error(EBADF);
        const int fd = fd_;
        // Cleared before anything can fail, so the destructor never closes the same number twice.
        fd_ = -1;
        // Write-back errors (a full disk on NFS, for instance) show up here.
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
            // Saved first, because close may overwrite errno.
            const int e = errno;
            ::close(fd);
            return posix::os_error(e);
        }
        if (::close(fd) != 0 && errno != EINTR) return posix::os_error(errno);
        return {};
    }

private:
    int fd_;
    off_t written_;
};

// Takes over `fd` even on failure, so callers must not close it.
Result<std::unique_ptr<DownloadFile>> adopt(int fd, off_t size) noexcept {
    try {
        return std::unique_ptr<DownloadFile>(std::make_unique<PosixDownloadFile>(fd, size));
    } catch (...) {
        ::close(fd);
        return posix::os_error(ENOMEM);
    }
}

}  // namespace

Result<std::unique_ptr<DownloadFile>> open_download_file_append(const std::filesystem::path& path) noexcept {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return posix::os_error(errno);
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file examined is the one written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return posix::os_error(EPERM);
    }
    return adopt(fd, st.st_size);
}

Result<std::unique_ptr<DownloadFile>> create_download_file(const std::filesystem::path& path) noexcept {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return posix::os_error(errno);
    // O_EXCL makes the open fail if an entry reappears after the unlink.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return posix::os_error(errno);
    return adopt(fd, 0);
}

}  // namespace quill
