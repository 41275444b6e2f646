// quillomar.exe as a user starts it: a GUI-subsystem program that opens the
// window without arguments and runs a sub-command in the console it was
// started from. Under Wine there is no WebView2 runtime, which is exactly the
// case of a Windows machine without it.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "onboard/screen.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "shell/window_config.hpp"
#include "support/console_drain.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/window_run_win32.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

std::filesystem::path program() { return test::binary_dir() / "quillomar.exe"; }

// quillomar.exe's window with the tests' observer: it reports on standard
// error, and a failed start's message box (which nobody could click here)
// becomes a "probe: message box: …" line.
std::filesystem::path window_probe() { return test::helpers_dir() / "quillomar-probe.exe"; }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Entry, WithoutTheWebViewRuntimeSaysSoAndFails) {
    test::WindowTurn turn;
    test::TempDir dir;
    auto run = test::run_window_program(window_probe(), {}, dir.path() / "err.txt");
    auto* r = &run;
    EXPECT_NE(r->exit_code, std::optional<int>(0));
    EXPECT_TRUE(has(r->err, "未检测到 WebView2 运行时，请先安装 Microsoft Edge WebView2 运行时后重试。")) << r->err;
    EXPECT_TRUE(has(r->err, std::string(WindowConfig::webview2_download_page))) << r->err;
    EXPECT_TRUE(has(r->err, "probe: message box: 未检测到 WebView2 运行时")) << r->err;
}

// A WebView2 runtime registered for this user the way EdgeUpdate registers
// one, whose DLL is the test's stand-in; removed again at the end.
class RegisteredRuntime {
public:
    RegisteredRuntime(const std::filesystem::path& folder, const wchar_t* version) {
        const auto dll = folder / "EBWebView" / "x64";
        std::filesystem::create_directories(dll);
        std::filesystem::copy_file(test::helpers_dir() / "webview2_stand_in.dll",
                                   dll / "EmbeddedBrowserWebView.dll");
        set(kState, L"EBWebView", folder.wstring());
        set(kClients, L"pv", version);
    }
    ~RegisteredRuntime() {
        RegDeleteKeyExW(HKEY_CURRENT_USER, kState, KEY_WOW64_32KEY, 0);
        RegDeleteKeyExW(HKEY_CURRENT_USER, kClients, KEY_WOW64_32KEY, 0);
    }

private:
    static constexpr const wchar_t* kState =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    static constexpr const wchar_t* kClients =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    static void set(const wchar_t* key_name, const wchar_t* name, const std::wstring& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_name, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
};

// Each way the window can fail to start is told by its cause, and no window
// is ever shown for it (the window waits for the loaded page). Wine draws
// the hidden window with its null driver here (cmake/wine-run.sh).
TEST(Entry, StartFailuresSayTheirCause) {
    struct Case {
        const wchar_t* version;
        const char* mode;  // what the stand-in runtime does
        std::string says;
    } cases[] = {
        {L"85.0.564.44", "environment", "WebView2 运行时版本过旧（85.0.564.44）"},
        {L"120.0.2210.91", "refuse", "创建 WebView2 环境失败：0x80070005"},
        {L"120.0.2210.91", "environment", "创建 WebView2 环境失败：0x80070002"},
        {L"120.0.2210.91", "controller", "创建 WebView2 控制器失败：0x80004004"},
    };
    test::WindowTurn turn;
    for (const auto& c : cases) {
        test::TempDir dir;
        RegisteredRuntime runtime(dir.path() / "runtime", c.version);
        auto run = test::run_window_program(window_probe(), {{"QUILL_FAKE_WEBVIEW2", c.mode}}, dir.path() / "err.txt");
        auto* r = &run;
        EXPECT_EQ(r->exit_code, std::optional<int>(1)) << c.mode << r->err;
        EXPECT_TRUE(has(r->err, "probe: message box: ")) << r->err;
        EXPECT_TRUE(has(r->err, c.says)) << c.mode << ": " << r->err;
        EXPECT_FALSE(has(r->err, "未检测到 WebView2 运行时")) << r->err;
        EXPECT_FALSE(has(r->err, "probe: window shown")) << r->err;
        // Told after the runtime's callback has returned.
        EXPECT_FALSE(has(r->err, "inside a WebView2 callback")) << r->err;
    }
}

TEST(Entry, ArgumentsArriveAsUnicode) {
    // The ANSI argv of a GUI program would turn 张三 into "??".
    auto r = run_process(Command{program(), {"bogus-张三 & O'Neil"}, {}, {}}, test::child_limit);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, std::optional<int>(2));
    EXPECT_TRUE(has(r->err, "未知命令: bogus-张三 & O'Neil")) << r->err;
}

struct ConsoleRun {
    std::optional<int> exit_code;
    std::string text;  // what the console showed, escape sequences removed
};

// A program typed into cmd: it runs in cmd's console, here a pseudo console
// whose output the test reads; cmd /c passes on the program's exit code.
ConsoleRun run_in_console(const std::filesystem::path& exe, std::vector<std::string> args,
                          std::vector<EnvChange> env = {}) {
    ConsoleRun out;
    auto console = open_pseudo_console(PtySize{120, 30});
    EXPECT_TRUE(console.ok()) << console.error();
    if (!console.ok()) return out;
    auto& c = **console;
    Command cmd;
    cmd.program = "C:\\windows\\system32\\cmd.exe";
    cmd.args = {"/c", path_to_utf8(exe)};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.env = std::move(env);
    auto child = c.spawn(cmd);
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return out;
    c.release_slave();
    test::ConsoleDrain drain(c.take_reader().value());
    auto exit = (*child)->wait();
    c.program_ended();
    drain.wait_for_end(20s);
    c.close();
    drain.join();
    EXPECT_TRUE(exit.ok()) << exit.error();
    if (exit.ok()) out.exit_code = exit->exit_code;
    out.text = strip_escape_sequences(drain.text());
    return out;
}

bool names_a_state(const std::string& text) {
    return has(text, "not_installed") || has(text, "installed_only") || has(text, "installed_configured");
}

// `quillomar.exe status` typed into cmd: the program gets no standard
// handles of its own and must write into cmd's console.
TEST(Entry, StatusPrintsIntoTheConsoleItWasStartedFrom) {
    const auto r = run_in_console(program(), {"status"});
    EXPECT_EQ(r.exit_code, std::optional<int>(0));
    EXPECT_TRUE(names_a_state(r.text)) << "console output: " << r.text;
}

// The console companion, as a script runs it: its output in the console and
// its exit code through cmd, for a success and for a run that fails (the
// mirror is a loopback port nobody listens on, so Node.js cannot be fetched;
// or, with Node.js there, npm cannot install).
TEST(Entry, ConsoleCompanionPrintsAndReturnsTheExitCode) {
    const auto cli = program().parent_path() / "quillomar-cli.exe";
    const auto status = run_in_console(cli, {"status"});
    EXPECT_EQ(status.exit_code, std::optional<int>(0));
    EXPECT_TRUE(names_a_state(status.text)) << "console output: " << status.text;

    const auto install = run_in_console(cli, {"install"}, {{"QUILLOMAR_REGISTRY_URL", "http://127.0.0.1:9/"}});
    EXPECT_EQ(install.exit_code, std::optional<int>(1)) << install.text;
    // Wine's pseudo console shows the Chinese texts in another code page;
    // the run log's path at the end is ASCII here.
    EXPECT_TRUE(has(install.text, ".log")) << "console output: " << install.text;

    const auto wrong = run_in_console(cli, {"install", "--bogus"});
    EXPECT_EQ(wrong.exit_code, std::optional<int>(2));
    EXPECT_TRUE(has(wrong.text, ": --bogus")) << wrong.text;
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

// Reads what the console shows: its screen buffer, as UTF-16.
std::wstring console_screen_text() {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return {};
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring text;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y + 1);
        text.resize(cells);
        DWORD read = 0;
        ReadConsoleOutputCharacterW(out, text.data(), cells, COORD{0, 0}, &read);
        text.resize(read);
    }
    CloseHandle(out);
    return text;
}

// The console companion's help, Chinese text, reaches a console as the
// characters themselves whatever the console's code page, and the console's
// code page is the same afterwards (it is the user's cmd window's); into a
// pipe the same text goes as UTF-8. The help names the program as started.
TEST(Entry, ConsoleCompanionWritesChineseIntoAConsoleAndUtf8IntoAPipe) {
    const auto cli = program().parent_path() / "quillomar-cli.exe";
    auto piped = run_process(Command{cli, {"--help"}, {}, {}}, test::child_limit);
    ASSERT_TRUE(piped.ok()) << piped.error();
    EXPECT_EQ(piped->exit_code, std::optional<int>(0));
    EXPECT_TRUE(has(piped->out, "quillomar-cli --help")) << piped->out;
    EXPECT_TRUE(has(piped->out, "显示本帮助")) << piped->out;
    EXPECT_FALSE(has(piped->out, "  quillomar --help")) << piped->out;

    // A console of this test's own, which the program's output goes to.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    const UINT code_page = GetConsoleOutputCP();
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = console;
    start.hStdError = console;
    std::wstring line = L"\"" + cli.wstring() + L"\" --help";
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(console);
    EXPECT_EQ(code, 0u);
    const std::wstring screen = console_screen_text();
    EXPECT_NE(screen.find(L"quillomar-cli --help"), std::wstring::npos);
    EXPECT_NE(screen.find(L"显示本帮助"), std::wstring::npos);
    EXPECT_NE(screen.find(L"Kestrune 一键部署助手"), std::wstring::npos);
    EXPECT_EQ(GetConsoleOutputCP(), code_page);
    FreeConsole();
}

}  // namespace
}  // namespace quill
