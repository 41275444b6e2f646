#include "shell/run_watch.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/recording_sink.hpp"

namespace quill {
namespace {

// A start_install whose run the test lets go on step by step.
struct HeldRun {
    std::promise<void> go;
    std::shared_future<void> gate{go.get_future().share()};
};

TEST(RunWatch, AnswersWhetherARunIsUnderWayAndItsLatestProgressNotLogLines) {
    test::RecordingSink page;
    RunWatch watch(page);
    CommandTable table(3);
    HeldRun first, second;
    std::promise<void> first_started;
    int calls = 0;
    table.add("start_install", {}, [&](const nlohmann::json&) {
        if (++calls == 1) {
            emit_progress(watch, progress_update("installing_kestrune", 45, "正在安装 kestrune-cn"));
            emit_log(watch, "[npm] added 1 package");
            first_started.set_value();
            first.gate.wait();
            return CommandReply(nullptr);
        }
        second.gate.wait();  // the refused second run of a reloaded page
        return CommandReply(make_error("busy"));
    });
    watch_install_runs(table, watch);

    auto state = [&] { return table.invoke_and_wait("current_install_run", nlohmann::json::object()).value(); };
    EXPECT_EQ(state(), (nlohmann::json{{"running", false}, {"latest", nullptr}}));

    auto run1 = std::async(std::launch::async, [&] { return table.invoke_and_wait("start_install", {}); });
    first_started.get_future().wait();
    // The log line that came last is not "latest".
    auto now = state();
    EXPECT_EQ(now["running"], true);
    EXPECT_EQ(now["latest"], nlohmann::json::parse(R"({"status":"installing_kestrune","progress":45,
        "detail":"正在安装 kestrune-cn","error":null,"log":null})"));
    // Every event still reached the page, in order.
    ASSERT_EQ(page.events().size(), 2u);
    EXPECT_EQ(page.logs(), std::vector<std::string>{"[npm] added 1 package"});

    // A second start while the first runs neither forgets nor ends it.
    auto run2 = std::async(std::launch::async, [&] { return table.invoke_and_wait("start_install", {}); });
    second.go.set_value();
    EXPECT_FALSE(run2.get().ok());
    EXPECT_EQ(state(), now);

    watch.emit(error_update("npm 安装失败"));
    first.go.set_value();
    EXPECT_TRUE(run1.get().ok());
    now = state();
    EXPECT_EQ(now["running"], false);
    EXPECT_EQ(now["latest"]["status"], "error");  // how the last run ended
}

TEST(RunWatch, ANewRunForgetsThePreviousRunsLatestEvent) {
    test::RecordingSink page;
    RunWatch watch(page);
    watch.emit(progress_update("done", 100, ""));
    watch.run([&] {
        EXPECT_EQ(watch.snapshot()["latest"], nullptr);
        return CommandReply(nullptr);
    });
}

}  // namespace
}  // namespace quill
