// The gateway check's status questions through Wine's real cmd.exe, with a
// substitute kestrune-cn.cmd: a warming gateway is asked again until it is
// ready, a plain "not running" ends it at once, and a status that hangs is
// ended at its limit and not asked again. The listener is this test's own;
// its owner is taken as unknown, so the status decides.
#include <gtest/gtest.h>

#include "gateway/gateway.hpp"
#include "platform/paths.hpp"
#include "platform/tcp_probe.hpp"
#include "shell/product_services.hpp"
#include "support/helpers.hpp"
#include "support/loopback_socket.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status the command file prints: "Probe: failed" for its first two
// answers (marker files count them), then `then`.
std::string status_script(const std::string& then) {
    return "@echo off\r\n"
           "if not \"%1 %2\"==\"gateway status\" exit /b 9\r\n"
           "if exist \"%~dp0n2\" goto after\r\n"
           "if exist \"%~dp0n1\" (echo x> \"%~dp0n2\") else (echo x> \"%~dp0n1\")\r\n"
           "echo Service: running\r\n"
           "echo Probe: failed\r\n"
           "exit /b 0\r\n"
           ":after\r\n" +
           then + "\r\nexit /b 0\r\n";
}

TEST(GatewayVouchWin32, StatusThroughCmdIsAskedPatiently) {
    const std::string helper = path_to_utf8(fs::absolute(test::helper("child_helper")).make_preferred());
    struct Row {
        const char* name;
        std::string script;
        PortHolder holder;
        int asks;  // answers the command file printed ("" = not counted)
    } rows[] = {
        {"warming, then ready", status_script("echo Probe: ok"), PortHolder::Gateway, 3},
        {"no gateway of the package", "@echo off\r\necho Gateway: not running\r\n", PortHolder::Foreign, 1},
        {"a status that hangs", "@echo off\r\n\"" + helper + "\" sleep 60000\r\n", PortHolder::Foreign, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const fs::path command = dir.path() / path_from_utf8("张三 & co") / "kestrune-cn.cmd";
        fs::create_directories(command.parent_path());
        test::write_all(command, row.script);
        test::LoopbackSocket listener;
        const std::uint16_t port = listener.listen(8);
        ASSERT_NE(port, 0);

        ChildLimits limits;
        limits.status = 3s;
        const auto outside = make_system_outside(limits);
        GatewayServices s = system_gateway_services(port);
        s.outside = *outside;
        s.times.pause = 200ms;
        s.owner = [](std::uint16_t) -> Result<ListenerOwner> { return make_error("access denied"); };
        test::RecordingSink sink;
        EXPECT_EQ(gateway_port_holder(s, sink, path_to_utf8(command)), row.holder);
        int asked = 0;
        for (const auto& l : sink.logs())
            if (l.rfind("[port] status: ", 0) == 0) ++asked;
        if (row.asks > 0) {
            EXPECT_EQ(asked, row.asks);
        } else {
            EXPECT_TRUE(sink.logged("超过 3 秒仍未结束")) << "ended at its limit";
            EXPECT_EQ(asked, 0);
        }
    }
}

}  // namespace
}  // namespace quill
