#pragma once
// Windows only: runs the window's probe program as the window tests need it.
//
// The program keeps one window per session (a named mutex): tests that open
// its window take turns, or a second one would find the first running and
// only bring it to the front.
//
// Its standard error goes to a file, not a pipe: Wine starts its desktop
// program (explorer.exe) from the first process that makes a window, and
// that program inherits the process's standard handles and outlives it, so
// a pipe's reader would wait for the end of the pipe for as long.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/env_guard.hpp"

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

struct WindowProgramRun {
    std::optional<int> exit_code;  // none: it did not end within the limit (then ended)
    std::string err;               // its standard error
};

/// Runs `program` with the variables `env` (UTF-8 name, value) set, waits up
/// to `limit`, and returns its exit code and standard error. `err_file`
/// receives the standard error (a file the caller may leave behind: the
/// desktop program may still hold it).
inline WindowProgramRun run_window_program(const std::filesystem::path& program,
                                           const std::vector<std::pair<std::string, std::string>>& env,
                                           const std::filesystem::path& err_file,
                                           std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    WindowProgramRun out;
    EnvGuard guard;
    for (const auto& [name, value] : env) guard.set(name, value);
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE err = CreateFileW(err_file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    if (err == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) return out;
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = nul;
    start.hStdOutput = nul;
    start.hStdError = err;
    std::wstring line = L"\"" + program.wstring() + L"\"";
    PROCESS_INFORMATION child{};
    const bool started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child);
    CloseHandle(err);
    CloseHandle(nul);
    guard.restore();
    if (!started) return out;
    if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        out.exit_code = static_cast<int>(code);
    } else {
        TerminateProcess(child.hProcess, 99);
        WaitForSingleObject(child.hProcess, 10000);
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    std::ifstream in(err_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.err = text.str();
    return out;
}

}  // namespace quill::test
