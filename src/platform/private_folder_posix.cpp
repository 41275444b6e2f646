/*
 * Makes uniquely named folders that only this user can open, and checks whether a path is a real
 * folder of this user's.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"
#include "platform/private_folder.hpp"

namespace quill {

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                  std::string_view prefix) noexcept {
    return guarded([&]() -> Result<std::filesystem::path> {
        // mkdtemp overwrites the six X's in place, so the string must be writable and afterwards
        // holds the real name.
        std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            // Saved first, since the path conversion below may change errno.
            const int e = errno;
            return posix::os_error(path_to_utf8(parent).c_str(), e);
        }
        return std::filesystem::path(pattern);
    });
}

bool is_own_folder(const std::filesystem::path& path) noexcept {
    struct stat st {};
    // lstat describes a link itself, so a link to a folder fails S_ISDIR.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace quill
