#pragma once
// The pseudo console in which the package's wizard runs as if a terminal
// were attached. Windows: ConPTY; POSIX: a pseudo terminal pair. Operations
// in the order a session uses them: open (master and slave side), spawn the
// program on the slave side, release the slave side, take the output reader
// and the input writer, wait for the program, close the console.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/process.hpp"
#include "platform/stop_plan.hpp"

namespace quill {

struct PtySize {
    std::uint16_t cols = 220;
    std::uint16_t rows = 60;
};

/// How the program ended: an exit code, or (POSIX) the signal that ended it.
struct PtyExit {
    std::optional<int> exit_code;
    std::optional<int> signal;
};

/// "exit code: 0" or "signal: 9".
std::string describe_exit(const PtyExit& e);

/// Lifecycle of a console. The state is set before any handle is torn down,
/// so a reader that sees its read fail can tell a close from a fault.
enum class PtyState { Starting, Running, Closing, Closed, Failed };

/// Blocking reads of the console output. Owned by one thread at a time.
class PtyReader {
public:
    virtual ~PtyReader() = default;
    /// Reads up to `cap` bytes; 0 at the end of the output (program and console
    /// gone, or the console closed); an error when the read failed.
    virtual Result<std::size_t> read(char* buf, std::size_t cap) noexcept = 0;
};

/// Writes to the console input (what the program reads as key presses).
class PtyWriter {
public:
    virtual ~PtyWriter() = default;
    /// Writes all bytes and flushes; the error text names the OS failure.
    virtual Result<void> write_all(std::string_view bytes) noexcept = 0;
};

/// The program started in a console.
class PtyChild {
public:
    /// Ends the program (kill, its own process) and reaps it if nobody waited
    /// for it, so a dropped child never outlives its owner.
    virtual ~PtyChild() = default;
    /// Waits without a time limit for the program to end. One caller at a time.
    virtual Result<PtyExit> wait() noexcept = 0;
    /// True once the program has ended, waiting at most `limit` for it. Only
    /// meaningful while wait() runs (or ran) on another thread.
    virtual bool wait_for(std::chrono::milliseconds limit) noexcept = 0;
    /// Asks the program to end: SIGTERM to its own process (not its group:
    /// what it started, such as a browser, must keep running). Windows:
    /// TerminateProcess. Does nothing once it has ended.
    virtual void terminate() noexcept = 0;
    /// Ends the program at once: SIGKILL / TerminateProcess, its own process
    /// only. Descendants still attached to the console end with the console.
    virtual void kill() noexcept = 0;
};

/// Carries out `plan` on `child` (carry_out): Terminate is its terminate(),
/// Kill its kill(), each wait its wait_for(). Returns whether it was seen
/// to end. Called by the session that owns the child, on any of its threads.
bool stop_program(PtyChild& child, const StopPlan& plan, const StopStepObserver& before_step = {}) noexcept;

class PseudoConsole {
public:
    /// Closes the console if close() was not called.
    virtual ~PseudoConsole() = default;
    /// Starts `cmd` attached to the slave side (its terminal), without a
    /// console window and inheriting no handles but the console's. Its
    /// environment is ours with `cmd.env` applied, as for run_process.
    virtual Result<std::unique_ptr<PtyChild>> spawn(const Command& cmd) noexcept = 0;
    /// Drops this process's hold on the slave side; after it, the output ends
    /// when the program (and whatever it started on the console) has ended.
    virtual void release_slave() noexcept = 0;
    /// The output reader; it stays valid after the console is closed.
    virtual Result<std::unique_ptr<PtyReader>> take_reader() noexcept = 0;
    /// The input writer; it stays valid after the console is closed.
    virtual Result<std::unique_ptr<PtyWriter>> take_writer() noexcept = 0;
    /// Called once the program has ended. ConPTY keeps the output open after
    /// its last program has gone, so Windows closes the console here to let
    /// the reader drain the rest and see the end; POSIX does nothing (the
    /// output ends by itself once nothing holds the terminal any more).
    virtual void program_ended() noexcept = 0;
    /// Closes the console. A read blocked on another thread returns 0 (the
    /// reader keeps draining meanwhile, which ConPTY needs to finish closing).
    virtual void close() noexcept = 0;
    virtual PtyState state() const noexcept = 0;
};

/// Opens a console of `size` (never resized). The error carries the OS text.
Result<std::unique_ptr<PseudoConsole>> open_pseudo_console(PtySize size) noexcept;

}  // namespace quill
