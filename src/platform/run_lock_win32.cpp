#include <windows.h>

#include "platform/run_lock.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

// In the global namespace, so that programs of every session on the machine
// see the same mutex.
constexpr const wchar_t* kMutexName = L"Global\\Quillomar.InstallRun";

class MutexLock final : public RunLock {
public:
    explicit MutexLock(win32::Handle mutex) : mutex_(std::move(mutex)) {}
    ~MutexLock() override { ReleaseMutex(mutex_.get()); }

private:
    win32::Handle mutex_;
};

}  // namespace

RunLockAttempt take_run_lock(std::uint16_t /*gateway_port*/) noexcept {
    RunLockAttempt attempt;
    try {
        win32::Handle mutex(CreateMutexW(nullptr, FALSE, kMutexName));
        if (!mutex.valid()) {
            const DWORD e = GetLastError();
            // Another user's program made it: its security keeps us out,
            // which also means a run is under way.
            if (e == ERROR_ACCESS_DENIED)
                attempt.state = RunLockState::HeldElsewhere;
            else
                attempt.problem = win32::error_text(e);
            return attempt;
        }
        // Existing is not holding: a holder that died leaves it abandoned,
        // which counts as taken.
        const DWORD w = WaitForSingleObject(mutex.get(), 0);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
            attempt.lock = std::make_unique<MutexLock>(std::move(mutex));
            attempt.state = RunLockState::Taken;
        } else if (w == WAIT_TIMEOUT) {
            attempt.state = RunLockState::HeldElsewhere;
        } else {
            attempt.problem = win32::error_text(GetLastError());
        }
    } catch (const std::exception& e) {
        attempt.problem = e.what();
    }
    return attempt;
}

}  // namespace quill
