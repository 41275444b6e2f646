#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/machine_path.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

constexpr const wchar_t* kEnvironmentKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr DWORD kFirstBufferBytes = 2048;

struct KeyCloser {
    HKEY key;
    ~KeyCloser() { RegCloseKey(key); }
};

}  // namespace

std::optional<std::string> read_machine_path(std::string_view /*machine_env_file: POSIX only*/) noexcept {
    try {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        KeyCloser closer{key};

        std::vector<BYTE> buffer(kFirstBufferBytes);
        DWORD type = 0;
        LONG status = ERROR_MORE_DATA;
        // The value can grow between two queries (an installer writing it),
        // so retry with whatever size the system asks for until it fits.
        for (int attempt = 0; attempt < 16 && status == ERROR_MORE_DATA; ++attempt) {
            DWORD size = static_cast<DWORD>(buffer.size());
            status = RegQueryValueExW(key, L"Path", nullptr, &type, buffer.data(), &size);
            if (status == ERROR_MORE_DATA)
                buffer.resize(size > buffer.size() ? size : buffer.size() * 2);
            else if (status == ERROR_SUCCESS)
                buffer.resize(size);
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;

        // Copy into wchar_t storage: the byte buffer need not be aligned and
        // may hold an odd number of bytes, whose last one is dropped.
        std::wstring wide(buffer.size() / sizeof(wchar_t), L'\0');
        if (!wide.empty()) std::memcpy(wide.data(), buffer.data(), wide.size() * sizeof(wchar_t));
        while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
        if (type == REG_MULTI_SZ)
            for (auto& c : wide)
                if (c == L'\0') c = L'\n';
        return win32::narrow(wide);  // unpaired surrogates become U+FFFD
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
