// Real child processes through the platform layer (runs natively and, in the
// cross build, under Wine).
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/text.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The arguments are operations that child_helper carries out in order: {"out", "x", "exit", "3"}
// prints x and then ends with code 3.
Command helper_cmd(std::vector<std::string> args) {
    Command c;
    c.program = test::helper("child_helper");
    c.args = std::move(args);
    return c;
}

TEST(RunProcess, ExitCodesAndSeparateStreams) {
    // 255 is the largest exit status POSIX hands to a waiting parent, which keeps only the low
    // eight bits.
    for (int code : {0, 1, 3, 255}) {
        auto r = run_process(helper_cmd({"out", "hello 张三", "err", "oops", "exit", std::to_string(code)}),
                             test::child_limit);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->exit_code, code);
        EXPECT_EQ(trim(r->out), "hello 张三");
        EXPECT_EQ(trim(r->err), "oops");
    }
}

TEST(RunProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
    // Each stream carries 50 MiB (50 << 20 bytes), far more than a pipe buffers. A parent that
    // read one pipe to its end before the other would wait for ever on a child blocked in writing.
    auto r = run_process(helper_cmd({"flood", "50"}), test::child_limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out.size(), 50u << 20);
    EXPECT_EQ(r->err.size(), 50u << 20);
}

TEST(RunProcess, EnvironmentChangesAndWorkingFolder) {
    test::TempDir dir;
    auto c = helper_cmd({"env", "QUILL_A", "env", "QUILL_GONE", "env", "PATH", "cwd"});
    // A value sets the variable for the child, nullopt removes it.
    c.env = {{"QUILL_A", "值 with spaces"}, {"QUILL_GONE", std::nullopt}};
    c.cwd = dir.path();
    auto r = run_process(c, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    const auto lines = split_lines(r->out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "QUILL_A=值 with spaces");
    EXPECT_EQ(lines[1], "QUILL_GONE unset");
    EXPECT_EQ(fs::weakly_canonical(path_from_utf8(trim(lines[3]))), fs::weakly_canonical(dir.path()));
}

TEST(RunProcess, ProgramThatCannotStartIsAnError) {
    Command c;
    c.program = "quill-no-such-program-xyz";
    auto r = run_process(c, test::child_limit);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // The first program is a bare name to be searched for, this one a full path to a file that
    // isn't there; both must give an error and not an exit code.
    c.program = test::helpers_dir() / "missing-helper";
    EXPECT_FALSE(run_process(c, test::child_limit));
}

TEST(RunProcess, ProgramPastItsLimitIsEndedAndSaysSo) {
    test::TempDir dir;
    const auto marker = dir.path() / "late.txt";
    // The limit of 300 ms falls within the 30 s sleep, and touch comes after it, so the marker can
    // only appear if the child outlives its limit.
    auto r = run_process(helper_cmd({"out", "begun", "sleep", "30000", "touch", path_to_utf8(marker)}), 300ms);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->interrupted);
    // No exit code is reported for a child that was ended, so callers can't take the time-out for
    // a result of the program's own.
    EXPECT_EQ(r->exit_code, std::nullopt);
    EXPECT_EQ(trim(r->out), "begun") << "what it printed before its end is kept";
    EXPECT_FALSE(fs::exists(marker));

    auto quick = run_process(helper_cmd({"exit", "3"}), 30s);
    ASSERT_TRUE(quick);
    EXPECT_FALSE(quick->timed_out);
    EXPECT_EQ(quick->exit_code, 3);
}

// Output that may grow without bound: the sink sees all of it as it comes,
// in whole lines; the result keeps only the tail, from a line's beginning.
TEST(RunProcess, OutputStreamsToTheSinkAndOnlyTheTailIsKept) {
    // 600 lines: the whole command line stays within Windows' 32767 characters.
    std::vector<std::string> args;
    for (int i = 0; i < 600; ++i) {
        args.push_back("out");
        args.push_back("line " + std::to_string(i) + " 张三");
    }
    std::string streamed;
    bool whole_lines = true;
    OutputCapture capture;
    capture.keep = 100;
    capture.sink = [&](OutputStream stream, std::string_view text) {
        if (stream != OutputStream::Out) return;
        streamed += text;
        // Once a piece ends without a line feed the flag stays false, whatever follows.
        whole_lines = whole_lines && !text.empty() && text.back() == '\n';
    };
    auto r = run_process(helper_cmd(args), test::child_limit, capture);
    ASSERT_TRUE(r) << r.error();
    std::string expected;
    for (int i = 0; i < 600; ++i) expected += "line " + std::to_string(i) + " 张三\n";
    std::erase(streamed, '\r');  // Windows' text-mode stdout
    EXPECT_TRUE(streamed == expected) << streamed.size() << " bytes streamed, " << expected.size() << " expected";
    EXPECT_TRUE(whole_lines);
    std::string kept = r->out;
    std::erase(kept, '\r');
    EXPECT_LE(kept.size(), 100u);
    EXPECT_FALSE(kept.empty());
    // rfind with position 0 can only match at the very start, so this fails if the kept tail
    // begins in the middle of a line.
    EXPECT_EQ(kept.rfind("line ", 0), 0u) << kept;
    EXPECT_TRUE(ends_with(expected, kept));

    // A flood without line breaks is cut into pieces, never held whole.
    std::size_t flooded = 0, largest = 0;
    // The limit of 100 stays in force for this second run. Only stdout is added up, while the
    // largest piece is taken over both streams.
    capture.sink = [&](OutputStream stream, std::string_view text) {
        if (stream == OutputStream::Out) flooded += text.size();
        largest = std::max(largest, text.size());
    };
    auto flood = run_process(helper_cmd({"flood", "8"}), test::child_limit, capture);
    ASSERT_TRUE(flood) << flood.error();
    EXPECT_EQ(flooded, 8u << 20);
    // The bound comes to 131072 bytes, far below the 8 MiB that the child writes to stdout.
    EXPECT_LE(largest, 64u * 1024 + 65536);
    // Without line breaks there is no later line beginning to cut at, so the tail fills the limit
    // exactly.
    EXPECT_EQ(flood->out.size(), 100u);
}

// An interrupt ends the child being waited for at once, and nothing new is
// started afterwards.
TEST(EndRunningChildren, EndsTheWaitedChildAndRefusesNewOnes) {
    std::promise<void> begun;
    auto begun_future = begun.get_future();
    OutputCapture capture;
    capture.sink = [&, signalled = false](OutputStream, std::string_view text) mutable {
        // The flag lets set_value run only once; a second call on the same promise would throw.
        if (!signalled && text.find("begun") != std::string_view::npos) {
            signalled = true;
            begun.set_value();
        }
    };
    // The waiter thread overwrites this starting value. It is read only after join, so r needs no
    // lock.
    Result<ProcessOutput> r = make_error("not run");
    std::thread waiter([&] {
        r = run_process(helper_cmd({"out", "begun", "sleep", "60000"}), test::child_limit, capture);
    });
    // Seeing "begun" proves that the child runs before the interrupt is sent. An earlier interrupt
    // could make the start itself be refused, and r would then hold an error.
    ASSERT_EQ(begun_future.wait_for(30s), std::future_status::ready);
    end_running_children();
    waiter.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->interrupted);
    EXPECT_FALSE(r->timed_out);

    // The refusal outlasts the interrupted run: this start shares no object with it, yet gets an
    // error where a result would be expected.
    auto after = run_process(helper_cmd({"exit", "0"}), test::child_limit);
    ASSERT_FALSE(after);
    EXPECT_NE(after.error().find("安装已被中断"), std::string::npos) << after.error();
}

// The unit is the largest that fits evenly in these cases: 60 s becomes 1 minute and 15 minutes
// stay minutes, 10 s stays in seconds, and 1500 ms, not a whole number of seconds, is given in
// milliseconds.
TEST(EndedAtLimitText, NamesTheCommandAndTheLimit) {
    EXPECT_EQ(ended_at_limit_text("cmd /c npm prefix -g", std::chrono::seconds(60)),
              "cmd /c npm prefix -g 超过 1 分钟仍未结束，已被终止");
    EXPECT_EQ(ended_at_limit_text("node -v", std::chrono::seconds(10)), "node -v 超过 10 秒仍未结束，已被终止");
    EXPECT_EQ(ended_at_limit_text("tar", std::chrono::minutes(15)), "tar 超过 15 分钟仍未结束，已被终止");
    EXPECT_EQ(ended_at_limit_text("x", 1500ms), "x 超过 1500 毫秒仍未结束，已被终止");
}

TEST(RunProcessFor, TimeOutLeavesTheChildRunning) {
    test::TempDir dir;
    const auto marker = dir.path() / "late.txt";
    // The wait gives up after 200 ms, while the child needs about 1.5 s to reach touch. A marker
    // that appears later therefore proves it was left running.
    auto t = run_process_for(helper_cmd({"sleep", "1500", "touch", path_to_utf8(marker)}), 200ms);
    EXPECT_FALSE(t.finished);
    EXPECT_FALSE(t.result.has_value());
    // Not killed: it finishes its work after the wait gave up.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(marker); }));

    auto quick = run_process_for(helper_cmd({"out", "done", "exit", "4"}), 10s);
    ASSERT_TRUE(quick.finished);
    // Two layers are checked before the double dereference: the optional is empty if the wait gave
    // up, and the Result inside may hold an error.
    ASSERT_TRUE(quick.result && *quick.result);
    EXPECT_EQ((*quick.result)->exit_code, 4);
    EXPECT_EQ(trim((*quick.result)->out), "done");
}

TEST(StartDetached, OutlivesTheProcessThatStartedIt) {
    test::TempDir dir;
    const auto marker = dir.path() / "detached.txt";
    Command launcher;
    launcher.program = test::helper("detach_launcher");
    // The first argument is the program to be launched, the rest are that program's own arguments.
    launcher.args = {path_to_utf8(test::helper("child_helper")), "sleep", "700", "touch", path_to_utf8(marker)};
    auto r = run_process(launcher, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->exit_code, 0) << r->err;
    // The marker is due some 700 ms after the start, so a launcher that waited for its program
    // would return with the file already there.
    EXPECT_FALSE(fs::exists(marker)) << "the launcher must not wait for the program";
    EXPECT_TRUE(test::eventually([&] { return fs::exists(marker); }));

    Command bad;
    bad.program = "quill-no-such-program-xyz";
    // A program that can't be started is reported by the call itself, although nobody waits for a
    // detached one.
    EXPECT_FALSE(start_detached(bad));
}

}  // namespace
}  // namespace quill
