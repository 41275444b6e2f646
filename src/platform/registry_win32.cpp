#include "platform/registry_win32.hpp"

#include <cstring>
#include <vector>

namespace quill::win32 {

namespace {

constexpr DWORD kFirstBufferBytes = 2048;

}  // namespace

LONG read_registry_text(HKEY key, const wchar_t* name, RegistryText& out) {
    // No fixed size: a Path of several thousand characters is read whole
    // (setx's truncation at 1024 is the fault to avoid).
    std::vector<BYTE> buffer(kFirstBufferBytes);
    DWORD type = 0;
    LONG status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 16 && status == ERROR_MORE_DATA; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        status = RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size);
        if (status == ERROR_MORE_DATA)
            buffer.resize(size > buffer.size() ? size : buffer.size() * 2);
        else if (status == ERROR_SUCCESS)
            buffer.resize(size);
    }
    if (status != ERROR_SUCCESS) return status;
    // Copied into wchar_t storage: the byte buffer need not be aligned and
    // may hold an odd number of bytes, whose last one is dropped.
    std::wstring wide(buffer.size() / sizeof(wchar_t), L'\0');
    if (!wide.empty()) std::memcpy(wide.data(), buffer.data(), wide.size() * sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
    out.type = type;
    out.text = std::move(wide);
    return ERROR_SUCCESS;
}

}  // namespace quill::win32
