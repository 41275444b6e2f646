#pragma once
// Running child processes. Every child starts without a console window
// (Windows: CREATE_NO_WINDOW) and its output is decoded as lenient UTF-8.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace quill {

/// One environment change for a child: a value sets or overrides the
/// variable, nullopt removes it. Everything else is inherited.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

struct Command {
    /// A bare name ("npm", "cmd") is searched on PATH; a path is used as is.
    std::filesystem::path program;
    std::vector<std::string> args;  // UTF-8
    std::vector<EnvChange> env;
    std::filesystem::path cwd;  // empty: inherit
};

struct ProcessOutput {
    std::optional<int> exit_code;  // none when the child was killed by a signal
    std::string out;               // lenient UTF-8
    std::string err;               // lenient UTF-8
};

/// Runs `cmd` to completion, capturing stdout and stderr concurrently (no
/// deadlock however much either prints). Fails only when it cannot start.
Result<ProcessOutput> run_process(const Command& cmd) noexcept;

/// Starts `cmd` detached: it outlives this program and has no terminal
/// (Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
/// POSIX: new session, standard streams on /dev/null). Not waited for.
Result<void> start_detached(const Command& cmd) noexcept;

/// Outcome of a bounded wait for a program run on a worker.
struct TimedRun {
    bool finished = false;               // false: still running at the time-out
    std::optional<Result<ProcessOutput>> result;  // set when finished
};

/// Starts `cmd` on a worker thread and waits up to `limit` for its result.
/// A program still running at the time-out is left running on purpose (its
/// worker is detached and ends with the program); the caller moves on.
TimedRun run_process_for(const Command& cmd, std::chrono::milliseconds limit) noexcept;

/// The full path of an executable found on PATH (POSIX: executable bit;
/// Windows: PATHEXT), or nullopt.
std::optional<std::filesystem::path> find_on_path(const std::string& name) noexcept;

}  // namespace quill
