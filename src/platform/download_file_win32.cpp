/*
 * Opens a download target for writing, either emptied or positioned at its end, and wraps the
 * handle in an object that writes and finally flushes it. Both open functions allocate that object
 * before opening the file, so a failed allocation leaves no open handle behind. Exceptions in them
 * become an out-of-memory error.
 */
#include <windows.h>

#include "platform/download_file.hpp"
#include "platform/os_error_win32.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

class Win32DownloadFile final : public DownloadFile {
public:
    void adopt(HANDLE h) noexcept { h_.reset(h); }
    Result<void> write(std::string_view bytes) noexcept override {
        if (!h_.valid()) return win32::os_error(ERROR_INVALID_HANDLE);
        while (!bytes.empty()) {
            // WriteFile takes a 32-bit count, so large input is split: 2.5 GiB goes out as 1, 1
            // and 0.5 GiB.
            const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
            DWORD written = 0;
            if (!WriteFile(h_.get(), bytes.data(), chunk, &written, nullptr))
                return win32::os_error(GetLastError());
            // Advances by what was really written, so a short write continues with the rest.
            bytes.remove_prefix(written);
        }
        return {};
    }
    Result<void> close() noexcept override {
        if (!h_.valid()) return win32::os_error(ERROR_INVALID_HANDLE);
        // Emptying h_ first makes later write and close calls fail with ERROR_INVALID_HANDLE, even
        // when the flush fails.
        win32::Handle h(h_.release());
        if (!FlushFileBuffers(h.get())) return win32::os_error(GetLastError());
        return {};
    }

private:
    win32::Handle h_;
};

}  // namespace

Result<std::unique_ptr<DownloadFile>> create_download_file(const std::filesystem::path& path) noexcept {
    try {
        auto file = std::make_unique<Win32DownloadFile>();
        // A link (a reparse point) in its place is removed, not written
        // through: DeleteFileW and RemoveDirectoryW remove the link itself.
        if (const DWORD a = GetFileAttributesW(path.c_str());
            a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link to a folder carries the directory attribute and needs RemoveDirectoryW;
            // DeleteFileW handles only file links.
            if (!((a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())))
                return win32::os_error(GetLastError());
        }
        // Readers may look while it grows; nobody else may write or delete it.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return win32::os_error(GetLastError());
        file->adopt(h);
        return std::unique_ptr<DownloadFile>(std::move(file));
    } catch (...) {
        return win32::os_error(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace quill

namespace quill {

Result<std::unique_ptr<DownloadFile>> open_download_file_append(const std::filesystem::path& path) noexcept {
    try {
        auto file = std::make_unique<Win32DownloadFile>();
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return win32::os_error(GetLastError());
        // Handed over before the seek, so the object already owns the handle if that fails.
        file->adopt(h);
        LARGE_INTEGER zero{};
        // The position is set once: 500 existing bytes put the first write at offset 500, and
        // later writes follow on. The share mode keeps other writers from moving the end
        // meanwhile.
        if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) return win32::os_error(GetLastError());
        return std::unique_ptr<DownloadFile>(std::move(file));
    } catch (...) {
        return win32::os_error(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace quill
