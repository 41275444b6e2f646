// Stands in for powershell.exe in the Wine runs (Wine 8's powershell.exe is a
// stub that prints nothing and exits 0, which says nothing about an elevated
// installer). It understands the one script shape a Node.js installer run
// hands it:
//
//   $p = Start-Process msiexec -ArgumentList '<args>' -Verb RunAs -Wait -PassThru;
//   if ($p) { $p.ExitCode } else { 1 }
//
// and behaves as Windows PowerShell does with it: msiexec runs with <args>
// (quotes doubled inside the single-quoted text stand for one), and its exit
// code is printed. With QUILL_PS_REFUSE_ELEVATION=1 the elevation prompt is
// "declined": Start-Process prints its error on standard error, $p stays
// empty and the else branch prints 1. Any other script is a parse error
// (exit 1), so a change of script shows up in the runs. When QUILL_PS_LOG
// names a file, each msiexec run is appended to it as "<args> -> <code>", so
// a test can tell the elevated attempt happened.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

void write_out(HANDLE h, const std::string& text) {
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

int parse_error(const std::wstring& script) {
    write_out(GetStdHandle(STD_ERROR_HANDLE),
              "powershell stand-in: unexpected script: " + utf8(script) + "\r\n");
    return 1;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring script;
    for (int i = 1; i + 1 < argc; ++i)
        if (_wcsicmp(argv[i], L"-Command") == 0) script = argv[i + 1];
    LocalFree(argv);

    const std::wstring head = L"$p = Start-Process msiexec -ArgumentList '";
    const std::wstring tail = L"' -Verb RunAs -Wait -PassThru; if ($p) { $p.ExitCode } else { 1 }";
    if (script.rfind(head, 0) != 0 || script.size() < head.size() + tail.size() ||
        script.compare(script.size() - tail.size(), tail.size(), tail) != 0)
        return parse_error(script);
    const std::wstring quoted = script.substr(head.size(), script.size() - head.size() - tail.size());
    std::wstring args;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == L'\'') {
            // A lone quote would have ended the string early.
            if (i + 1 >= quoted.size() || quoted[i + 1] != L'\'') return parse_error(script);
            ++i;
        }
        // PowerShell leaves \" as it is; msiexec's own parser reads it.
        args += quoted[i];
    }

    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    wchar_t refuse[8] = {};
    if (GetEnvironmentVariableW(L"QUILL_PS_REFUSE_ELEVATION", refuse, 8) > 0 && refuse[0] == L'1') {
        write_out(GetStdHandle(STD_ERROR_HANDLE),
                  "Start-Process : This command cannot be run due to the error: The operation was canceled by "
                  "the user.\r\n");
        write_out(out, "1\r\n");
        return 0;
    }

    std::wstring command_line = L"msiexec.exe " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        write_out(GetStdHandle(STD_ERROR_HANDLE),
                  "Start-Process : This command cannot be run due to the error: The system cannot find the file "
                  "specified.\r\n");
        write_out(out, "1\r\n");
        return 0;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    char line[32];
    std::snprintf(line, sizeof line, "%ld\r\n", static_cast<long>(static_cast<LONG>(code)));
    write_out(out, line);
    wchar_t log_name[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QUILL_PS_LOG", log_name, MAX_PATH) > 0) {
        const HANDLE log = CreateFileW(log_name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log != INVALID_HANDLE_VALUE) {
            write_out(log, utf8(args) + " -> " + line);
            CloseHandle(log);
        }
    }
    return 0;
}
