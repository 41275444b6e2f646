// The gateway's primary start on Windows: `cmd /c <command file> gateway
// --port N`, detached, started in the profile folder with USERPROFILE and
// HOME set to it, keeps running after the program that started it has
// ended, and holds none of its handles.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/tcp_probe.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

struct Winsock {
    Winsock() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~Winsock() { WSACleanup(); }
};

std::uint16_t free_port() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

void send_quit(std::uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) send(s, "quit", 4, 0);
    closesocket(s);
}

TEST(GatewayDetachWin32, PrimaryStartOutlivesTheLauncher) {
    Winsock ws;
    test::TempDir dir;
    const std::uint16_t port = free_port();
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

    send_quit(port);
    EXPECT_TRUE(test::eventually([&] { return !probe_tcp_port(port); })) << "the stub did not stop";
}

}  // namespace
}  // namespace quill
