#pragma once
// The command-line side of the program: its own arguments and standard
// streams. The Windows program is a GUI-subsystem executable, which gets no
// console of its own and an argv in the ANSI code page.
#include <string>
#include <vector>

namespace quill {

/// Makes the command-line modes' output visible. Called first by main:
/// Windows keeps valid inherited standard handles (pipes, files, a
/// terminal) and otherwise attaches to the console of the parent process
/// (cmd or PowerShell), rebinding stdout and stderr to it; when there is no
/// parent console nothing changes. No-op on POSIX.
void attach_parent_console() noexcept;

/// The program's arguments as UTF-8, argv[0] included. Windows reads the
/// UTF-16 command line (split by the C runtime's rules), since `argv` holds
/// the ANSI code page's rendering, which loses 张三; POSIX returns argv.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace quill
