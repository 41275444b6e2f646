#pragma once
// Being asked to stop from outside: a Ctrl+C, a `kill` or the terminal
// closing on POSIX; Ctrl+C,
// Ctrl+Break or the console window closing on Windows. The default answer,
// ending the process on the spot, would leave the child we wait for (npm in
// the middle of an installation) running on its own; the front end that
// watches for it ends that child first.
#include <functional>

namespace quill {

/// Which threads a request to stop may reach (POSIX; Windows has one
/// control handler thread either way).
enum class InterruptThreads {
    /// Any thread of the program: the handler runs in whichever thread the
    /// system picks. For a program whose libraries start threads and
    /// children of their own (the window), which must keep the default mask.
    Any,
    /// The calling thread and every thread it starts later hold the signals
    /// back, and the watcher takes them from a signalfd: no handler runs in
    /// a thread that is being started or ended, where a sanitizer's runtime
    /// can lose the signal. Call it on the main thread before other threads
    /// start; children get the default mask back when they are started.
    WatcherOnly,
};

/// Calls `on_interrupt` once, on a thread of its own, when this program is
/// asked to stop: SIGINT, SIGTERM or SIGHUP (POSIX; SIGPIPE is ignored from
/// then on, so a write to a closed output fails instead of ending the
/// program); Ctrl+C, Ctrl+Break, the console
/// window closing, log-off or shut-down (Windows, for a program attached to
/// a console). The argument is the signal's number (Windows: 2 for Ctrl+C
/// and Ctrl+Break, 15 for the others), so the caller can exit with 128 + it.
/// The callback is expected to end the process; until it does, further
/// requests are ignored. Only the first call installs anything; false when
/// the handlers could not be installed.
bool watch_interrupts(std::function<void(int signal)> on_interrupt,
                      InterruptThreads threads = InterruptThreads::Any) noexcept;

/// Called first by every entry point. POSIX: SIGXFSZ is ignored, so a write
/// past a file-size limit (`ulimit -f`) fails with an error the run reports
/// ("写入安装包文件失败…") instead of ending the program mid-line; children
/// get the default back when they are started. No-op on Windows.
void prepare_process_signals() noexcept;

}  // namespace quill
