#include "platform/stop_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill {
namespace {

using namespace std::chrono_literals;

// A program that ends after a given number of actions have been done to it,
// recording what was done and waited, so the order of a ladder can be read.
class ScriptedTarget final : public StopTarget {
public:
    explicit ScriptedTarget(int ends_after_actions) : ends_after_(ends_after_actions) {}
    void act(StopAction action) noexcept override {
        if (action == StopAction::Wait) return;
        log += action == StopAction::Terminate ? "T " : "K ";
        ++actions_;
    }
    bool ended_within(std::chrono::milliseconds limit) noexcept override {
        log += "w" + std::to_string(limit.count()) + " ";
        return ends_after_ >= 0 && actions_ >= ends_after_;
    }
    std::string log;

private:
    int ends_after_;
    int actions_ = 0;
};

TEST(StopPlanCarryOut, TakesStepsInOrderUntilTheProgramHasEnded) {
    const StopPlan ladder{{StopAction::Wait, 0ms}, {StopAction::Terminate, 3000ms}, {StopAction::Kill, 0ms}};
    struct Case {
        const char* name;
        StopPlan plan;
        int ends_after;  // actions; 0: already ended, -1: never
        bool ended;
        const char* log;
        const char* observed;
    };
    const Case cases[] = {
        {"an ended program is only looked at", ladder, 0, true, "w0 ", "0"},
        {"the request is enough", ladder, 1, true, "w0 T w3000 ", "01"},
        {"forced at the end; nothing waited after a last step without grace", ladder, 2, false,
         "w0 T w3000 K ", "012"},
        {"a last step with a grace is waited for", StopPlan{{StopAction::Terminate, 2000ms}, {StopAction::Kill, 1000ms}},
         2, true, "T w2000 K w1000 ", "01"},
        {"a program that never ends still gets every step", StopPlan{{StopAction::Kill, 500ms}, {StopAction::Kill, 0ms}},
         -1, false, "K w500 K ", "01"},
        {"end at once", end_at_once, -1, false, "K ", "0"},
    };
    for (const auto& c : cases) {
        ScriptedTarget target(c.ends_after);
        std::string observed;
        const bool ended = carry_out(c.plan, target, [&](std::size_t i, const StopStep&) { observed += std::to_string(i); });
        EXPECT_EQ(ended, c.ended) << c.name;
        EXPECT_EQ(target.log, c.log) << c.name;
        // The observer is called before a step is taken, never for one left out.
        EXPECT_EQ(observed, c.observed) << c.name;
    }
}

TEST(StopPlanCarryOut, AThrowingObserverDoesNotStopTheLadder) {
    ScriptedTarget target(-1);
    const bool ended = carry_out(end_at_once, target, [](std::size_t, const StopStep&) { throw 1; });
    EXPECT_FALSE(ended);
    EXPECT_EQ(target.log, "K ");
}

}  // namespace
}  // namespace quill
