// The machine-wide install-run lock between real programs: two started at
// once, exactly one gets it; while another program holds it, an install run
// here is refused as a second run in this program would be.
#include "platform/run_lock.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/text.hpp"
#include "installer/install.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/env_guard.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

class RunLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // POSIX keeps the account's lock file in the state folder: a private
        // one here, for this process and the helpers alike. The machine's
        // lock is per gateway port: one of this test's own.
        env_.set("XDG_STATE_HOME", path_to_utf8(dir_.path() / "state"));
        std::random_device rd;
        port_ = static_cast<std::uint16_t>(20000 + rd() % 40000);
    }

    // `state`: the helper's XDG_STATE_HOME (a desktop session and a
    // terminal of one account may differ in it).
    Command holder(const std::string& name, const std::string& state = "state") const {
        Command c;
        c.program = test::helper("run_lock_holder");
        c.args = {path_to_utf8(dir_.path() / (name + ".taken")), path_to_utf8(release()), std::to_string(port_)};
        c.env = {{"XDG_STATE_HOME", path_to_utf8(dir_.path() / state)}};
        return c;
    }
    fs::path release() const { return dir_.path() / "release"; }

    test::TempDir dir_;
    test::EnvGuard env_;
    std::uint16_t port_ = 0;
};

TEST_F(RunLockTest, TwoProgramsStartedAtOnceOneIsRefused) {
    Result<ProcessOutput> a = make_error("not run"), b = make_error("not run");
    std::thread first([&] { a = run_process(holder("a"), test::child_limit); });
    std::thread second([&] { b = run_process(holder("b"), test::child_limit); });
    // The refused one ends at once; the holder waits for the release, which
    // comes only once one of them has answered "held".
    ASSERT_TRUE(
        test::eventually([&] { return fs::exists(dir_.path() / "a.taken") || fs::exists(dir_.path() / "b.taken"); },
                         std::chrono::seconds(60)));
    const bool a_holds = fs::exists(dir_.path() / "a.taken");
    (a_holds ? second : first).join();
    test::write_all(release(), "go");
    (a_holds ? first : second).join();
    ASSERT_TRUE(a && b) << (a ? "" : a.error()) << (b ? "" : b.error());
    EXPECT_EQ(trim(a->out), a_holds ? "taken" : "held");
    EXPECT_EQ(trim(b->out), a_holds ? "held" : "taken");
}

TEST_F(RunLockTest, InstallRunRefusedWhileAnotherProgramHoldsTheLock) {
    const TimedRun holding = run_process_for(holder("other"), std::chrono::milliseconds(0));
    ASSERT_FALSE(holding.finished);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(dir_.path() / "other.taken"); }, std::chrono::seconds(60)));

    EXPECT_EQ(take_run_lock(port_).state, RunLockState::HeldElsewhere);
    test::RecordingSink sink;
    InstallSteps steps(Settings{}, system_outside(), real_sleeper(), real_sleeper());
    int logs_opened = 0;
    steps.open_run_log = [&] {
        ++logs_opened;
        return std::string();
    };
    steps.run_lock = [this] { return take_run_lock(port_); };
    auto r = run_install(sink, steps);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), install_busy_text);
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(logs_opened, 0);

    test::write_all(release(), "go");
    ASSERT_TRUE(test::eventually([&] {
        auto again = take_run_lock(port_);
        return again.state == RunLockState::Taken;
    }));
}

// A run started with another state folder (a desktop session and a
// terminal of one account) is refused all the same.
TEST_F(RunLockTest, HeldWhateverTheHoldersStateFolder) {
    // Waited for on a thread of the test's own, which ends before the test
    // does (no worker reading the environment while the next test sets it).
    Result<ProcessOutput> held = make_error("not run");
    std::thread holding([&] { held = run_process(holder("other", "other-state"), test::child_limit); });
    const bool taken =
        test::eventually([&] { return fs::exists(dir_.path() / "other.taken"); }, std::chrono::seconds(60));
    EXPECT_TRUE(taken);
    if (taken) {
        EXPECT_EQ(take_run_lock(port_).state, RunLockState::HeldElsewhere);
    }
    test::write_all(release(), "go");
    holding.join();
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(trim(held->out), "taken");
    EXPECT_EQ(take_run_lock(port_).state, RunLockState::Taken);
}

}  // namespace
}  // namespace quill
