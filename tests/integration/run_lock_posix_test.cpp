// The run lock between two accounts of one machine (Linux): a run of
// another account's refuses ours. Needs root, to start the other account's
// program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/run_lock.hpp"
#include "support/env_guard.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

TEST(RunLockAccounts, AnotherAccountsRunRefusesOurs) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    test::TempDir dir;
    test::EnvGuard env;
    env.set("XDG_STATE_HOME", path_to_utf8(dir.path() / "ours"));
    // The other account's own state folder and a folder it may write its
    // signal file to.
    const fs::path theirs = dir.path() / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    std::random_device rd;
    const auto port = static_cast<std::uint16_t>(20000 + rd() % 40000);
    Command c;
    c.program = "/usr/bin/setpriv";
    c.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
              path_to_utf8(test::helper("run_lock_holder")), path_to_utf8(theirs / "taken"),
              path_to_utf8(theirs / "release"), std::to_string(port)};
    c.env = {{"XDG_STATE_HOME", path_to_utf8(theirs / "state")}};
    // Waited for on a thread of the test's own, which ends before the test.
    Result<ProcessOutput> held = make_error("not run");
    std::thread holding([&] { held = run_process(c, test::child_limit); });
    const bool taken = test::eventually([&] { return fs::exists(theirs / "taken"); }, std::chrono::seconds(60));
    EXPECT_TRUE(taken);
    if (taken) {
        EXPECT_EQ(take_run_lock(port).state, RunLockState::HeldElsewhere);
    }
    test::write_all(theirs / "release", "go");
    holding.join();
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(trim(held->out), "taken") << held->err;
    EXPECT_EQ(take_run_lock(port).state, RunLockState::Taken);
}

}  // namespace
}  // namespace quill
