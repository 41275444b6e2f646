#include "shell/window_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A window shell without a window: the UI thread is the test's, which
// drains when it was woken, as an idle source or a posted message would.
struct FakeBackEnd final : WindowBackEnd {
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    std::vector<std::string> delivered;  // UI thread only
    std::vector<std::string> ops;

    void wake_ui() noexcept override {
        {
            std::lock_guard lock(m);
            ++wakes;
        }
        cv.notify_all();
    }
    void deliver_to_page(const std::string& text) noexcept override { delivered.push_back(text); }
    void minimize() noexcept override { ops.push_back("minimize"); }
    void close() noexcept override { ops.push_back("close"); }
    void start_drag() noexcept override { ops.push_back("start_drag"); }
    void set_focus() noexcept override { ops.push_back("set_focus"); }

    /// Waits until woken more than `seen` times; the count now.
    int wait_for_wake(int seen) {
        std::unique_lock lock(m);
        cv.wait_for(lock, 10s, [&] { return wakes > seen; });
        return wakes;
    }
};

struct HostRig {
    FakeBackEnd back_end;
    WindowHost host{back_end, default_settings()};

    // The UI thread's loop: drain whenever woken until `n` texts arrived.
    std::vector<json> receive(std::size_t n) {
        int seen = 0;
        while (back_end.delivered.size() < n) {
            const int now = back_end.wait_for_wake(seen);
            if (now == seen) break;  // not woken again: nothing more comes
            seen = now;
            host.drain_outbox();
        }
        std::vector<json> out;
        for (const auto& t : back_end.delivered) out.push_back(json::parse(t));
        return out;
    }
};

// Texts from many threads wait in the queue until the UI thread drains it,
// and each batch wakes the UI thread once.
TEST(WindowHost, TextsWaitForTheUiThreadAndWakeItOncePerBatch) {
    HostRig rig;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) rig.host.post(json{{"t", t}, {"i", i}}.dump());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(rig.back_end.wakes, 1);
    EXPECT_TRUE(rig.back_end.delivered.empty()) << "delivered off the UI thread";

    rig.host.drain_outbox();
    ASSERT_EQ(rig.back_end.delivered.size(), 100u);
    std::vector<int> next(4, 0);
    for (const auto& text : rig.back_end.delivered) {
        const json j = json::parse(text);
        EXPECT_EQ(j["i"], next[j["t"].get<int>()]++) << "one thread's texts out of order";
    }
    rig.host.post("{}");
    EXPECT_EQ(rig.back_end.wakes, 2) << "a text after the drain must wake the UI thread again";
}

// The page's messages: window operations reach the shell, commands are
// answered through the queue, install events go to the page and are kept
// for a page that reloads.
TEST(WindowHost, RoutesThePageAndItsRunsEvents) {
    HostRig rig;
    rig.host.on_page_message(R"({"id": 1, "cmd": "window_minimize"})");
    EXPECT_EQ(rig.back_end.ops, std::vector<std::string>{"minimize"});

    rig.host.emit(progress_update("installing_kestrune", 72, "正在安装 Kestrune（约需1分钟）..."));
    rig.host.on_page_message(R"({"id": 2, "cmd": "current_install_run"})");
    rig.host.on_page_message(R"({"id": 3, "cmd": "open_external", "args": {"url": "file:///etc/passwd"}})");

    const auto got = rig.receive(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], json::parse(R"({"id":1,"ok":true,"value":null})"));
    EXPECT_EQ(got[1]["event"], "install_progress");
    EXPECT_EQ(got[1]["payload"]["progress"], 72);
    // Replies of the two commands, in whichever order their threads answer.
    for (const auto& reply : {got[2], got[3]}) {
        if (reply["id"] == 2) {
            EXPECT_EQ(reply["value"]["running"], false);
            EXPECT_EQ(reply["value"]["latest"]["status"], "installing_kestrune");
        } else {
            EXPECT_EQ(reply["id"], 3);
            EXPECT_EQ(reply["ok"], false) << "a file: address must not reach the browser";
        }
    }
}

// After the window is gone nothing is delivered and the UI thread, whose
// window no longer exists, is not woken.
TEST(WindowHost, NothingReachesAWindowThatIsGone) {
    HostRig rig;
    rig.host.post("queued before");
    rig.host.window_gone();
    rig.host.post("after");
    rig.host.emit(progress_update("checking", 2, ""));
    rig.host.drain_outbox();
    EXPECT_TRUE(rig.back_end.delivered.empty());
    EXPECT_EQ(rig.back_end.wakes, 1);
}

// Serve mode's host: several pages at once. Every event reaches every page
// still there; an answer and a window operation only the page that asked.
TEST(WindowHost, ManyPagesShareEventsButNotAnswers) {
    const auto none = [](std::string_view) -> Result<void> { return {}; };
    WindowHost host(default_settings(), none, none, [](CommandTable& table, EventSink&) {
        table.add("ping", {}, [](const json&) { return CommandReply("pong"); });
    });
    FakeBackEnd a, b;
    const auto page_a = host.attach(a);
    const auto page_b = host.attach(b);
    const auto drained = [&](FakeBackEnd& end, WindowHost::Page& page, int seen) {
        const int now = end.wait_for_wake(seen);
        host.drain_outbox(page);
        return now;
    };

    host.on_page_message(*page_a, R"({"id":1,"cmd":"ping"})");
    host.on_page_message(*page_b, R"({"id":2,"cmd":"window_minimize"})");
    int seen_a = drained(a, *page_a, 0);
    int seen_b = drained(b, *page_b, 0);
    ASSERT_EQ(a.delivered.size(), 1u);
    EXPECT_EQ(json::parse(a.delivered[0]), (json{{"id", 1}, {"ok", true}, {"value", "pong"}}));
    ASSERT_EQ(b.delivered.size(), 1u);
    EXPECT_EQ(json::parse(b.delivered[0])["id"], 2);
    EXPECT_TRUE(a.ops.empty());
    EXPECT_EQ(b.ops, std::vector<std::string>{"minimize"});

    host.emit(progress_update("checking", 5, "正在检测"));
    seen_a = drained(a, *page_a, seen_a);
    seen_b = drained(b, *page_b, seen_b);
    ASSERT_EQ(a.delivered.size(), 2u);
    ASSERT_EQ(b.delivered.size(), 2u);
    EXPECT_EQ(a.delivered[1], b.delivered[1]);
    EXPECT_EQ(json::parse(a.delivered[1])["payload"]["status"], "checking");

    // A page that left is neither woken nor handed anything again.
    host.page_gone(*page_b);
    host.emit(progress_update("installing_kestrune", 45, "正在安装"));
    host.on_page_message(*page_b, R"({"id":3,"cmd":"window_set_focus"})");  // answered at once
    drained(a, *page_a, seen_a);
    EXPECT_EQ(a.delivered.size(), 3u);
    {
        std::lock_guard lock(b.m);
        EXPECT_EQ(b.wakes, seen_b) << "woken after it left";
    }
    host.drain_outbox(*page_b);
    EXPECT_EQ(b.delivered.size(), 2u);
}

}  // namespace
}  // namespace quill
