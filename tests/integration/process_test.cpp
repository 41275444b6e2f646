// Real child processes through the platform layer (runs natively and, in the
// cross build, under Wine).
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Command helper_cmd(std::vector<std::string> args) {
    Command c;
    c.program = test::helper("child_helper");
    c.args = std::move(args);
    return c;
}

TEST(RunProcess, ExitCodesAndSeparateStreams) {
    for (int code : {0, 1, 3, 255}) {
        auto r = run_process(helper_cmd({"out", "hello 张三", "err", "oops", "exit", std::to_string(code)}), test::child_limit);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->exit_code, code);
        EXPECT_EQ(trim(r->out), "hello 张三");
        EXPECT_EQ(trim(r->err), "oops");
    }
}

TEST(RunProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
    auto r = run_process(helper_cmd({"flood", "50"}), test::child_limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out.size(), 50u << 20);
    EXPECT_EQ(r->err.size(), 50u << 20);
}

TEST(RunProcess, EnvironmentChangesAndWorkingFolder) {
    test::TempDir dir;
    auto c = helper_cmd({"env", "QUILL_A", "env", "QUILL_GONE", "env", "PATH", "cwd"});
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
    c.program = test::helpers_dir() / "missing-helper";
    EXPECT_FALSE(run_process(c, test::child_limit));
}

TEST(RunProcessFor, TimeOutLeavesTheChildRunning) {
    test::TempDir dir;
    const auto marker = dir.path() / "late.txt";
    auto t = run_process_for(helper_cmd({"sleep", "1500", "touch", path_to_utf8(marker)}), 200ms);
    EXPECT_FALSE(t.finished);
    EXPECT_FALSE(t.result.has_value());
    // Not killed: it finishes its work after the wait gave up.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(marker); }));

    auto quick = run_process_for(helper_cmd({"out", "done", "exit", "4"}), 10s);
    ASSERT_TRUE(quick.finished);
    ASSERT_TRUE(quick.result && *quick.result);
    EXPECT_EQ((*quick.result)->exit_code, 4);
    EXPECT_EQ(trim((*quick.result)->out), "done");
}

TEST(StartDetached, OutlivesTheProcessThatStartedIt) {
    test::TempDir dir;
    const auto marker = dir.path() / "detached.txt";
    Command launcher;
    launcher.program = test::helper("detach_launcher");
    launcher.args = {path_to_utf8(test::helper("child_helper")), "sleep", "700", "touch", path_to_utf8(marker)};
    auto r = run_process(launcher, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->exit_code, 0) << r->err;
    EXPECT_FALSE(fs::exists(marker)) << "the launcher must not wait for the program";
    EXPECT_TRUE(test::eventually([&] { return fs::exists(marker); }));

    Command bad;
    bad.program = "quill-no-such-program-xyz";
    EXPECT_FALSE(start_detached(bad));
}

}  // namespace
}  // namespace quill
