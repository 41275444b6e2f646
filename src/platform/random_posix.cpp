/*
 * Fills the caller's buffer from getrandom, looping because a call may return fewer bytes than
 * asked or be interrupted by a signal before delivering any.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/os_error_posix.hpp"
#include "platform/random_detail.hpp"

namespace quill::detail {

Result<void> fill_random(char* out, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return posix::os_error("getrandom", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace quill::detail
