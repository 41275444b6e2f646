#pragma once
// The command-line side of the program: its own arguments and standard
// streams. The Windows program is a GUI-subsystem executable, which gets no
// console of its own and an argv in the ANSI code page.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

/// Makes the command-line modes' output visible. Called first by main:
/// Windows keeps valid inherited standard handles (pipes, files, a
/// terminal) and otherwise attaches to the console of the parent process
/// (cmd or PowerShell), rebinding stdout and stderr to it; when there is no
/// parent console nothing changes. No-op on POSIX.
void attach_parent_console() noexcept;

/// Writes `utf8` to `stream` (stdout or stderr) as a console program writes
/// text: into a Windows console as UTF-16 (WriteConsoleW), so the console's
/// code page plays no part; into a pipe or file as the UTF-8 bytes. What the
/// stream buffered before is written first. POSIX writes the bytes.
void write_text(std::FILE* stream, std::string_view utf8) noexcept;

/// write_text of `utf8` and a line end.
void write_line(std::FILE* stream, std::string_view utf8) noexcept;

/// The program's name as it was started (argv[0] without its folder and
/// without ".exe"), for the help text; `fallback` when argv[0] is empty.
std::string started_program_name(const std::string& argv0, const std::string& fallback);

/// The program's arguments as UTF-8, argv[0] included. Windows reads the
/// UTF-16 command line (split by the C runtime's rules), since `argv` holds
/// the ANSI code page's rendering, which loses 张三; POSIX returns argv.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace quill
