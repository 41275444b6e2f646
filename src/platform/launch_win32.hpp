#pragma once
// How a Command becomes the arguments of CreateProcessW: which program file,
// which command line, which environment block. Internal to the Windows
// process files (process_win32.cpp, launch_win32.cpp).
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace quill::win32
