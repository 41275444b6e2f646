// What a child inherits from us and what it does not: the child runs in our
// memory until exec, so whatever it changes before exec must stay its own,
// and whatever it must not inherit (our caught or ignored signals, our mask,
// descriptors a library left open) must be gone in the program.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "common/text.hpp"
#include "platform/launch_posix.hpp"
#include "platform/process.hpp"
#include "support/helpers.hpp"
#include "support/process_state_posix.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
std::string status_field(const std::string& status, const std::string& name) {
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return trim(line.substr(name.size() + 1));
    return "?";
}

void on_usr2(int) {}

TEST(LaunchPosix, ChildStartsWithDefaultSignalsAndOurOwnAreUntouched) {
    struct sigaction caught {};
    caught.sa_handler = on_usr2;
    struct sigaction old_usr2 {}, old_pipe {};
    ASSERT_EQ(::sigaction(SIGUSR2, &caught, &old_usr2), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

    Command c;
    c.program = "cat";
    c.args = {"/proc/self/status"};
    auto r = run_process(c, test::child_limit);

    struct sigaction now {};
    ::sigaction(SIGUSR2, nullptr, &now);
    sigset_t mask_now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_now);
    const bool still_blocked = sigismember(&mask_now, SIGUSR1) == 1;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);

    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->exit_code, 0) << r->err;
    EXPECT_EQ(status_field(r->out, "SigBlk"), "0000000000000000");
    // An ignored SIGPIPE would make npm's writes to a closed pipe fail
    // quietly instead of ending it.
    EXPECT_EQ(status_field(r->out, "SigIgn"), "0000000000000000");
    // The child reset its handlers and mask in its own tables, not ours.
    EXPECT_EQ(now.sa_handler, on_usr2);
    EXPECT_TRUE(still_blocked);
}

TEST(LaunchPosix, DescriptorsLeftOpenByALibraryDoNotReachTheChild) {
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);  // without close-on-exec, as a careless library would
    Command c;
    c.program = test::helper("child_helper");
    c.args = {"sleep", "60000"};
    auto launch = posix::prepare_launch(c);
    ASSERT_TRUE(launch) << launch.error();
    auto pid = posix::spawn(*launch, {}, posix::ChildSession::OwnGroup);
    ::close(leaked[1]);
    ASSERT_TRUE(pid) << pid.error();
    // Our write end was the last one: the reader sees the end at once.
    pollfd p{leaked[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 10000);
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    ::close(leaked[0]);
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(p.revents & POLLHUP) << "the child holds the pipe's write end";
}

// A child that must end with us dies when we are killed outright, where no
// handler of ours can end it.
TEST(LaunchPosix, ChildThatEndsWithUsDiesWhenWeAreKilled) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        Command c;
        c.program = test::helper("child_helper");
        c.args = {"sleep", "60000"};
        c.ends_with_us = true;
        auto launch = posix::prepare_launch(c);
        pid_t child = -1;
        if (launch) {
            auto pid = posix::spawn(*launch, {}, posix::ChildSession::OwnGroup);
            if (pid) child = *pid;
        }
        [[maybe_unused]] const auto n = ::write(report[1], &child, sizeof child);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    const auto got = ::read(report[0], &child, sizeof child);
    ::close(report[0]);
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof child));
    ASSERT_GT(child, 0) << "the child did not start";
    EXPECT_TRUE(test::eventually([&] { return !test::process_running(child); })) << "child " << child << " still runs";
}

}  // namespace
}  // namespace quill
