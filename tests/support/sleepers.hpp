#pragma once
// Sleepers for tests: one that records every pause and returns at once, one
// that waits a short fixed time whatever it is asked (a real program on the
// other side still gets a moment between key sequences).
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.hpp"

namespace quill::test {

// Keeps time of its own that only its pauses move, so a pause that runs to a
// deadline is recorded as exactly what is left of it, however long the code
// under test took in real time.
class RecordingSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds d) noexcept override {
        std::lock_guard lock(m_);
        pauses_.push_back(d);
        now_ += d;
    }
    TimePoint now() const noexcept override {
        std::lock_guard lock(m_);
        return now_;
    }
    void sleep_until(TimePoint deadline) noexcept override {
        std::lock_guard lock(m_);
        const auto left = deadline > now_ ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now_)
                                          : std::chrono::milliseconds(0);
        pauses_.push_back(left);
        now_ += left;
    }
    /// Time passing without a pause (work done, a moment waited).
    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(m_);
        now_ += d;
    }
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(m_);
        return pauses_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::chrono::milliseconds> pauses_;
    TimePoint now_{};
};

class FixedSleeper final : public Sleeper {
public:
    explicit FixedSleeper(std::chrono::milliseconds d) : d_(d) {}
    void sleep_for(std::chrono::milliseconds) noexcept override { std::this_thread::sleep_for(d_); }

private:
    std::chrono::milliseconds d_;
};

}  // namespace quill::test
