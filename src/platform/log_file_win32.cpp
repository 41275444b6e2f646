#include <windows.h>

#include <string>

#include "platform/env.hpp"
#include "platform/log_file.hpp"
#include "platform/paths.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

class Win32LogFile final : public LogFile {
public:
    explicit Win32LogFile(HANDLE h) : h_(h) {}
    ~Win32LogFile() override { CloseHandle(h_); }
    Result<void> write(std::string_view bytes) noexcept override {
        while (!bytes.empty()) {
            DWORD written = 0;
            const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
            if (!WriteFile(h_, bytes.data(), chunk, &written, nullptr))
                return make_error(win32::error_text(GetLastError()));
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

std::filesystem::path fallback_log_folder() noexcept {
    std::string base;
    if (auto v = env_value("LOCALAPPDATA"))
        base = *v;
    else if (auto a = env_value("APPDATA"))
        base = *a;
    else
        base = "C:\\Users\\Default\\AppData\\Local";
    return path_from_utf8(base) / "Quillomar" / "logs";
}

}  // namespace quill
