// What a time-out ends on POSIX: the child's whole process group, so that
// what it started (npm's node, a shell's background job) goes with it, and a
// child that ignores the polite request is killed after the grace period.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "platform/process.hpp"
#include "support/helpers.hpp"
#include "support/process_state_posix.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// True once the process is gone (or only a zombie waiting for init).
bool gone(pid_t pid) { return !test::process_running(pid); }

// A shell that starts a long-running grandchild in the background, prints
// its process id and waits for it; `prelude` runs first.
Command shell_with_grandchild(const std::string& prelude) {
    Command c;
    c.program = "sh";
    c.args = {"-c", prelude + "\"$0\" sleep 60000 & echo $!; wait", path_to_utf8(test::helper("child_helper"))};
    return c;
}

pid_t printed_pid(const ProcessOutput& out) { return static_cast<pid_t>(std::stol(trim(out.out))); }

TEST(RunProcessPosix, TimeOutEndsWhatTheChildStarted) {
    auto r = run_process(shell_with_grandchild(""), 500ms);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->timed_out);
    const pid_t grandchild = printed_pid(*r);
    EXPECT_TRUE(test::eventually([&] { return gone(grandchild); })) << "grandchild " << grandchild << " still runs";
}

TEST(RunProcessPosix, ChildIgnoringTerminateIsKilledAfterTheGrace) {
    // Both the shell and its grandchild ignore SIGTERM (an ignored signal
    // stays ignored across exec).
    auto r = run_process(shell_with_grandchild("trap '' TERM; "), 300ms);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit_code, std::nullopt);
    const pid_t grandchild = printed_pid(*r);
    EXPECT_TRUE(test::eventually([&] { return gone(grandchild); })) << "grandchild " << grandchild << " still runs";
}

// A child's own children are its business when it ends normally: only a
// time-out or an interrupt ends the group.
TEST(RunProcessPosix, NormalEndLeavesWhatTheChildStartedAlone) {
    Command c;
    c.program = "sh";
    c.args = {"-c", "\"$0\" sleep 60000 >/dev/null 2>&1 & echo $!", path_to_utf8(test::helper("child_helper"))};
    auto r = run_process(c, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    const pid_t grandchild = printed_pid(*r);
    EXPECT_FALSE(gone(grandchild));
    ::kill(grandchild, SIGKILL);
}

}  // namespace
}  // namespace quill
