#pragma once
// Running child processes. Every child starts without a console window
// (Windows: CREATE_NO_WINDOW) in a group of its own (POSIX: a process group;
// Windows: a job object), so that it and whatever it started can be ended
// together. Output is decoded as UTF-8 when it is valid UTF-8, otherwise
// (Windows) from the console's code page, line by line.
//
// Every wait for a child is bounded: run_process ends the child and what it
// started when its limit runs out, and end_running_children() ends them all
// at once when this program is interrupted.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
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
    /// npm and the Node.js installers: the child must not outlive this
    /// program, however it ends (a crash, SIGKILL, `taskkill /F`). Linux:
    /// PR_SET_PDEATHSIG. Windows: the kill-on-close job every bounded child
    /// runs in. Never for the gateway or what the wizard opens, which are
    /// meant to stay.
    bool ends_with_us = false;
};

struct ProcessOutput {
    std::optional<int> exit_code;  // none when it was ended by a signal (or by us)
    std::string out;               // decoded; only the kept part (OutputCapture::keep)
    std::string err;
    bool timed_out = false;    // ended by us when its time limit ran out
    bool interrupted = false;  // ended by end_running_children()
};

enum class OutputStream { Out, Err };

/// Receives a child's output while it runs: decoded text, whole lines
/// (ending in a line feed) except for a last piece without one or a line cut
/// because it grew too long. Calls are serialised; they come from the
/// waiting thread or (Windows) from the readers it owns, never after
/// run_process has returned.
using OutputSink = std::function<void(OutputStream stream, std::string_view text)>;

struct OutputCapture {
    /// Everything the child prints, as it comes (none: only what is kept).
    OutputSink sink;
    /// Bytes of each stream kept for ProcessOutput: the last `keep` bytes as
    /// printed (before decoding), cut to a whole line where one begins in
    /// them. Everything by default; a child that may print without bound is
    /// run with a small value and a sink.
    std::size_t keep = std::numeric_limits<std::size_t>::max();
};

/// How long an ended child is given between the polite request to stop
/// (POSIX: SIGTERM to its group) and the forced end (SIGKILL). Windows ends
/// the job at once.
inline constexpr std::chrono::milliseconds child_end_grace{2000};

/// Runs `cmd` and waits for it and its output (both streams drained together,
/// so no amount of output can deadlock), at most `limit`. When the limit runs
/// out the child and everything it started are ended (terminate, then kill
/// after child_end_grace) and the result says timed_out. A child still
/// running when end_running_children() is called is ended the same way and
/// the result says interrupted. Fails only when the program cannot start, or
/// after end_running_children() (no new child is started then). Something
/// the child started that outlives a normal end is left alone.
Result<ProcessOutput> run_process(const Command& cmd, std::chrono::milliseconds limit,
                                  const OutputCapture& capture = {}) noexcept;

/// How the failure texts name a child ended at its limit: the command, then
/// the limit in whole minutes, seconds or else milliseconds; the wording is
/// pinned by EndedAtLimitText.NamesTheCommandAndTheLimit
/// (tests/integration/process_test.cpp).
std::string ended_at_limit_text(std::string_view command, std::chrono::milliseconds limit);

/// Ends every child that run_process is waiting for, as at a time-out, and
/// makes every later run_process call fail without starting anything.
/// Returns once those waits are over, or after child_end_grace and a second
/// more. Called from any thread when the program is being interrupted.
/// Programs run by run_process_for and start_detached are left alone.
void end_running_children() noexcept;

/// Starts `cmd` detached: it outlives this program and has no terminal
/// (Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
/// POSIX: new session, standard streams on /dev/null). Not waited for.
Result<void> start_detached(const Command& cmd) noexcept;

/// Outcome of a bounded wait for a program run on a worker.
struct TimedRun {
    bool finished = false;               // false: still running at the time-out
    std::optional<Result<ProcessOutput>> result;  // set when finished
};

/// A run that ended before its program started (no memory, no command
/// line): finished, with `text` as its error.
inline TimedRun failed_run(std::string text) {
    return TimedRun{true, Result<ProcessOutput>(make_error(std::move(text)))};
}

/// Starts `cmd` on a worker thread and waits up to `limit` for its result.
/// For programs that may be servers (the gateway fallbacks, the dashboard
/// command): a program still running at the time-out is left running on
/// purpose (its worker is detached and ends with it), is not ended by
/// end_running_children() and does not end with this program; the caller
/// moves on.
TimedRun run_process_for(const Command& cmd, std::chrono::milliseconds limit) noexcept;

/// The full path of an executable found on PATH (POSIX: executable bit;
/// Windows: PATHEXT), or nullopt.
std::optional<std::filesystem::path> find_on_path(const std::string& name) noexcept;

}  // namespace quill
