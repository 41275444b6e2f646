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

}  // namespace quill
