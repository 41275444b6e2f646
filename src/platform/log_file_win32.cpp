/*
 * Opens log files for appending, writes to them directly through Win32, and picks and prepares the
 * folder that holds them. Both public open functions go through open_with and differ only in
 * disposition: one demands a new name, the other also takes an existing file. A log folder is a
 * base plus the parts below it; fallback_log_folder chooses that pair and prepare_log_folder turns
 * it into one checked path.
 */
#include <windows.h>

#include <string>

#include "platform/env.hpp"
#include "platform/log_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/profile_fallback.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

// Owns the handle from construction on and closes it once, so it must be given a valid one;
// open_with rules out INVALID_HANDLE_VALUE first.
class Win32LogFile final : public LogFile {
public:
    explicit Win32LogFile(HANDLE h) : h_(h) {}
    ~Win32LogFile() override { CloseHandle(h_); }
    Result<void> write(std::string_view bytes) noexcept override {
        while (!bytes.empty()) {
            DWORD written = 0;
            // WriteFile takes a 32-bit count, so a larger size must be split rather than cut by
            // the cast: 600 MiB goes out as 256, 256 and 88 MiB.
            const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
            if (!WriteFile(h_, bytes.data(), chunk, &written, nullptr))
                return make_error(win32::error_text(GetLastError()));
            // Moves on by what was really written, so a short write continues with the remainder.
            bytes.remove_prefix(written);
        }
        return {};
    }

private:
    HANDLE h_;
};

Result<std::unique_ptr<LogFile>> open_with(const std::filesystem::path& path, DWORD disposition, bool* exists) {
    // FILE_APPEND_DATA alone makes every write go to the end of the file.
    HANDLE h = CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        // Lets the caller tell a name already taken from other failures. It is set only on
        // failure, so the caller must clear it beforehand.
        if (exists) *exists = (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS);
        return make_error(win32::error_text(e));
    }
    return std::unique_ptr<LogFile>(std::make_unique<Win32LogFile>(h));
}

}  // namespace

Result<std::unique_ptr<LogFile>> create_log_file_exclusive(const std::filesystem::path& path, bool& exists) noexcept {
    exists = false;
    return open_with(path, CREATE_NEW, &exists);
}

Result<std::unique_ptr<LogFile>> open_log_file_append(const std::filesystem::path& path) noexcept {
    return open_with(path, OPEN_ALWAYS, nullptr);
}

std::optional<LogFolder> fallback_log_folder(const LogEnvReader& env,
                                            const std::optional<std::string>& account) noexcept {
    try {
        // APPDATA roams to other machines and C:\Users\Default is every new
        // account's template: neither is a place for this user's logs.
        if (auto v = env("LOCALAPPDATA"); v && !v->empty())
            return LogFolder{path_from_utf8(*v), path_from_utf8("Quillomar\\logs")};
        // The profile root lies two levels higher than LOCALAPPDATA, so AppData and Local go into
        // the lower part and get the link checks of prepare_log_folder too.
        if (account && !account->empty())
            return LogFolder{path_from_utf8(*account), path_from_utf8("AppData\\Local\\Quillomar\\logs")};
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
        // Goes one component at a time, checking each before the next is added, so nothing is
        // created beyond a link. For "Quillomar\logs", Quillomar is checked first, then logs
        // inside it. The base itself gets no such check.
        for (const auto& part : folder.below) {
            current /= part;
            DWORD attributes = GetFileAttributesW(current.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                // A new folder inherits the permissions of the user's
                // profile folders, which only the user (and administrators)
                // may open.
                if (!CreateDirectoryW(current.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                    return make_error(path_to_utf8(current) + ": " + win32::error_text(GetLastError()));
                // Asked again because another process may have created the name in between, and
                // that could be a file or a link.
                attributes = GetFileAttributesW(current.c_str());
                if (attributes == INVALID_FILE_ATTRIBUTES)
                    return make_error(path_to_utf8(current) + ": " + win32::error_text(GetLastError()));
            }
            // Junctions and symbolic links are reparse points: never followed.
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                return make_error(path_to_utf8(current) + " 是链接，不使用");
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return make_error(path_to_utf8(current) + " 不是文件夹");
        }
        return current;
    });
}

}  // namespace quill
