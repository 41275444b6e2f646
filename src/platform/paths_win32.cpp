#include <windows.h>

#include "platform/paths.hpp"
#include "platform/os_error_win32.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

// Reads up to `max_bytes` of the regular file at `path`: its start, or its
// end when `from_end`. One open for both, so the head and the tail refuse
// the same things.
Result<FileHead> read_regular(const std::filesystem::path& path, std::size_t max_bytes, bool from_end) noexcept {
    try {
        // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is
        // refused by type below like any other thing that is not a file.
        win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return win32::os_error(GetLastError());
        // A pipe or a console device answers FILE_TYPE_PIPE / FILE_TYPE_CHAR,
        // and a read from either may wait for ever.
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return make_error("不是普通文件");
        bool skip = false;
        if (from_end) {
            LARGE_INTEGER size{};
            if (!GetFileSizeEx(file.get(), &size)) return win32::os_error(GetLastError());
            const auto bytes = static_cast<unsigned long long>(size.QuadPart);
            skip = bytes > max_bytes;
            if (skip) {
                LARGE_INTEGER at{};
                at.QuadPart = static_cast<LONGLONG>(bytes - max_bytes);
                if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN))
                    return win32::os_error(GetLastError());
            }
        }
        auto read = paths_detail::read_up_to(
            [&file](char* buf, std::size_t n) -> Result<std::size_t> {
                DWORD got = 0;
                if (!ReadFile(file.get(), buf, static_cast<DWORD>(n), &got, nullptr))
                    return win32::os_error(GetLastError());
                return static_cast<std::size_t>(got);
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
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace quill
