#pragma once
// One install run per machine. The in-process guard of the install run keeps
// two runs of one program apart; this lock keeps two programs apart (the
// window and a `quillomar install`, or two windows, of any account).
// Windows: a named mutex in the global namespace. Linux: a name in the
// abstract socket namespace, one per gateway port (what two runs on one
// machine really contend for), which has no file another account could
// plant a link in place of; and an exclusive lock on a file in the user's
// state folder. Each is released by the system when the holder dies.
#include <cstdint>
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

/// Tries to take the machine's install-run lock for the gateway on
/// `gateway_port` without waiting (Windows: one lock whatever the port).
/// Called by the install run after its in-process guard, on its worker.
RunLockAttempt take_run_lock(std::uint16_t gateway_port) noexcept;

}  // namespace quill
