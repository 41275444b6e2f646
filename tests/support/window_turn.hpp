#pragma once
// Windows only. The program keeps one window per session (a named mutex): tests
// that open its window take turns, or a second one would find the first
// running and only bring it to the front.
#include <windows.h>

namespace quill::test {

class WindowTurn {
public:
    WindowTurn() : m_(CreateMutexW(nullptr, FALSE, L"Local\\quill-window-tests")) {
        if (m_) WaitForSingleObject(m_, INFINITE);
    }
    ~WindowTurn() {
        if (!m_) return;
        ReleaseMutex(m_);
        CloseHandle(m_);
    }
    WindowTurn(const WindowTurn&) = delete;
    WindowTurn& operator=(const WindowTurn&) = delete;

private:
    HANDLE m_;
};

}  // namespace quill::test
