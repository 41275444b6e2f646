#pragma once
// Internal to the process files: what process.cpp (portable) shares with
// process_posix.cpp and process_win32.cpp.
#include <mutex>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace quill::process_detail {

/// Decodes a child's raw output the platform's way: each line as UTF-8 when
/// it is valid UTF-8, otherwise (Windows) from the console's code page; POSIX
/// replaces invalid sequences with U+FFFD.
std::string decode_output(std::string_view raw);

/// Wakes every bounded wait blocked in the OS so it notices the interrupt
/// (POSIX: the interrupt pipe becomes readable; Windows: the interrupt event
/// is set). Both stay signalled for the rest of the process's life.
void wake_bounded_waits() noexcept;

/// Undoes wake_bounded_waits() (platform part of reset_interrupt).
void clear_wake() noexcept;

/// True once end_running_children() has been called.
bool interrupted() noexcept;

/// Forgets an earlier end_running_children(), as at process start. For
/// tests, which share one process when they run in one.
void reset_interrupt() noexcept;

/// Registers one bounded wait for end_running_children() to wait for.
/// `admitted()` is false when the program is being interrupted: the child
/// must not be started then.
class BoundedWait {
public:
    BoundedWait() noexcept;
    ~BoundedWait();
    BoundedWait(const BoundedWait&) = delete;
    BoundedWait& operator=(const BoundedWait&) = delete;
    bool admitted() const noexcept { return admitted_; }

private:
    bool admitted_;
};

/// run_process without a limit and without ending anything: the wait behind
/// run_process_for, whose programs may be servers left running on purpose.
Result<ProcessOutput> run_unbounded(const Command& cmd) noexcept;

/// Collects a child's two streams as they are read: keeps each one's tail,
/// hands whole decoded lines to the sink. feed() may be called from two
/// threads at once.
class OutputCollector {
public:
    explicit OutputCollector(const OutputCapture& capture);
    void feed(OutputStream stream, std::string_view bytes) noexcept;
    /// Hands what is left to the sink and fills `out.out` and `out.err`.
    /// Later feeds (a reader given up on) are dropped.
    void finish(ProcessOutput& out) noexcept;

private:
    struct Stream {
        std::string pending;  // bytes not yet handed to the sink
        std::string kept;     // the tail kept for the result
        bool cut = false;     // kept lost its beginning
    };
    void deliver(OutputStream stream, std::string_view raw) noexcept;
    std::string kept_text(Stream& s) const;

    std::mutex m_;
    OutputSink sink_;
    std::size_t keep_;
    Stream streams_[2];
    bool finished_ = false;
};

}  // namespace quill::process_detail
