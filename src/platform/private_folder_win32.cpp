/*
 * Creates uniquely named folders by trying generated names until CreateDirectoryW accepts one, and
 * tells whether a path is a folder that is not a reparse point.
 */
#include <windows.h>

#include <atomic>
#include <random>
#include <string>

#include "platform/paths.hpp"
#include "platform/private_folder.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                  std::string_view prefix) noexcept {
    return guarded([&]() -> Result<std::filesystem::path> {
        // Shared by all calls in the process and atomic, so concurrent calls get different
        // numbers.
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            // For prefix "q-", process 42 and a first call, the name is "q-42-0-" followed by a
            // random number.
            const std::string name = std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(counter++) + "-" + std::to_string(random());
            const std::filesystem::path folder = parent / path_from_utf8(name);
            if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
            // Only a taken name is worth another attempt; other errors would likely repeat, so
            // they end the loop.
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                return make_error(path_to_utf8(parent) + ": " + win32::error_text(GetLastError()));
        }
        return make_error(path_to_utf8(parent) + ": " + win32::error_text(ERROR_ALREADY_EXISTS));
    });
}

bool is_own_folder(const std::filesystem::path& path) noexcept {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace quill
