#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/machine_path.hpp"

namespace quill {

namespace {

constexpr const wchar_t* kEnvironmentKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr DWORD kFirstBufferBytes = 2048;

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decoded by hand rather than with WideCharToMultiByte, which would either
// fail on an unpaired surrogate (WC_ERR_INVALID_CHARS) or depend on the
// Windows version for what it puts in its place.
std::string utf16_to_utf8_lossy(const wchar_t* s, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t u = static_cast<char16_t>(s[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const char32_t low = static_cast<char16_t>(s[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : u);
    }
    return out;
}

struct KeyCloser {
    HKEY key;
    ~KeyCloser() { RegCloseKey(key); }
};

}  // namespace

std::optional<std::string> read_machine_path() noexcept {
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
        return utf16_to_utf8_lossy(wide.data(), wide.size());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
