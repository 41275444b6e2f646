// The version information Explorer's Details tab, installers and security
// products read from each shipped program: it must name that program's own
// file, or a renamed-looking companion draws suspicion.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf16_win32.hpp"
#include "support/helpers.hpp"

namespace quill {
namespace {

// One string of the Chinese (Simplified) / UTF-16 block the resource has.
std::string version_string(const std::filesystem::path& exe, const wchar_t* name) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    if (size == 0) return "<no version information>";
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) return "<unreadable>";
    const std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return "<missing>";
    return win32::narrow(value);
}

TEST(VersionInfo, EachProgramNamesItsOwnFile) {
    struct Case {
        const char* file;
        const char* internal_name;
    };
    for (const Case& c : {Case{"quillomar.exe", "quillomar"}, Case{"quillomar-cli.exe", "quillomar-cli"}}) {
        const auto exe = test::binary_dir() / c.file;
        SCOPED_TRACE(c.file);
        EXPECT_EQ(version_string(exe, L"OriginalFilename"), c.file);
        EXPECT_EQ(version_string(exe, L"InternalName"), c.internal_name);
        EXPECT_EQ(version_string(exe, L"ProductName"), "Quillomar");
    }
}

}  // namespace
}  // namespace quill
