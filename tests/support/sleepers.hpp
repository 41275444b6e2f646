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

class RecordingSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds d) noexcept override {
        std::lock_guard lock(m_);
        pauses_.push_back(d);
    }
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(m_);
        return pauses_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::chrono::milliseconds> pauses_;
};

class FixedSleeper final : public Sleeper {
public:
    explicit FixedSleeper(std::chrono::milliseconds d) : d_(d) {}
    void sleep_for(std::chrono::milliseconds) noexcept override { std::this_thread::sleep_for(d_); }

private:
    std::chrono::milliseconds d_;
};

}  // namespace quill::test
