#include "platform/pty.hpp"

#include "platform/pty_detail.hpp"

namespace quill {

std::string describe_exit(const PtyExit& e) {
    if (e.exit_code) return "exit code: " + std::to_string(*e.exit_code);
    if (e.signal) return "signal: " + std::to_string(*e.signal);
    return "exit code: unknown";
}

namespace {

class ChildTarget final : public StopTarget {
public:
    explicit ChildTarget(PtyChild& child) : child_(child) {}
    void act(StopAction action) noexcept override {
        if (action == StopAction::Terminate) child_.terminate();
        if (action == StopAction::Kill) child_.kill();
    }
    bool ended_within(std::chrono::milliseconds limit) noexcept override { return child_.wait_for(limit); }

private:
    PtyChild& child_;
};

}  // namespace

Result<std::unique_ptr<PseudoConsole>> open_pseudo_console(PtySize size) noexcept {
    return guarded([&] { return pty_detail::open_platform_console(size); }, pty_detail::out_of_memory);
}

bool stop_program(PtyChild& child, const StopPlan& plan, const StopStepObserver& before_step) noexcept {
    ChildTarget target(child);
    return carry_out(plan, target, before_step);
}

}  // namespace quill
