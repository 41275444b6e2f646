#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace {

// Reads up to `max_bytes` of the regular file at `path`: its start, or its
// end when `from_end`. One open for both, so the head and the tail refuse
// the same things.
Result<FileHead> read_regular(const std::filesystem::path& path, std::size_t max_bytes, bool from_end) noexcept {
    try {
        // O_NONBLOCK: opening a FIFO for reading otherwise waits for a
        // writer, for ever. It has no effect on a regular file's reads.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return posix::os_error(errno);
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0) return posix::os_error(errno);
        if (!S_ISREG(st.st_mode)) return make_error("不是普通文件");
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const bool skip = from_end && size > max_bytes;
        if (skip && ::lseek(fd, static_cast<off_t>(size - max_bytes), SEEK_SET) < 0)
            return posix::os_error(errno);
        auto read = paths_detail::read_up_to(
            [fd](char* buf, std::size_t n) -> Result<std::size_t> {
                for (;;) {
                    const ssize_t got = ::read(fd, buf, n);
                    if (got >= 0) return static_cast<std::size_t>(got);
                    if (errno != EINTR) return posix::os_error(errno);
                }
            },
            max_bytes);
        // A tail is whole when nothing before it was skipped.
        if (read && from_end) read->whole = !skip;
        return read;
    } catch (...) {
        return make_error("read error");
    }
}

}  // namespace

Result<FileHead> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) noexcept {
    return read_regular(path, max_bytes, false);
}

Result<FileHead> read_regular_file_tail(const std::filesystem::path& path, std::size_t max_bytes) noexcept {
    return read_regular(path, max_bytes, true);
}

bool is_own_regular_file(const std::filesystem::path& path) noexcept {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace quill
