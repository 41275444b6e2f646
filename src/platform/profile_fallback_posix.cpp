#include "platform/profile_fallback.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quill {

std::optional<std::string> account_profile_folder() noexcept {
    try {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] != '\0')
            return std::string(found->pw_dir);
    } catch (...) {
    }
    return std::nullopt;
}

std::string profile_fallback_folder(const EnvReader&) noexcept {
    // HOME is the only variable for this on POSIX; without it the password
    // database still knows the account's home.
    try {
        return account_profile_folder().value_or("/");
    } catch (...) {
        return "/";
    }
}

}  // namespace quill
