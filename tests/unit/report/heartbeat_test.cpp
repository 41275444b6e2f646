// The heartbeat in front of a sink: silent while news comes, then a detail
// that names what is waited for and for how long, never more often than
// its period, and never moving the bar back.
#include <gtest/gtest.h>

#include "report/heartbeat.hpp"
#include "support/recording_sink.hpp"
#include "support/sleepers.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// A tick that never comes: the test looks at the silence itself.
constexpr HeartbeatTimes by_hand{15s, 10s, std::chrono::hours(24)};

HeartbeatSubject subjects() {
    return [](std::string_view stage) -> std::optional<std::string> {
        if (stage == "configuring") return std::nullopt;
        return std::string("网关服务响应");
    };
}

TEST(Heartbeat, BeatsAfterTheSilenceAtMostEveryPeriod) {
    test::RecordingSink sink;
    test::RecordingSleeper clock;
    Heartbeat beat(sink, subjects(), clock, by_hand);
    beat.check();  // nothing has passed yet: nothing to repeat
    emit_progress(beat, progress_update("completing", 97, "等待网关服务就绪..."));
    // (seconds to advance, then look) → the heartbeat details expected so far
    const std::pair<int, std::vector<std::string>> steps[] = {
        {14, {}},
        {1, {"completing 97 仍在等待网关服务响应（已等待 15 秒）..."}},
        {9, {}},
        {1, {"completing 97 仍在等待网关服务响应（已等待 25 秒）..."}},
        {30, {"completing 97 仍在等待网关服务响应（已等待 55 秒）..."}},
    };
    std::vector<std::string> want = {"completing 97 等待网关服务就绪..."};
    for (const auto& [seconds, beats] : steps) {
        clock.advance(std::chrono::seconds(seconds));
        beat.check();
        want.insert(want.end(), beats.begin(), beats.end());
        EXPECT_EQ(sink.progress(), want) << "after " << seconds << " more seconds";
    }
    // News resets the count; a log line is no news.
    emit_progress(beat, progress_update("completing", 98, "网关已就绪，正在打开浏览器..."));
    emit_log(beat, "[dashboard] 检查网关 (1/8)...");
    clock.advance(15s);
    beat.check();
    want.push_back("completing 98 网关已就绪，正在打开浏览器...");
    want.push_back("completing 98 仍在等待网关服务响应（已等待 15 秒）...");
    EXPECT_EQ(sink.progress(), want);
}

TEST(Heartbeat, SilentStagesAndEndedRunsGetNone) {
    for (const char* last : {"configuring", "error"}) {
        SCOPED_TRACE(last);
        test::RecordingSink sink;
        test::RecordingSleeper clock;
        Heartbeat beat(sink, subjects(), clock, by_hand);
        emit_progress(beat, progress_update("completing", 97, "等待网关服务就绪..."));
        if (std::string_view(last) == "error")
            emit_progress(beat, error_update("失败"));
        else
            emit_progress(beat, progress_update(last, 82, "正在初始化 Kestrune 配置..."));
        clock.advance(60s);
        beat.check();
        const auto events = sink.progress();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().find("仍在等待"), std::string::npos) << events.back();
    }
}

// The thread looks by itself, and stops with the object.
TEST(Heartbeat, ItsThreadBeatsOnItsOwn) {
    test::RecordingSink sink;
    test::RecordingSleeper clock;
    {
        Heartbeat beat(sink, subjects(), clock, {15s, 10s, 5ms});
        emit_progress(beat, progress_update("installing_kestrune", 75, "正在安装 Kestrune..."));
        clock.advance(20s);
        for (int i = 0; i < 2000 && sink.progress().size() < 2; ++i) std::this_thread::sleep_for(5ms);
    }
    const auto events = sink.progress();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "installing_kestrune 75 仍在等待网关服务响应（已等待 20 秒）...");
}

}  // namespace
}  // namespace quill
