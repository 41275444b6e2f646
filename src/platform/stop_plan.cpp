#include "platform/stop_plan.hpp"

namespace quill {

bool carry_out(const StopPlan& plan, StopTarget& target, const StopStepObserver& before_step) noexcept {
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const StopStep& step = plan[i];
        if (before_step) {
            try {
                before_step(i, step);
            } catch (...) {
                // A line that could not be logged does not keep the program running.
            }
        }
        target.act(step.action);
        const bool last = i + 1 == plan.size();
        // A last step without a grace has nothing after it to decide.
        if (last && step.grace.count() == 0) return false;
        if (target.ended_within(step.grace)) return true;
    }
    return false;
}

}  // namespace quill
