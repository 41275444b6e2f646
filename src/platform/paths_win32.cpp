#include <windows.h>

#include "platform/paths.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

Result<FileHead> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) noexcept {
    try {
        // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is
        // refused by type below like any other thing that is not a file.
        win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return make_error(win32::error_text(GetLastError()));
        // A pipe or a console device answers FILE_TYPE_PIPE / FILE_TYPE_CHAR,
        // and a read from either may wait for ever.
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return make_error("不是普通文件");
        return paths_detail::read_up_to(
            [&file](char* buf, std::size_t size) -> Result<std::size_t> {
                DWORD n = 0;
                if (!ReadFile(file.get(), buf, static_cast<DWORD>(size), &n, nullptr))
                    return make_error(win32::error_text(GetLastError()));
                return static_cast<std::size_t>(n);
            },
            max_bytes);
    } catch (...) {
        return make_error("read error");
    }
}

Result<FileHead> read_regular_file_tail(const std::filesystem::path& path, std::size_t max_bytes) noexcept {
    try {
        win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return make_error(win32::error_text(GetLastError()));
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return make_error("不是普通文件");
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.get(), &size)) return make_error(win32::error_text(GetLastError()));
        const auto bytes = static_cast<unsigned long long>(size.QuadPart);
        const bool from_start = bytes <= max_bytes;
        if (!from_start) {
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(bytes - max_bytes);
            if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return make_error(win32::error_text(GetLastError()));
        }
        auto tail = paths_detail::read_up_to(
            [&file](char* buf, std::size_t n) -> Result<std::size_t> {
                DWORD got = 0;
                if (!ReadFile(file.get(), buf, static_cast<DWORD>(n), &got, nullptr))
                    return make_error(win32::error_text(GetLastError()));
                return static_cast<std::size_t>(got);
            },
            max_bytes);
        if (tail) tail->whole = from_start;
        return tail;
    } catch (...) {
        return make_error("read error");
    }
}

bool is_own_regular_file(const std::filesystem::path& path) noexcept {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace quill
