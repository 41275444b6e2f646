#pragma once
// Registry reads shared by the Windows platform files (the user's and the
// machine's Path). Included only by *_win32.cpp.
#include <windows.h>

#include <string>

namespace quill::win32 {

/// Closes an open registry key when it goes out of scope.
struct KeyCloser {
    HKEY key;
    ~KeyCloser() { RegCloseKey(key); }
};

/// A registry value read whole: its type and its text (trailing NULs
/// dropped; a REG_MULTI_SZ keeps the NULs between its strings).
struct RegistryText {
    DWORD type = 0;
    std::wstring text;
};

/// Reads the value `name` of the open `key` whole, however long it is:
/// the buffer grows to the size the system asks for, and the query is
/// retried (the value can grow between two queries, an installer writing
/// it). Returns ERROR_SUCCESS with `out` filled, else the status of the
/// last query (ERROR_FILE_NOT_FOUND: no such value). The type is the
/// caller's to check. May throw std::bad_alloc.
LONG read_registry_text(HKEY key, const wchar_t* name, RegistryText& out);

}  // namespace quill::win32
