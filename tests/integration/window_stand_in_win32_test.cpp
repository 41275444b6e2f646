// The Windows window's own code against the scripted WebView2 stand-in
// (tests/webview2_stand_in), found the way a fixed-version runtime is: named
// by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER. The window is quillomar.exe's,
// built into the probe program, which reports what it does; the stand-in
// records every call the window makes, both in one file, in order.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <optional>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/helpers.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_dir.hpp"
#include "support/window_run_win32.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

struct WindowRun {
    std::optional<int> exit_code;
    std::string err;
    std::vector<std::string> lines;  // the record: calls, events, probe lines

    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    // The index of the first line containing `part` at or after `from`; -1 when none.
    long find(const std::string& part, long from = 0) const {
        for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) return static_cast<long>(i);
        return -1;
    }
    std::string all() const {
        std::string t;
        for (const auto& l : lines) t += l + "\n";
        return t + "--- stderr\n" + err;
    }
};

// Runs `probe` (the window) with `env`, the stand-in recording into `record`.
WindowRun run_probe(const fs::path& probe, std::vector<EnvChange> env, const fs::path& record,
                    std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    std::vector<std::pair<std::string, std::string>> vars;
    for (const auto& [name, value] : env) vars.emplace_back(name, value.value_or(""));
    vars.emplace_back("QUILL_WV2_RECORD", path_to_utf8(record));
    auto r = test::run_window_program(probe, vars, fs::path(record).replace_extension(".err"), limit);
    WindowRun out;
    out.exit_code = r.exit_code;
    out.err = r.err;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.lines.push_back(line);
    return out;
}

// A runtime folder (installed or fixed-version) holding the stand-in.
fs::path runtime_folder(const fs::path& folder) {
    fs::create_directories(folder / "EBWebView" / "x64");
    fs::copy_file(test::helpers_dir() / "webview2_stand_in.dll", folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    return folder;
}

WindowRun run_window(const std::string& script, std::vector<EnvChange> env = {}) {
    test::WindowTurn turn;
    test::TempDir dir;
    env.insert(env.end(), {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", path_to_utf8(runtime_folder(dir.path() / "runtime"))},
                           {"QUILL_WV2_SCRIPT", script},
                           {"LOCALAPPDATA", path_to_utf8(dir.path() / "local")}});
    return run_probe(test::helpers_dir() / "quillomar-probe.exe", env, dir.path() / "record.txt");
}

std::string message(int id, const std::string& cmd) {
    return "message {\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":{}}";
}

// A page that loads: the window shows after the load (opaque before it,
// transparent after), with the browser's features off, the page served from
// memory, the keyboard on the page after activation, moves told to the
// runtime, commands answered, and a drag refused once the button is up,
// decided outside the runtime's handler. (A drag with the button down runs
// the system's move loop, which Wine's null display driver does not
// reliably end on a synthetic release.)
TEST(WindowStandIn, ALoadedPageWithTheBrowserOffAndTheKeyboardOnThePage) {
    const auto run = run_window("load 300; at 1500 activate; at 1800 move; at 2000 " +
                                message(1, "check_kestrune_status") + "; at 2300 " +
                                message(2, "window_start_drag") + "; at 3000 " + message(3, "window_close"));
    const auto text = run.all();
    EXPECT_EQ(run.exit_code, std::optional<int>(0)) << text;
    EXPECT_EQ(run.count("CreateEnvironment fixed"), 1u) << text;
    EXPECT_NE(run.find("\\Quillomar\\WebView2"), -1) << text;  // the profile under the user's local data

    for (const char* off : {"put_AreDevToolsEnabled 0", "put_AreDefaultContextMenusEnabled 0",
                            "put_IsStatusBarEnabled 0", "put_IsZoomControlEnabled 0",
                            "put_AreBrowserAcceleratorKeysEnabled 0", "put_IsPinchZoomEnabled 0"})
        EXPECT_EQ(run.count(std::string("Settings.") + off), 1u) << off << "\n" << text;
    EXPECT_EQ(run.count("Settings.put_"), 6u) << text;

    // Served from memory, with its type.
    EXPECT_NE(run.find("CreateWebResourceResponse 200 OK"), -1) << text;
    EXPECT_NE(run.find("Content-Type: text/html"), -1) << text;
    EXPECT_NE(run.find("response 200 https://quillomar.localhost/index.html"), -1) << text;

    // Shown once loaded, never before; opaque until then.
    const long loaded = run.find("fire NavigationCompleted");
    const long shown = run.find("probe: window shown");
    ASSERT_NE(loaded, -1) << text;
    EXPECT_GT(shown, loaded) << text;
    EXPECT_EQ(run.count("probe: window shown"), 1u) << text;
    const long opaque = run.find("put_DefaultBackgroundColor 255");
    const long clear = run.find("put_DefaultBackgroundColor 0");
    EXPECT_NE(opaque, -1) << text;
    EXPECT_LT(opaque, loaded) << text;
    EXPECT_GT(clear, loaded) << text;
    EXPECT_EQ(run.count("probe: fallback"), 0u) << text;

    // The keyboard goes to the page after the load and again on activation;
    // a move is told to the runtime.
    EXPECT_NE(run.find("Controller.MoveFocus 0", loaded), -1) << text;
    const long activate = run.find("action activate");
    const long move = run.find("action move");
    ASSERT_NE(activate, -1) << text;
    const long focus = run.find("Controller.MoveFocus 0", activate);
    EXPECT_NE(focus, -1) << text;
    EXPECT_LT(focus, move) << text;
    EXPECT_NE(run.find("Controller.NotifyParentWindowPositionChanged", move), -1) << text;

    // A command from the page reaches the command table and its reply comes
    // back as a web message; the drag is decided from the window's own
    // message, and refused with the button up.
    const long asked = run.find("fire WebMessageReceived {\"id\":1");
    ASSERT_NE(asked, -1) << text;
    EXPECT_NE(run.find("PostWebMessageAsString {\"id\":1,\"ok\":true", asked), -1) << text;
    EXPECT_NE(run.find("probe: drag refused: button up"), -1) << text;
    EXPECT_EQ(run.count("inside a WebView2 callback"), 0u) << text;
    EXPECT_EQ(run.count("Controller.Close"), 1u) << text;  // when the window went
}

// A drag request is decided from the window's own message, after the
// runtime's handler has returned: with the primary button down it starts
// the system's move loop (seen running from inside it, then ended with
// Esc), with the button up it starts nothing.
TEST(WindowStandIn, ADragStartsOnlyWhileTheButtonIsDown) {
    const auto run = run_window("load 50; at 800 press; at 1000 " + message(1, "window_start_drag") +
                                "; at 1600 end-move; at 1900 release; at 2100 " + message(2, "window_start_drag") +
                                "; at 2600 end-move; at 3000 close");
    const auto text = run.all();
    EXPECT_EQ(run.exit_code, std::optional<int>(0)) << text;
    const long first = run.find("fire WebMessageReceived {\"id\":1");
    const long second = run.find("fire WebMessageReceived {\"id\":2");
    ASSERT_NE(first, -1) << text;
    ASSERT_NE(second, -1) << text;
    // Down: started, outside the handler, and the move loop ran until Esc.
    const long started = run.find("probe: drag started", first);
    ASSERT_NE(started, -1) << text;
    EXPECT_LT(started, second) << text;
    EXPECT_EQ(run.lines[static_cast<std::size_t>(started)].find("inside a WebView2 callback"), std::string::npos)
        << text;
    const long looping = run.find("move loop running", started);
    EXPECT_NE(looping, -1) << text;
    EXPECT_LT(looping, run.find("action release")) << text;
    // Up: refused, and no move loop.
    EXPECT_NE(run.find("probe: drag refused: button up", second), -1) << text;
    EXPECT_EQ(run.count("probe: drag started"), 1u) << text;
    EXPECT_NE(run.find("move loop not running", second), -1) << text;
}

// The fallback: a runtime that never answers, or a page that never loads,
// still gives an opaque window with its own text and a retry, in time; the
// retry starts the runtime again.
TEST(WindowStandIn, WithoutALoadTheWindowShowsItsOwnTextAndARetry) {
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"environment never completes", "environment never; at 10800 retry; at 11500 close"},
        {"page never loads", "load never; at 10800 retry; at 11500 close"},
    };
    for (const auto& c : cases) {
        const auto run = run_window(c.script);
        const auto text = std::string(c.name) + "\n" + run.all();
        EXPECT_EQ(run.exit_code, std::optional<int>(0)) << text;
        const long fallback = run.find("probe: fallback: 页面加载时间过长");
        EXPECT_NE(fallback, -1) << text;
        EXPECT_GT(run.find("probe: window shown"), fallback) << text;
        EXPECT_LT(run.find("probe: window shown"), run.find("action retry")) << text;
        EXPECT_EQ(run.count("put_DefaultBackgroundColor 0"), 0u) << text;  // never transparent
        // The retry: a new environment.
        EXPECT_EQ(run.count("CreateEnvironment fixed"), 2u) << text;
        EXPECT_GT(run.find("CreateEnvironment fixed", run.find("action retry")), 0) << text;
    }
}

// Each kind of process failure gets its recovery, after the handler has
// returned; an unresponsive page only once it persists; at most three
// recoveries a minute, then the window's own text. Every step waits for the
// one it follows (a failure for the page it hits, the close for the last
// failure or the page a recovery loads), so a slow machine changes no
// outcome; a recovery that never comes ends at the closing time.
TEST(WindowStandIn, EachProcessFailureGetsTheRecoveryItCallsFor) {
    struct Case {
        const char* name;
        std::string script;
        std::size_t reloads, environments;
        bool gives_up;
    } cases[] = {
        {"render process exited", "on 1 NavigationCompleted 300 fail 1; on 2 NavigationCompleted 100 close", 1, 1,
         false},
        {"unresponsive, twice",
         "on 1 NavigationCompleted 300 fail 2; on 1 ProcessFailed 100 fail 2; on 2 ProcessFailed 100 close", 0, 1,
         false},
        // Two more reports once the reloaded page has answered start the
        // count again.
        {"unresponsive, persisting",
         "on 1 NavigationCompleted 300 fail 2; on 1 ProcessFailed 100 fail 2; on 2 ProcessFailed 100 fail 2; "
         "on 2 NavigationCompleted 100 fail 2; on 4 ProcessFailed 100 fail 2; on 5 ProcessFailed 100 close",
         1, 1, false},
        {"browser process exited", "on 1 NavigationCompleted 300 fail 0; on 2 NavigationCompleted 100 close", 0, 2,
         false},
        {"frame renderer and GPU",
         "on 1 NavigationCompleted 300 fail 3; on 1 ProcessFailed 100 fail 5; on 2 ProcessFailed 100 close", 0, 1,
         false},
        // Each reloaded page fails again.
        {"four render exits in a minute",
         "on 1 NavigationCompleted 300 fail 1; on 2 NavigationCompleted 100 fail 1; "
         "on 3 NavigationCompleted 100 fail 1; on 4 NavigationCompleted 100 fail 1; on 4 ProcessFailed 100 close",
         3, 1, true},
    };
    for (const auto& c : cases) {
        const auto run = run_window("load 50; " + c.script + "; at 30000 close");
        const auto text = std::string(c.name) + "\n" + run.all();
        EXPECT_EQ(run.exit_code, std::optional<int>(0)) << text;
        EXPECT_EQ(run.count("WebView.Reload"), c.reloads) << text;
        EXPECT_EQ(run.count("CreateEnvironment fixed"), c.environments) << text;
        EXPECT_EQ(run.count("probe: fallback: 页面进程多次异常退出"), c.gives_up ? 1u : 0u) << text;
        // Nothing is closed, reloaded or created inside the runtime's handler.
        for (const char* call : {"WebView.Reload", "Controller.Close", "CreateEnvironment"})
            for (const auto& line : run.lines) {
                if (line.find(call) != std::string::npos) {
                    EXPECT_EQ(line.find("[in callback]"), std::string::npos) << line << "\n" << text;
                }
            }
        if (c.environments == 2) {
            // The old controller closed, a new one made and the page loaded again.
            const long failed = run.find("fire ProcessFailed 0");
            EXPECT_NE(run.find("Controller.Close", failed), -1) << text;
            EXPECT_EQ(run.count("WebView.Navigate"), 2u) << text;
            EXPECT_EQ(run.count("fire NavigationCompleted"), 2u) << text;
        }
    }
}

// EdgeUpdate's registration of the runtime, written for one test.
// The channels' EdgeUpdate clients: the WebView2 Runtime, Edge Beta, Dev, Canary.
constexpr const wchar_t* kStable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kBeta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const wchar_t* kCanary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

class Registration {
public:
    Registration(HKEY root, REGSAM view, const fs::path& folder, const wchar_t* channel = kStable)
        : root_(root),
          view_(view),
          state_(std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + channel),
          clients_(std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + channel) {
        set(state_, L"EBWebView", folder.wstring());
        set(clients_, L"pv", L"120.0.2210.91");
    }
    ~Registration() {
        RegDeleteKeyExW(root_, state_.c_str(), view_, 0);
        RegDeleteKeyExW(root_, clients_.c_str(), view_, 0);
    }

private:
    void set(const std::wstring& key_name, const wchar_t* name, const std::wstring& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root_, key_name.c_str(), 0, nullptr, 0, KEY_WRITE | view_, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    HKEY root_;
    REGSAM view_;
    std::wstring state_, clients_;
};

// The runtime is looked for as the loader looks: the named fixed-version
// folder, then one beside the program, then the user's registration before
// the machine's (its 32-bit view, WOW6432Node, included); the profile goes
// where WEBVIEW2_USER_DATA_FOLDER says.
TEST(WindowStandIn, TheRuntimeIsFoundInTheLoadersOrder) {
    test::WindowTurn turn;
    test::TempDir dir;
    // The probe copied beside a fixed-version runtime of its own.
    const fs::path program = dir.path() / "program";
    fs::create_directories(program);
    fs::copy_file(test::helpers_dir() / "quillomar-probe.exe", program / "quillomar-probe.exe");
    const auto machine = runtime_folder(dir.path() / "machine");
    const auto user = runtime_folder(dir.path() / "user");
    const auto named = runtime_folder(dir.path() / "named");
    const auto profile = dir.path() / path_from_utf8("张三的配置");
    std::vector<EnvChange> env = {{"QUILL_WV2_SCRIPT", "load 50; at 1500 close"},
                                  {"LOCALAPPDATA", path_to_utf8(dir.path() / "local")},
                                  {"WEBVIEW2_USER_DATA_FOLDER", path_to_utf8(profile)}};
    const auto from = [](const fs::path& folder) {
        return " from " + path_to_utf8(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    };
    int n = 0;
    const auto record = [&] { return dir.path() / ("record" + std::to_string(++n) + ".txt"); };
    {
        Registration in_machine(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, machine);
        const auto run = run_probe(program / "quillomar-probe.exe", env, record());
        EXPECT_EQ(run.exit_code, std::optional<int>(0)) << run.all();
        EXPECT_NE(run.find("CreateEnvironment installed " + path_to_utf8(profile) + from(machine)), -1) << run.all();
        Registration for_user(HKEY_CURRENT_USER, KEY_WOW64_32KEY, user);
        const auto user_first = run_probe(program / "quillomar-probe.exe", env, record());
        EXPECT_NE(user_first.find("CreateEnvironment installed" ), -1) << user_first.all();
        EXPECT_NE(user_first.find(from(user)), -1) << user_first.all();

        runtime_folder(program / "WebView2Runtime");
        const auto beside = run_probe(program / "quillomar-probe.exe", env, record());
        EXPECT_NE(beside.find("CreateEnvironment fixed"), -1) << beside.all();
        EXPECT_NE(beside.find(from(program / "WebView2Runtime")), -1) << beside.all();

        env.push_back({"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", path_to_utf8(named)});
        const auto chosen = run_probe(program / "quillomar-probe.exe", env, record());
        EXPECT_NE(chosen.find("CreateEnvironment fixed"), -1) << chosen.all();
        EXPECT_NE(chosen.find(from(named)), -1) << chosen.all();
    }
    // A named folder without a runtime: that one or none, as the loader does.
    env.back() = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", path_to_utf8(dir.path() / "nowhere")};
    const auto none = run_probe(program / "quillomar-probe.exe", env, record());
    EXPECT_NE(none.exit_code, std::optional<int>(0)) << none.all();
    EXPECT_NE(none.err.find("probe: message box: 未检测到 WebView2 运行时"), std::string::npos) << none.all();
}

// Registered channels are tried stable first, then Beta, Dev, Canary, even
// when a preview channel is the user's own install; with
// WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1 the order is reversed.
TEST(WindowStandIn, TheReleaseChannelsAreTriedInThePreferredOrder) {
    test::WindowTurn turn;
    test::TempDir dir;
    const auto stable = runtime_folder(dir.path() / "stable");
    const auto beta = runtime_folder(dir.path() / "beta");
    const auto canary = runtime_folder(dir.path() / "canary");
    Registration stable_machine(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, stable, kStable);
    Registration beta_user(HKEY_CURRENT_USER, KEY_WOW64_32KEY, beta, kBeta);
    Registration canary_machine(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, canary, kCanary);
    const auto from = [](const fs::path& folder) {
        return " from " + path_to_utf8(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    };
    struct Case {
        const char* preference;  // null: not set
        fs::path expected;
    } cases[] = {{nullptr, stable}, {"0", stable}, {"1", canary}};
    int n = 0;
    for (const auto& c : cases) {
        std::vector<EnvChange> env = {{"QUILL_WV2_SCRIPT", "load 50; at 1000 close"},
                                      {"LOCALAPPDATA", path_to_utf8(dir.path() / "local")}};
        if (c.preference) env.push_back({"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", c.preference});
        const auto run = run_probe(test::helpers_dir() / "quillomar-probe.exe", env,
                                   dir.path() / ("record" + std::to_string(++n) + ".txt"));
        const auto text = std::string("preference ") + (c.preference ? c.preference : "unset") + "\n" + run.all();
        EXPECT_EQ(run.exit_code, std::optional<int>(0)) << text;
        EXPECT_EQ(run.count("CreateEnvironment installed"), 1u) << text;
        EXPECT_NE(run.find(from(c.expected)), -1) << text;
    }
}

// The user's WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS reach the runtime as the
// environment's options, also when the environment is made again after
// the browser process died; without the variable no options are passed.
TEST(WindowStandIn, TheUsersBrowserArgumentsReachTheRuntime) {
    const std::string arguments = "--disable-gpu --lang=zh-CN --user-agent=\"张三 1.0\"";
    // The close waits for the page of the new environment, however slow.
    const auto run =
        run_window("load 50; on 1 NavigationCompleted 300 fail 0; on 2 NavigationCompleted 100 close; at 30000 close",
                   {{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", arguments}});
    const auto text = run.all();
    EXPECT_EQ(run.exit_code, std::optional<int>(0)) << text;
    EXPECT_EQ(run.count("CreateEnvironment fixed"), 2u) << text;
    EXPECT_EQ(run.count("options AdditionalBrowserArguments [" + arguments + "]"), 2u) << text;

    const auto plain = run_window("load 50; at 1000 close");
    EXPECT_EQ(plain.count("options none"), 1u) << plain.all();
}

// A failed environment creation is tried once more, as the loader does, and
// only then told; the box comes after the runtime's callback has returned.
TEST(WindowStandIn, AFailedEnvironmentIsRetriedOnceThenTold) {
    const auto run = run_window("environment fail 80004005");
    EXPECT_EQ(run.exit_code, std::optional<int>(1)) << run.all();
    EXPECT_EQ(run.count("CreateEnvironment fixed"), 2u) << run.all();
    EXPECT_EQ(run.count("probe: message box: WebView2 运行时已安装，但无法启动（创建 WebView2 环境失败：0x80004005"), 1u)
        << run.all();
    EXPECT_EQ(run.count("inside a WebView2 callback"), 0u) << run.all();
    EXPECT_EQ(run.count("probe: window shown"), 0u) << run.all();
}

// A second start while the first window still waits for its page: the first
// is brought to the front and shown at once (with its own text, the page
// not being there), long before its fallback time; the second ends.
TEST(WindowStandIn, ASecondStartShowsTheWaitingWindow) {
    test::WindowTurn turn;
    test::TempDir dir;
    const auto runtime = path_to_utf8(runtime_folder(dir.path() / "runtime"));
    const std::vector<EnvChange> common = {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime},
                                           {"LOCALAPPDATA", path_to_utf8(dir.path() / "local")}};
    auto first_env = common;
    first_env.push_back({"QUILL_WV2_SCRIPT", "load never; at 6000 close"});
    auto second_env = common;
    second_env.push_back({"QUILL_WV2_SCRIPT", "load 50; at 3000 close"});
    WindowRun second;
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        second = run_probe(test::helpers_dir() / "quillomar-probe.exe", second_env, dir.path() / "second.txt");
    });
    const auto first = run_probe(test::helpers_dir() / "quillomar-probe.exe", first_env, dir.path() / "first.txt");
    later.join();
    EXPECT_EQ(first.exit_code, std::optional<int>(0)) << first.all();
    EXPECT_EQ(second.exit_code, std::optional<int>(0)) << second.all();
    EXPECT_EQ(second.count("CreateEnvironment"), 0u) << second.all();  // no second window
    const long shown = first.find("probe: window shown");
    EXPECT_NE(first.find("probe: fallback: 页面正在加载"), -1) << first.all();
    EXPECT_NE(shown, -1) << first.all();
    EXPECT_LT(shown, first.find("action close")) << first.all();  // before the 10 s fallback
}

// A run started from the page, held in its download by a mirror that takes
// the connection and never answers: a reload of the page leaves the run
// going (the page asks and is told it runs), and closing the window ends
// it as the program always has (its log closed with the interruption, the
// program gone) long before the download's own stall limit would have.
TEST(WindowStandIn, ARunOutlivesAReloadAndEndsWithTheWindow) {
    test::WindowTurn turn;
    test::TempDir dir;
    test::LoopbackSocket silent;
    const auto port = silent.listen(16);
    ASSERT_NE(port, 0);
    // A copy of its own, whose run log (beside it) no other test prunes.
    const fs::path program = dir.path() / "program";
    fs::create_directories(program);
    fs::copy_file(test::helpers_dir() / "quillomar-probe.exe", program / "quillomar-probe.exe");
    const std::string script = "load 50; at 1000 " + message(1, "start_install") + "; at 3500 reload; at 4000 " +
                               message(2, "current_install_run") + "; at 6000 close";
    const auto run = run_probe(program / "quillomar-probe.exe",
                               {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", path_to_utf8(runtime_folder(dir.path() / "runtime"))},
                                {"QUILL_WV2_SCRIPT", script},
                                {"LOCALAPPDATA", path_to_utf8(dir.path() / "local")},
                                {"QUILLOMAR_REGISTRY_URL", "http://127.0.0.1:" + std::to_string(port)}},
                               dir.path() / "record.txt", std::chrono::seconds(25));
    const auto text = run.all();
    // Ended, and by the interruption: a run was under way when the window went.
    ASSERT_EQ(run.exit_code, std::optional<int>(1)) << text;
    const long closed = run.find("action close");
    ASSERT_NE(closed, -1) << text;
    EXPECT_NE(run.find("downloading_node"), -1) << text;
    EXPECT_LT(run.find("downloading_node"), closed) << text;
    // The page loaded again, and then is told the run still goes.
    const long reloaded = run.find("action reload");
    ASSERT_NE(reloaded, -1) << text;
    const long again = run.find("fire NavigationCompleted", reloaded);
    ASSERT_NE(again, -1) << text;
    const long answer = run.find("PostWebMessageAsString {\"id\":2", again);
    ASSERT_NE(answer, -1) << text;
    EXPECT_NE(run.lines[static_cast<std::size_t>(answer)].find("\"running\":true"), std::string::npos) << text;

    std::string log;
    for (const auto& entry : fs::directory_iterator(program / "logs"))
        if (entry.path().filename().string().rfind("install_", 0) == 0) {
            std::ifstream in(entry.path(), std::ios::binary);
            log.assign(std::istreambuf_iterator<char>(in), {});
        }
    EXPECT_NE(log.find("[中断] ★ 安装已被中断，安装未完成 ★"), std::string::npos) << log << "\n" << text;
}

}  // namespace
}  // namespace quill
