// The Windows window's own code against the scripted WebView2 stand-in
// (tests/webview2_stand_in), found the way a fixed-version runtime is: named
// by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER. The window is quillomar.exe's,
// built into the probe program, which reports what it does; the stand-in
// records every call the window makes, both in one file, in order.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/window_turn.hpp"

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

WindowRun run_window(const std::string& script, std::vector<EnvChange> env = {}) {
    test::WindowTurn turn;
    test::TempDir dir;
    const fs::path runtime = dir.path() / "runtime";
    fs::create_directories(runtime / "EBWebView" / "x64");
    fs::copy_file(test::helpers_dir() / "webview2_stand_in.dll",
                  runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    const fs::path record = dir.path() / "record.txt";
    env.insert(env.end(), {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", path_to_utf8(runtime)},
                           {"QUILL_WV2_SCRIPT", script},
                           {"QUILL_WV2_RECORD", path_to_utf8(record)},
                           {"LOCALAPPDATA", path_to_utf8(dir.path() / "local")}});
    auto r = run_process(Command{test::helpers_dir() / "quillomar-probe.exe", {}, env, {}}, std::chrono::seconds(90));
    WindowRun out;
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return out;
    out.exit_code = r->exit_code;
    out.err = r->err;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.lines.push_back(line);
    return out;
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
// recoveries a minute, then the window's own text.
TEST(WindowStandIn, EachProcessFailureGetsTheRecoveryItCallsFor) {
    struct Case {
        const char* name;
        std::string script;
        std::size_t reloads, environments;
        bool gives_up;
    } cases[] = {
        {"render process exited", "at 1000 fail 1", 1, 1, false},
        {"unresponsive, twice", "at 1000 fail 2; at 1100 fail 2", 0, 1, false},
        {"unresponsive, persisting", "at 1000 fail 2; at 1100 fail 2; at 1200 fail 2; at 1500 fail 2; at 1600 fail 2", 1,
         1, false},
        {"browser process exited", "at 1000 fail 0", 0, 2, false},
        {"frame renderer and GPU", "at 1000 fail 3; at 1100 fail 5", 0, 1, false},
        {"four render exits in a minute", "at 1000 fail 1; at 1300 fail 1; at 1600 fail 1; at 1900 fail 1", 3, 1, true},
    };
    for (const auto& c : cases) {
        const auto run = run_window("load 50; " + c.script + "; at 2600 close");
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

}  // namespace
}  // namespace quill
