#pragma once
// How a program is ended, as data: a short list of steps, each an action
// (look, ask, force) and the time the program is then given to end before
// the next step. run_process, the wizard's session and the paths that must
// end a program at once all carry out a plan of this shape, so that the
// order and the times of each ladder can be read in one place.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>

namespace quill {

enum class StopAction {
    /// Nothing is done; the program is only given the step's time to end.
    Wait,
    /// The polite request (POSIX: SIGTERM; Windows has none a program must
    /// honour, so its targets end the program as for Kill).
    Terminate,
    /// The forced end (SIGKILL; Windows: TerminateProcess or the job's end).
    Kill,
};

struct StopStep {
    StopAction action = StopAction::Wait;
    /// After the action, how long the program is given to end before the
    /// next step. After the last step nothing is waited for when it is 0.
    std::chrono::milliseconds grace{0};
};

/// An ordered list of at most four steps, carried out until the program has
/// ended. Built as a constant: `StopPlan{{StopAction::Kill, 0ms}}`.
class StopPlan {
public:
    constexpr StopPlan(std::initializer_list<StopStep> steps) noexcept {
        for (const StopStep& s : steps)
            if (count_ < steps_.size()) steps_[count_++] = s;
    }
    constexpr std::size_t size() const noexcept { return count_; }
    constexpr const StopStep& operator[](std::size_t i) const noexcept { return steps_[i]; }
    constexpr const StopStep* begin() const noexcept { return steps_.data(); }
    constexpr const StopStep* end() const noexcept { return steps_.data() + count_; }

private:
    std::array<StopStep, 4> steps_{};
    std::size_t count_ = 0;
};

/// What a plan is carried out on: a program that can be asked to end, be
/// ended, and be waited for within a time.
class StopTarget {
public:
    virtual ~StopTarget() = default;
    /// Does `action` to the program (Wait: nothing). Never blocks.
    virtual void act(StopAction action) noexcept = 0;
    /// True once the program has ended, waiting at most `limit` for it.
    virtual bool ended_within(std::chrono::milliseconds limit) noexcept = 0;
};

/// Called before each step is taken (the program has not ended yet), e.g.
/// to log why the next action is needed.
using StopStepObserver = std::function<void(std::size_t index, const StopStep& step)>;

/// Carries out `plan` on `target`, step by step: `before_step`, the action,
/// then a wait of the step's grace for the program to end (none after a
/// last step whose grace is 0); once it has ended, the rest is left out.
/// Returns whether it was seen to end (false after a last step that waits
/// for nothing: the caller then waits for it its own way). Blocks for at
/// most the sum of the graces.
bool carry_out(const StopPlan& plan, StopTarget& target, const StopStepObserver& before_step = {}) noexcept;

/// The forced end at once, waiting for nothing: for the paths that must not
/// block on a program that still runs (an exception in the session, a child
/// dropped by its owner).
inline constexpr StopPlan end_at_once{{StopAction::Kill, std::chrono::milliseconds(0)}};

}  // namespace quill
