// The gateway's primary start on Windows: `cmd /c <command file> gateway
// --port N`, detached, started in the profile folder with USERPROFILE and
// HOME set to it, keeps running after the program that started it has
// ended, and holds none of its handles.
#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/tcp_probe.hpp"
#include "support/helpers.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

TEST(GatewayDetachWin32, PrimaryStartOutlivesTheLauncher) {
    test::TempDir dir;
    const std::uint16_t port = test::free_port();
    ASSERT_NE(port, 0);
    const auto report = dir.path() / "stub-report.txt";

    Command launcher;
    launcher.program = test::helper("gateway_launcher");
    launcher.args = {path_to_utf8(test::helper("gateway_stub_win32"))};
    launcher.env = {{"QUILLOMAR_GATEWAY_PORT", std::to_string(port)}, {"QUILL_STUB_REPORT", path_to_utf8(report)}};
    // run_process returns once the launcher has exited and every holder of
    // its output pipes has closed them: the detached gateway must not be one.
    auto r = run_process(launcher, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->exit_code, 0) << r->err;

    EXPECT_TRUE(test::eventually([&] { return probe_tcp_port(port); })) << "the detached gateway is not listening";
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(report); }));
    const std::string lines = test::read_all(report);
    const std::string home = std::getenv("USERPROFILE") ? std::getenv("USERPROFILE") : "";
    EXPECT_EQ(lines, home + "\n" + home + "\n" + home + "\n") << "working folder, USERPROFILE, HOME";

    test::LoopbackSocket quit;
    EXPECT_TRUE(quit.send_to(port, "quit"));
    EXPECT_TRUE(test::eventually([&] { return !probe_tcp_port(port); })) << "the stub did not stop";
}

}  // namespace
}  // namespace quill
