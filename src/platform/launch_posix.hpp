#pragma once
// How a program becomes a POSIX child process: the file to execute, its
// argument and environment vectors prepared before the start, and the start
// itself with everything the child does before exec. The counterpart of
// launch_win32.hpp, shared by the process runner (process_posix.cpp) and the
// pseudo terminal (pty_posix.cpp). Included only by *_posix.cpp.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/process.hpp"

namespace quill::posix {

/// Everything the child needs, prepared before the start so that the child
/// only makes system calls. `argv` and `envp` point into the storage
/// and end with a null pointer; a Launch is not copied once they are set.
struct Launch {
    std::string program;  // the file executed
    std::string shown;    // the program as the caller named it, for error texts
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;  // "" = the caller's working folder
    /// This process when the child must die with it (Command::ends_with_us); 0 otherwise.
    pid_t parent = 0;

    Launch() = default;
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;
    Launch(Launch&&) = default;
    Launch& operator=(Launch&&) = default;
};

/// The program search of execvp for a name without '/': the folders of
/// `path_value` in order (an empty entry is the working folder), the first
/// regular file there that we may execute. A name with '/' is returned as it
/// is. nullopt when none is found.
std::optional<std::string> search_path(std::string_view name, std::string_view path_value);

/// For a Command: this process's environment with `cmd.env` applied; a bare
/// program name searched on the child's PATH (its override, else ours, else
/// "/usr/bin:/bin"). Fails with "找不到程序: {name}" when not found.
Result<Launch> prepare_launch(const Command& cmd);

/// Where the child lives among the processes of the machine.
enum class ChildSession {
    /// A process group of its own, led by the child: a signal to the group
    /// reaches whatever it started, and a Ctrl+C typed at our terminal (sent
    /// to our foreground group) does not reach it, so we decide its end.
    OwnGroup,
    /// A new session, re-parented to init by a second child: it outlives this
    /// program and never becomes our zombie. spawn() returns 0 for it.
    Detached,
    /// A new session whose controlling terminal is the child's standard
    /// input (the slave side of a pseudo terminal).
    Terminal,
};

/// The child's standard streams; -1 means /dev/null.
struct ChildStdio {
    int in = -1;
    int out = -1;
    int err = -1;
};

/// Starts `launch` without copying this process (the child shares our memory
/// until it executes the program, as with vfork). In the child, before exec:
/// the signal mask is cleared, every caught signal and SIGPIPE, SIGINT,
/// SIGTERM, SIGHUP, SIGQUIT, SIGCHLD and SIGXFSZ are set back to their
/// defaults (ours may be caught or ignored); the session is set
/// up as asked; the standard streams are put in place; every other
/// descriptor is closed at exec; the working folder is entered. Returns the
/// child's process id (0 for a detached one) once exec has succeeded, or
/// "无法启动 {program}: {os error}" (the child, if any, has been reaped).
Result<pid_t> spawn(const Launch& launch, const ChildStdio& stdio, ChildSession session) noexcept;

}  // namespace quill::posix
