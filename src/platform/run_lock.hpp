#pragma once
// One install run per machine. The in-process guard of the install run keeps
// two runs of one program apart; this lock keeps two programs apart (the
// window and a `quillomar install`, or two windows). Windows: a named mutex
// in the global namespace; POSIX: an exclusive lock on a file in the user's
// state folder. Either is released by the system when the holder dies.
#include <memory>
#include <string>

namespace quill {

/// Held for as long as the object lives. Released on the thread that took it.
class RunLock {
public:
    virtual ~RunLock() = default;
};

enum class RunLockState {
    Taken,          // ours now
    HeldElsewhere,  // another program holds it
    Unavailable,    // it could not be checked (see `problem`)
};

struct RunLockAttempt {
    RunLockState state = RunLockState::Unavailable;
    std::unique_ptr<RunLock> lock;  // set when Taken
    std::string problem;            // the OS's text when Unavailable
};

/// Tries to take the machine's install-run lock without waiting. Called by
/// the install run after its in-process guard, on the run's worker.
RunLockAttempt take_run_lock() noexcept;

}  // namespace quill
