/*
 * Sends JSON messages to a PageBridge and checks what it posts back, with the window, the address
 * opener and the command bodies replaced by recorders. BridgeRig wires these together: a text goes
 * into on_message, ends as a window operation, an opened address, a table command or a refusal,
 * and the reply lands in Posted. Table commands answer from pool threads, so a test first waits
 * for the reply and then reads what was recorded. The last two tests do without the rig: one calls
 * event_message directly, the other ends the bridge before its reply is made.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

namespace quill {
namespace {

using nlohmann::json;

// Keeps the operations in call order. The list has no lock, and the tests read it straight after
// on_message, so they count on the window being called on the thread that delivers the message.
struct RecordingWindow : WindowControl {
    std::vector<std::string> ops;
    void minimize() noexcept override { ops.push_back("minimize"); }
    void close() noexcept override { ops.push_back("close"); }
    void start_drag() noexcept override { ops.push_back("start_drag"); }
    void set_focus() noexcept override { ops.push_back("set_focus"); }
};

// Collects what the bridge posts to the page; replies of table commands come
// from pool workers, so waiting for them is by count.
struct Posted {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;

    // The text is stored before the notify and under the same mutex wait_nth holds while it checks
    // the size, so a reply can't slip in unseen between check and sleep.
    PageBridge::Post post() {
        return [this](std::string t) {
            std::lock_guard lock(m);
            texts.push_back(std::move(t));
            cv.notify_all();
        };
    }
    // Counts from zero and in order of arrival, not by id. A text that came before the call is
    // returned at once; after ten seconds without it the result is a null json, so a lost reply
    // fails the test instead of hanging it.
    json wait_nth(std::size_t n) {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return texts.size() > n; });
        return texts.size() > n ? json::parse(texts[n]) : json();
    }
};

// The bridge stands last because its initializer takes the table and the window and calls
// posted.post(): members are built in the order they are declared, so these must exist by then.
struct BridgeRig {
    CommandTable table{2};
    RecordingWindow window;
    std::vector<std::string> opened;
    // Atomic because the bodies add to it on the table's workers. Each body counts itself before
    // it returns its reply, so a test that has the reply also sees the count.
    std::atomic<int> bodies_run{0};
    Posted posted;
    PageBridge bridge{table, window,
                      [this](std::string_view url) -> Result<void> {
                          // Recorded before the failure is decided, so opened counts attempts: an
                          // address containing "broken" is listed and still gives an error.
                          opened.emplace_back(url);
                          if (url.find("broken") != std::string_view::npos) return make_error("打不开浏览器");
                          return {};
                      },
                      posted.post()};

    BridgeRig() {
        table.add("check_kestrune_status", {}, [this](const json&) {
            ++bodies_run;
            return CommandReply("installed_only");
        });
        table.add("start_install", {}, [this](const json&) {
            ++bodies_run;
            return CommandReply(make_error("npm 安装失败"));
        });
        table.add("write_log", {{"message", ArgType::String}}, [this](const json& a) {
            ++bodies_run;
            EXPECT_TRUE(a.at("message").is_string());
            return CommandReply(nullptr);
        });
        table.add("open_manual", {}, [this](const json&) {
            ++bodies_run;
            return CommandReply(nullptr);
        });
    }
};

// Each reply is awaited before the next message goes out. With two workers, commands sent together
// could finish in either order, and wait_nth(1) might then hold the reply to id 7. The first
// message also shows that "args" may be left out.
TEST(PageBridge, TableCommandsAreAnsweredWithTheirIdAndValue) {
    BridgeRig rig;
    rig.bridge.on_message(R"({"id": 7, "cmd": "check_kestrune_status"})");
    EXPECT_EQ(rig.posted.wait_nth(0), json::parse(R"({"id":7,"ok":true,"value":"installed_only"})"));
    rig.bridge.on_message(R"({"id": 8, "cmd": "start_install", "args": {}})");
    EXPECT_EQ(rig.posted.wait_nth(1), json::parse(R"({"id":8,"ok":false,"value":"npm 安装失败"})"));
    rig.bridge.on_message(R"({"id": 9, "cmd": "write_log", "args": {"message": "[状态] 正在检测"}})");
    EXPECT_EQ(rig.posted.wait_nth(2), json::parse(R"({"id":9,"ok":true,"value":null})"));
    EXPECT_EQ(rig.bodies_run, 3);
}

TEST(PageBridge, WindowOperationsGoToTheShellNotTheTable) {
    BridgeRig rig;
    const char* cmds[] = {"window_minimize", "window_start_drag", "window_set_focus", "window_close"};
    for (int i = 0; i < 4; ++i)
        rig.bridge.on_message(json{{"id", i}, {"cmd", cmds[i]}}.dump());
    EXPECT_EQ(rig.window.ops, (std::vector<std::string>{"minimize", "start_drag", "set_focus", "close"}));
    // Reply i must carry id i, so the answers come in the order of the messages, each with an
    // explicit null value.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.posted.wait_nth(i), (json{{"id", i}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(rig.bodies_run, 0);
}

TEST(PageBridge, OpenExternalOnlyHandsOverWebAndContactAddresses) {
    struct Case {
        std::string url;
        bool opened;
    } cases[] = {
        {"https://example.test/a?b=c", true},
        {"HTTP://example.test/", true},
        {"mailto:someone@example.test", true},
        {"tel:+8610123456", true},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"ms-settings:privacy", false},
        {"app://localhost/index.html", false},
        {"https://", false},
        {"", false},
    };
    int id = 0;
    for (const auto& c : cases) {
        // A fresh rig for each case keeps the reply at index 0 and makes opened hold this address
        // or nothing.
        BridgeRig rig;
        rig.bridge.on_message(json{{"id", ++id}, {"cmd", "open_external"}, {"args", {{"url", c.url}}}}.dump());
        const json reply = rig.posted.wait_nth(0);
        EXPECT_EQ(reply["ok"], c.opened) << c.url;
        EXPECT_EQ(rig.opened.size(), c.opened ? 1u : 0u) << c.url;
        if (!c.opened) {
            EXPECT_TRUE(reply["value"].is_string()) << c.url;
        }
    }
    // An address that passes the check can still fail in the opener; the opener's own message then
    // becomes the reply's value.
    BridgeRig rig;
    rig.bridge.on_message(R"({"id":1,"cmd":"open_external","args":{"url":"https://broken.test/"}})");
    EXPECT_EQ(rig.posted.wait_nth(0), json::parse(R"({"id":1,"ok":false,"value":"打不开浏览器"})"));
}

// An error reply carries the id only when the whole text parses as an object with a numeric id.
// The string id "1" gives null, and so do the last two cases, where a bad escape or a stray byte
// spoils the JSON although an id can be read in it. Ids 7 and 8 name a real command, but their
// arguments are refused before its body runs.
TEST(PageBridge, MalformedMessagesAreAnsweredWithAnErrorAndRunNothing) {
    struct Case {
        std::string text;
        json id;  // the id the error reply carries
    } cases[] = {
        {"", nullptr},
        {"not json", nullptr},
        {R"({"id": 1, "cmd": "window_close")", nullptr},  // cut off
        {R"([1, "window_close"])", nullptr},
        {R"("window_close")", nullptr},
        {R"({"cmd": "window_close"})", nullptr},
        {R"({"id": "1", "cmd": "window_close"})", nullptr},
        {R"({"id": 2})", 2},
        {R"({"id": 3, "cmd": 5})", 3},
        {R"({"id": 4, "cmd": "window_close", "args": "x"})", 4},
        {R"({"id": 5, "cmd": "window_close", "args": [1]})", 5},
        {R"({"id": 6, "cmd": "rm_rf"})", 6},
        {R"({"id": 7, "cmd": "write_log", "args": {}})", 7},
        {R"({"id": 8, "cmd": "write_log", "args": {"message": 12}})", 8},
        {R"({"id": 9, "cmd": "open_external", "args": {}})", 9},
        {R"({"id": 10, "cmd": "open_external", "args": {"url": ["https://x.test"]}})", 10},
        {"{\"id\": 11, \"cmd\": \"window_close\\xff\"}", nullptr},
        {std::string("{\"id\": 12, \"cmd\": \"write_log\", \"args\": {\"message\": \"\xff\"}}"), nullptr},
    };
    for (const auto& c : cases) {
        BridgeRig rig;
        rig.bridge.on_message(c.text);
        const json reply = rig.posted.wait_nth(0);
        EXPECT_EQ(reply["id"], c.id) << c.text;
        EXPECT_EQ(reply["ok"], false) << c.text;
        EXPECT_TRUE(reply["value"].is_string() && !reply["value"].get<std::string>().empty()) << c.text;
        EXPECT_TRUE(rig.window.ops.empty()) << c.text;
        EXPECT_TRUE(rig.opened.empty()) << c.text;
        EXPECT_EQ(rig.bodies_run, 0) << c.text;
    }
}

TEST(PageBridge, EventMessagesAreDataWithThePayloadInOrder) {
    InstallProgress p;
    p.status = "error";
    p.error = "失败 \"quoted\" </script><script>alert(1)</script>\n\n📋 日志文件：C:\\Users\\张三\\log";
    InstallProgress log;
    // The text ends with two bytes of a three-byte character, which is not valid UTF-8;
    // event_message must still produce JSON that parses.
    log.log = "[npm] \x1b[31m红\xe4\xb8";  // escape byte and a cut-off character

    // Order is checked on the raw text because a parsed nlohmann::json object sorts its keys and
    // would hide a change.
    const std::string first = event_message(p);
    const json e = json::parse(first);
    EXPECT_EQ(e["event"], "install_progress");
    EXPECT_EQ(e["payload"]["error"], *p.error);
    EXPECT_EQ(e["payload"]["log"], nullptr);
    // Keys in the order the payload defines.
    EXPECT_LT(first.find("\"status\":"), first.find("\"progress\":"));
    EXPECT_LT(first.find("\"progress\":"), first.find("\"detail\":"));
    EXPECT_LT(first.find("\"detail\":"), first.find("\"error\":"));
    EXPECT_LT(first.find("\"error\":"), first.find("\"log\":"));
    const json second = json::parse(event_message(log));
    EXPECT_EQ(second["payload"]["status"], "");
    EXPECT_EQ(second["payload"]["progress"], 0);
    // Eleven bytes are "[npm] " (6) and the colour sequence (5). What follows is not compared, so
    // the test doesn't fix how the cut character is replaced.
    EXPECT_EQ(second["payload"]["log"].get<std::string>().substr(0, 11), "[npm] \x1b[31m");
}

TEST(PageBridge, ReplyArrivingAfterTheBridgeIsGoneStillReachesThePostTarget) {
    CommandTable table(1);
    RecordingWindow window;
    Posted posted;
    std::mutex gate;
    // Taken before the message is sent, so the body blocks on the gate until the bridge's scope
    // has closed. Without it the worker could answer while the bridge still exists, and the test
    // would prove nothing.
    std::unique_lock hold(gate);
    table.add("check_kestrune_status", {}, [&](const json&) {
        std::lock_guard wait(gate);
        return CommandReply("not_installed");
    });
    {
        PageBridge bridge(table, window, [](std::string_view) -> Result<void> { return {}; }, posted.post());
        bridge.on_message(R"({"id": 1, "cmd": "check_kestrune_status"})");
    }
    hold.unlock();
    EXPECT_EQ(posted.wait_nth(0), json::parse(R"({"id":1,"ok":true,"value":"not_installed"})"));
}

}  // namespace
}  // namespace quill
