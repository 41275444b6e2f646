#pragma once
// How a Command becomes a Windows child process: which program file, which
// command line, which environment block, and the one CreateProcessW call
// with its attribute list. Internal to the Windows process files
// (process_win32.cpp, pty_win32.cpp, launch_win32.cpp).
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace quill::win32 {

struct Launch {
    std::wstring application;   // full path given to CreateProcessW
    std::wstring command_line;  // what the child reads
    std::wstring environment;   // complete block with the final NUL; empty: inherit ours
    std::wstring cwd;           // empty: inherit ours
};

/// Resolves the program and builds the command line and environment. A bare
/// name is searched on the child's PATH with PATHEXT; `cmd`, `cmd.exe` and
/// any .cmd or .bat file run through the system's cmd.exe with the
/// injection-safe command line of cmdline.hpp (leading cmd switches before
/// "/c" are replaced by its fixed set). Fails with a display text when the
/// program is not found or an argument cannot be passed safely.
Result<Launch> prepare_launch(const Command& cmd);

/// `cmd.exe /c "<text>"` for a trusted, fixed command text.
Launch prepare_literal_cmd(std::string_view text);

/// The first file named `name` (with a PATHEXT extension unless it already
/// has one) in the folders of `path_value`; a name with a folder part is
/// only completed with PATHEXT. nullopt when none exists.
std::optional<std::wstring> search_path(std::wstring_view name, std::wstring_view path_value);

/// search_path with this process's own PATH.
std::optional<std::wstring> search_process_path(std::wstring_view name);

/// How the child is started beside its Launch.
struct StartOptions {
    /// Creation flags; the Unicode environment and the extended start-up
    /// information are always added.
    DWORD flags = 0;
    /// The child's standard handles, always set (STARTF_USESTDHANDLES): null
    /// ones keep a console child from inheriting ours.
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    /// The only handles the child inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST);
    /// empty: it inherits none.
    std::vector<HANDLE> inherit;
    /// A pseudo console the child attaches to (PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE).
    HPCON console = nullptr;
};

/// CreateProcessW for `launch`. Fails with "无法准备子进程: …" when the
/// attribute list cannot be set up, or "无法启动 {program}: {os error}".
Result<PROCESS_INFORMATION> create_process(const Launch& launch, const StartOptions& options);

}  // namespace quill::win32
