#include "onboard/drive.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.hpp"
#include "onboard/last_lines.hpp"
#include "unit/onboard/fake_console.hpp"
#include "unit/onboard/wizard_screens.hpp"
#include "support/sleepers.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
using test::FakeWizard;
using test::RecordingSink;


bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool ends(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs the drive loop against a fake wizard with no key pauses and short
// waits (a test that needs the real ones sets its own).
struct Harness {
    std::shared_ptr<FakeWizard> wizard = std::make_shared<FakeWizard>();
    RecordingSink sink;
    test::RecordingSleeper sleeper;
    DriveLimits limits{sleeper};

    Harness() {
        limits.limit = 20s;
        limits.receive = 5s;
    }

    // The wizard draws the first screen now and the next one at each write
    // of keys, chunk by chunk.
    void play(std::vector<std::vector<std::string>> screens) {
        screens_ = std::move(screens);
        turn_ = 0;
        wizard->on_write([this](const std::string&) {
            if (++turn_ < screens_.size())
                for (const auto& c : screens_[turn_]) wizard->output(c);
        });
        for (const auto& c : screens_[0]) wizard->output(c);
    }

    Result<void> run() {
        ReaderThread reader;
        auto r = drive_loop(sink, test::kWizardHosts, std::make_unique<test::FakeReader>(wizard),
                            std::make_unique<test::FakeWriter>(wizard), limits, reader);
        wizard->close_console();
        reader.join();
        return r;
    }

private:
    std::vector<std::vector<std::string>> screens_;
    std::size_t turn_ = 0;
};

// A whole wizard run as the toolkit draws it (escape sequences included),
// answered screen by screen: each write of keys brings the next screen.
TEST(DriveLoop, FullRunReachesDoneWithTheExpectedKeys) {
    Harness h;
    h.play(test::kWizardRun);

    const auto r = h.run();
    ASSERT_TRUE(r.ok()) << r.error();
    const std::vector<std::string> want = {"\x1b[A\r", "\r",   "\x1b[B\r", "\r",   "\r",
                                           "\x1b[B\r", "\x1b[B\r", "\x1b[B \r", "\x1b[B\r"};
    EXPECT_EQ(h.wizard->writes(), want);
    std::vector<std::uint32_t> pauses;
    for (const auto d : h.sleeper.pauses()) pauses.push_back(static_cast<std::uint32_t>(d.count()));
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{600, 600, 800, 600, 0, 0, 600, 600, 600, 600, 600}));
    EXPECT_TRUE(h.sink.logged("[drive] HatchBot → Done | 按键: \"↓⏎\" | 延迟: 600ms"));
    EXPECT_TRUE(h.sink.logged("[drive] QwenAuth → WaitingOAuth | 按键: \"\" | 延迟: 0ms"));
    EXPECT_TRUE(h.sink.logged("[drive] 已到达 Done，退出循环"));
    EXPECT_TRUE(h.sink.logged("[drive] 循环结束，最终步骤: Done，共读取 "));
    const auto logs = h.sink.logs();
    EXPECT_EQ(logs.front(), "[drive] 开始 PTY 读取循环（通道模式，心跳每 10 秒）");
    // Every screen arrived in the step it was meant for: nothing acted twice.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return starts(l, "[drive] Init →"); }),
              1);
}

// The sign-in address, its confirmation and the next question written back
// to back in one chunk: the steps that send no keys keep the text for the
// next step, so the default-model question is not lost.
TEST(DriveLoop, NoKeyStepsKeepTheirText) {
    Harness h;
    auto screens = test::kWizardRun;
    std::string merged;
    for (const auto& c : screens[4]) merged += c;
    screens[4] = {merged};
    h.play(screens);
    const auto r = h.run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(h.wizard->writes().size(), 9u);
    EXPECT_TRUE(h.sink.logged("[drive] WaitingOAuth → DefaultModel | 按键: \"\" | 延迟: 0ms"));
    EXPECT_TRUE(h.sink.logged("[drive] DefaultModel → ChannelSelect | 按键: \"⏎\" | 延迟: 600ms"));
}

// The question's title arrives a chunk before the option text that
// completes the sign-in step ("qwen-portal"): the title is still there for
// the default-model step.
TEST(DriveLoop, NoKeyStepKeepsTextFromEarlierChunks) {
    Harness h;
    auto screens = test::kWizardRun;
    screens[4] = {"│  打开 https://chat.provider.test/authorize?code=1\r\n", "◇  模型可用\r\n│\r\n◆  默认模型\r\n",
                  "│  ● 保持当前（qwen-portal/coder-model）\r\n│  ○ 其他\r\n└\r\n"};
    h.play(screens);
    const auto r = h.run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(h.sink.logged("[drive] DefaultModel → ChannelSelect | 按键: \"⏎\" | 延迟: 600ms"));
}

TEST(DriveLoop, OutputEndsBeforeDone) {
    Harness h;
    h.wizard->output("hello\r\n");
    h.wizard->end_output();
    const auto r = h.run();
    ASSERT_FALSE(r.ok());
    const std::string message =
        "引导流程异常退出（停留在 Init 步骤，共收到 7B PTY 数据）。如果看到「安全警告」或「已有旧版本」弹窗请手动卸载后重试。"
        "\n向导最后输出：\nhello";
    EXPECT_EQ(r.error(), message);
    const auto logs = h.sink.logs();
    ASSERT_GE(logs.size(), 5u);
    // The ending lines, then the whole last screen for support, once.
    EXPECT_EQ(std::vector<std::string>(logs.end() - 4, logs.end()),
              (std::vector<std::string>{"[drive] PTY EOF，步骤: Init", "[drive] 循环结束，最终步骤: Init，共读取 7B",
                                        "[drive] 最后画面（已隐去密钥）:", "[drive] 画面 | hello"}));
    const auto progress = h.sink.progress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_TRUE(starts(progress[0], "error: " + message));
}

// The output ending before the last screen is a success only when the
// session vouches that the wizard finished (exit 0, configuration written).
TEST(DriveLoop, OutputEndsEarlyButTheWizardFinished) {
    for (const bool finished : {true, false}) {
        Harness h;
        h.wizard->output("◆  配置已写入 /home/张三/.kestrune/kestrune.json\r\n└  再见\r\n");
        h.wizard->end_output();
        ReaderThread reader;
        auto r = drive_loop(h.sink, test::kWizardHosts, std::make_unique<test::FakeReader>(h.wizard),
                            std::make_unique<test::FakeWriter>(h.wizard), h.limits, reader, [&](std::string& why) {
                                why = "exit 0";
                                return finished;
                            });
        h.wizard->close_console();
        reader.join();
        EXPECT_EQ(r.ok(), finished);
        EXPECT_EQ(h.sink.logged("[drive] 向导未经最后画面即退出，但已完成配置，视为完成：exit 0"), finished);
        EXPECT_EQ(h.sink.progress().size(), finished ? 0u : 1u);
    }
}

// A wizard that dies (a read-only home, a crash) prints why: the error the
// user sees carries its last lines, without secrets and without the stack
// trace (whose frames may hold one); the run log gets the whole screen.
TEST(DriveLoop, AbnormalEndCarriesTheWizardsLastLines) {
    Harness h;
    h.wizard->output("\x1b[?25l│\r\n\x1b[32m◆\x1b[39m  配置中...\r\n");
    h.wizard->output("Error: EACCES: permission denied, mkdir '/home/张三/.kestrune'\r\n"
                     "    at saveConfig (config.js:12) token=abcdef0123456789\r\n\x1b[90m│\x1b[39m\r\n");
    h.wizard->end_output();
    const auto r = h.run();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(ends(r.error(), "\n向导最后输出：\n◆  配置中...\n"
                                "Error: EACCES: permission denied, mkdir '/home/张三/.kestrune'"))
        << r.error();
    const auto progress = h.sink.progress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].find("saveConfig"), std::string::npos) << progress[0];
    EXPECT_TRUE(h.sink.logged("[drive] 画面 | at saveConfig (config.js:12) token=abcdef01..."));
    EXPECT_FALSE(h.sink.logged("abcdef0123456789"));
}

TEST(LastScreenLines, NonEmptyLinesFromTheEndWithin300Bytes) {
    const std::string long_line(400, 'x');
    struct Case {
        const char* name;
        std::string screen;
        std::string want;
    } cases[] = {
        {"nothing", "", ""},
        {"only blank lines and bars", "\r\n  \n│\n│  \r\n", ""},
        {"trimmed, in order", "  first  \nsecond\r\n\n", "first\nsecond"},
        {"a carriage return repaints a line", "50%\r75%\r100%", "50%\n75%\n100%"},
        {"whole lines while they fit", std::string(200, 'a') + "\n" + std::string(99, 'b') + "\n" + std::string(200, 'c'),
         std::string(99, 'b') + "\n" + std::string(200, 'c')},
        {"one line too long: its tail", "start\n" + long_line, std::string(300, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(last_screen_lines(c.screen), c.want) << c.name;

    // Chinese text cut to 300 bytes: never inside a character.
    std::string chinese;
    for (int i = 0; i < 200; ++i) chinese += "张";
    const std::string tail = last_screen_lines(chinese);
    EXPECT_LE(tail.size(), 300u);
    EXPECT_GE(tail.size(), 298u);
    EXPECT_EQ(decode_utf8_lenient(tail), tail);
    EXPECT_TRUE(ends(chinese, tail));
}

TEST(DriveLoop, ReadErrorCountsAsEndOfOutput) {
    Harness h;
    h.wizard->fail_read();
    const auto r = h.run();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(h.sink.logged("[drive] PTY EOF，步骤: Init"));
    EXPECT_TRUE(starts(r.error(), "引导流程异常退出（停留在 Init 步骤，共收到 0B PTY 数据）"));
}

TEST(DriveLoop, SilentWizardTimesOutWithWaitingAndHeartbeatLines) {
    Harness h;
    h.limits.limit = 600ms;
    h.limits.receive = 100ms;
    h.limits.heartbeat = 200ms;
    h.wizard->output("\x1b[2J");  // only an escape code, then silence
    const auto r = h.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kTimeoutText);
    EXPECT_TRUE(h.sink.logged("[drive] 等待 PTY 输出中... +0s | 步骤: Init | 已收: 4B"));
    EXPECT_TRUE(h.sink.logged("[drive] 心跳 +0s | 步骤: Init | 累计 4B | 末尾: "));
    EXPECT_TRUE(h.sink.logged("[pty←ansi-only] 4 字节数据全为 ANSI 控制码，已过滤"));
    const auto logs = h.sink.logs();
    EXPECT_TRUE(starts(logs.back(), "[drive] 超时 1s！步骤: Init | 缓冲区末尾: ")) << logs.back();
    // On the test's clock, which only the waits move: a wait line at 0, 100,
    // ... 500 ms (500 rounds up), heartbeats at 200 and 400 ms, and the last
    // wait ends at 600 ms, the limit.
    std::vector<std::string> waits;
    int heartbeats = 0;
    for (const auto& l : logs) {
        if (starts(l, "[drive] 等待 PTY 输出中... +")) waits.push_back(l.substr(l.find('+'), 3));
        if (starts(l, "[drive] 心跳 +")) {
            ++heartbeats;
            EXPECT_TRUE(starts(l, "[drive] 心跳 +0s | 步骤: Init | 累计 ")) << l;
        }
    }
    EXPECT_EQ(waits, (std::vector<std::string>{"+0s", "+0s", "+0s", "+0s", "+0s", "+1s"}));
    EXPECT_EQ(heartbeats, 2);
    const auto progress = h.sink.progress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_TRUE(starts(progress[0], "error: 安装超时（超过10分钟），请重试"));
    EXPECT_FALSE(h.sink.logged("[drive] 循环结束"));
}

// Each kind of query is answered once per read however often it occurs; a
// query that a read cut in two is answered with the read that completes it,
// and a read cut inside a character (not valid UTF-8 on its own) still gets
// its answers.
TEST(DriveLoop, TerminalQueriesAnsweredOncePerReadWhereverTheReadsAreCut) {
    Harness h;
    h.wizard->output("\x1b[6n\x1b[6n\x1b[5n\x1b[0c");
    h.wizard->output(std::string("\x1b[6n\xe4\xb8"));  // ends inside a character
    h.wizard->output("\xad\x1b[");                      // a query split across
    h.wizard->output("6n");                              // two reads
    h.wizard->output("\x1b[c");
    h.wizard->end_output();
    h.run();
    EXPECT_EQ(h.wizard->writes(), (std::vector<std::string>{"\x1b[1;1R", "\x1b[0n", "\x1b[?1;2c", "\x1b[1;1R",
                                                            "\x1b[1;1R", "\x1b[?1;2c"}));
    EXPECT_TRUE(h.sink.logged("[pty] 响应光标位置查询 ESC[6n → ESC[1;1R"));
    EXPECT_TRUE(h.sink.logged("[pty] 响应终端就绪查询 ESC[5n → ESC[0n"));
    EXPECT_TRUE(h.sink.logged("[pty] 响应设备类型查询 ESC[c → ESC[?1;2c"));
    EXPECT_TRUE(h.sink.logged("[pty←] Init | 中"));
}

TEST(DriveLoop, FailedWriteEndsTheLoopWithTheIoErrorAndNothingEmitted) {
    for (const std::string& first : {std::string("\x1b[6n"), std::string("◆  安装引导模式\r\n│  ● 快速开始\r\n└\r\n")}) {
        Harness h;
        h.wizard->fail_writes("write: Input/output error (os error 5)");
        h.wizard->output(first);
        const auto r = h.run();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "write: Input/output error (os error 5)");
        EXPECT_FALSE(h.sink.logged("[drive] 循环结束"));
        EXPECT_TRUE(h.sink.progress().size() <= 1u);  // at most the rule's own progress
        for (const auto& p : h.sink.progress()) EXPECT_FALSE(starts(p, "error:")) << p;
    }
}

TEST(DriveLoop, HexLogOnlyWithinTheFirst512Bytes) {
    {
        Harness h;
        h.wizard->output(std::string(300, 'a'));
        h.wizard->output(std::string(300, 'b'));
        h.wizard->end_output();
        h.run();
        const auto logs = h.sink.logs();
        const auto hex = std::count_if(logs.begin(), logs.end(), [](auto& l) { return starts(l, "[pty←hex]"); });
        EXPECT_EQ(hex, 1);
        EXPECT_TRUE(h.sink.logged("[pty←hex] 300 字节: 61 61 61"));
    }
    {
        Harness h;
        h.wizard->output(std::string(600, 'a'));
        h.wizard->end_output();
        h.run();
        EXPECT_FALSE(h.sink.logged("[pty←hex]"));
    }
    {
        Harness h;
        h.wizard->output("\x1b\xe4\xb8\xad");
        h.wizard->end_output();
        h.run();
        EXPECT_TRUE(h.sink.logged("[pty←hex] 4 字节: 1b e4 b8 ad"));
    }
}

TEST(DriveLoop, ChunkLogLines) {
    Harness h;
    h.wizard->output("line one\r\nline two\n");
    h.wizard->output("\r\n  \t");  // white space only: no line at all
    h.wizard->output(std::string(500, 'x') + "\n");
    h.wizard->output(std::string("bad \xff byte"));
    h.wizard->end_output();
    h.run();
    EXPECT_TRUE(h.sink.logged("[pty←] Init | line one↵line two↵"));
    EXPECT_TRUE(h.sink.logged("[pty←] Init | " + std::string(397, 'x') + "↵…"));
    EXPECT_TRUE(h.sink.logged("[pty←] Init | bad \xEF\xBF\xBD byte"));
    const auto logs = h.sink.logs();
    const auto chunk_lines = std::count_if(logs.begin(), logs.end(), [](auto& l) { return starts(l, "[pty←"); });
    // Three text lines; hex lines for the first chunks; nothing for the blank chunk.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](auto& l) { return starts(l, "[pty←] "); }), 3);
    EXPECT_FALSE(h.sink.logged("[pty←ansi-only]"));
    EXPECT_GT(chunk_lines, 3);
}

TEST(DriveLoop, TriggerSplitAcrossChunksAndEscSplitAcrossChunks) {
    Harness h;
    h.wizard->output("◆  我了解风险，继续");
    h.wizard->output("吗？\r\n│  ●  Yes\x1b");  // lone ESC at the end of a read
    h.wizard->output("[0m / ○ No\r\n\xe2\x94");  // "└" cut inside the character
    h.wizard->output("\x94\r\n");
    // The wizard ends once it has its answer: keys for a wizard that has
    // already gone are not sent.
    h.wizard->on_write([&](const std::string&) { h.wizard->end_output(); });
    h.run();
    // Answered once, when the question is complete (its └ has arrived).
    EXPECT_EQ(h.wizard->writes(), std::vector<std::string>{"\r"});
    // The sequence completed by the next read is removed whole; the cut
    // character is read once it is whole.
    EXPECT_TRUE(h.sink.logged("[pty←] Init |  / ○ No↵"));
    EXPECT_TRUE(h.sink.logged("[pty←] Init | └↵"));
    EXPECT_FALSE(h.sink.logged("[2K"));
    EXPECT_FALSE(h.sink.logged("\xEF\xBF\xBD"));
}

TEST(DriveLoop, TenMegabytesOfOutputStayBounded) {
    Harness h;
    // Not about time: the whole output must be read even in a slow
    // (sanitizer) build.
    h.limits.limit = 600s;
    std::string block;
    for (int k = 0; block.size() < 4096 - 40; ++k) block += "\x1b[32m噪声 noise " + std::to_string(k) + "\r\n";
    block.resize(4096);
    const std::size_t chunks = (10u << 20) / 4096;
    for (std::size_t k = 0; k < chunks; ++k) h.wizard->output(block);
    h.wizard->end_output();
    const auto r = h.run();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(h.sink.logged("共读取 " + std::to_string(chunks * 4096) + "B"));
    for (const auto& l : h.sink.logs()) EXPECT_LE(l.size(), 1200u) << l.substr(0, 80);
}

TEST(DriveLoop, ReaderKeepsDrainingAfterTheLoopHasEnded) {
    Harness h;
    h.limits.limit = 200ms;
    h.limits.receive = 50ms;
    ReaderThread reader;
    auto r = drive_loop(h.sink, test::kWizardHosts, std::make_unique<test::FakeReader>(h.wizard),
                        std::make_unique<test::FakeWriter>(h.wizard), h.limits, reader);
    ASSERT_EQ(r.error(), kTimeoutText);
    // The wizard goes on printing after the loop has gone; a reader that
    // stopped would leave it blocked (and this wait with it).
    for (int k = 0; k < 50; ++k) h.wizard->output(std::string(4096, 'z'));
    h.wizard->wait_drained();
    h.wizard->close_console();
    reader.join();
}

// The keys a ChunkHandler sends, as the log shows them.
class Keys final : public PtyWriter {
public:
    Result<void> write_all(std::string_view bytes) noexcept override {
        writes.push_back(show_keys(bytes));
        return {};
    }
    std::vector<std::string> writes;
};

// Text that stays in view after a question was answered: the echo of the
// answered question, a redraw fragment arriving with the echo in one read,
// a retry message left above the next question. Each case is a series of
// reads in one step sequence; every rule fires exactly where it should and
// never a second time on what it already answered.
TEST(StaleScreens, NoRuleFiresTwice) {
    struct Case {
        const char* name;
        OnboardStep start;
        std::vector<std::string> reads;
        std::vector<std::string> keys;  // as the log shows them, in order
    } cases[] = {
        {"echo of the gateway question, then the provider menu",
         OnboardStep::SetupMode,
         {"◆  您想要设置什么？\r\n│  ○ 本地网关（此机器）\r\n│  ● 远程网关（仅信息）\r\n└\r\n",
          "\x1b[2A\x1b[J│  ● 本地网关（此机器）\r\n│  ○ 远程网关（仅信息）\r\n└\r\n",
          "\x1b[4A\x1b[J◇  您想要设置什么？\r\n│  本地网关（此机器）\r\n",
          "│\r\n◆  模型/认证提供商\r\n│  ● OpenAI\r\n│  ○ Google\r\n│  ○ Qwen\r\n└\r\n"},
         {"\"↓⏎\"", "\"↓↓⏎\""}},
        {"redraw fragment and the accepted echo in one read",
         OnboardStep::EnableHooks,
         {"◆  首选节点管理器\r\n│  ○ npm\r\n│  ● pnpm\r\n│  ○ bun\r\n└\r\n",
          "\x1b[3A\x1b[J│  ○ pnpm\r\n│  ● bun\r\n└\r\n\x1b[3A\x1b[J│  ● npm\r\n│  ○ pnpm\r\n│  ○ bun\r\n└\r\n"
          "\x1b[5A\x1b[J◇  首选节点管理器\r\n│  npm\r\n",
          "│\r\n◆  启用钩子？\r\n│  ◻ 暂时跳过\r\n│  ◻ boot-md\r\n└\r\n"},
         {"\"↓↓⏎\"", "\" ⏎\""}},
        {"hooks retry: the validation redraw still in view with the accepted echo",
         OnboardStep::HatchBot,
         {"▲  启用钩子？\r\n│  ◻ boot-md\r\n│  ◻ 暂时跳过\r\n└  Please select at least one option.\r\n",
          "\x1b[4A\x1b[J▲  启用钩子？\r\n│  ◻ boot-md\r\n│  ◼ 暂时跳过\r\n└  Please select at least one option.\r\n"
          "\x1b[4A\x1b[J◇  启用钩子？\r\n│  暂时跳过\r\n",
          "│\r\n◆  配置已写入 /home/张三/.kestrune/kestrune.json\r\n│\r\n◆  您想如何孵化您的机器人？\r\n│  ● 在 TUI 中孵化\r\n"
          "│  ○ 打开网页界面\r\n└\r\n"},
         {"\" ⏎\"", "\"↓⏎\""}},
        {"retry message left above the next question on a repaint",
         OnboardStep::HatchBot,
         {"▲  启用钩子？\r\n│  ◻ 暂时跳过\r\n└  Please select at least one option.\r\n",
          "\x1b[1;1H│  ◻ 暂时跳过\x1b[2;1H└  Please select at least one option.\x1b[3;1H◇  启用钩子？\x1b[4;1H│\x1b[2C暂时跳过"
          "\x1b[5;1H◆  网关服务已安装\x1b[6;1H│\x1b[2C●\x1b[1C重启\x1b[7;1H│\x1b[2C○\x1b[1C重新安装\x1b[8;1H│\x1b[2C○"
          "\x1b[1C跳过\x1b[9;1H└\x1b[K"},
         {"\" ⏎\"", "\"↓↓⏎\""}},
        {"echo of the gateway-service answer is no menu",
         OnboardStep::HatchBot,
         {"◆  网关服务已安装\r\n│  ● 重启\r\n│  ○ 重新安装\r\n│  ○ 跳过\r\n└\r\n",
          "\x1b[5A\x1b[J◇  网关服务已安装\r\n│  跳过\r\n", "│\r\n└  安装引导完成\r\n"},
         {"\"↓↓⏎\"", "\"\""}},
        {"the cancelled Feishu submenu still on a repaint of the skills question",
         OnboardStep::ConfigureSkills,
         {"◆  选择平台\r\n│  ● 飞书（中国版，open.feishu.test）\r\n│  ○ Lark（国际版）\r\n└\r\n",
          "\x1b[H■  选择平台\x1b[2;1H│\x1b[2C飞书（中国版，open.feishu.test）\x1b[3;1H◆  选择通道\x1b[4;1H│\x1b[2C●\x1b[1CTelegram"
          "\x1b[5;1H│\x1b[2C○\x1b[1C暂时跳过\x1b[6;1H└\x1b[K",
          "\x1b[H■  选择平台\x1b[2;1H│\x1b[2C飞书（中国版，open.feishu.test）\x1b[3;1H◇  选择通道\x1b[4;1H│\x1b[2C暂时跳过"
          "\x1b[5;1H◆  现在配置技能？（推荐）\x1b[6;1H│\x1b[2C●\x1b[1CYes / ○ No\x1b[7;1H└\x1b[K"},
         {"\"\\u{1b}\"", "\"↓⏎\"", "\"↓⏎\""}},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        Keys keys;
        test::RecordingSleeper sleeper;
        ChunkHandler h(sink, test::kWizardHosts, keys, sleeper, c.start);
        for (const auto& r : c.reads) h.handle(r);
        // Keyless actions show in the log only.
        std::vector<std::string> shown = keys.writes;
        for (const auto& l : sink.logs())
            if (l.find("| 按键: \"\" |") != std::string::npos) shown.push_back("\"\"");
        EXPECT_EQ(shown, c.keys) << c.name;
    }
}

// A rule's pause runs from when its question was seen, so the work between
// the read and the keys is not added to it; and never from before the last
// keys, so two key sequences are always a whole pause apart.
TEST(ChunkHandler, PauseRunsFromTheQuestionOrTheLastKeys) {
    RecordingSink sink;
    Keys keys;
    test::RecordingSleeper sleeper;
    ChunkHandler h(sink, test::kWizardHosts, keys, sleeper);
    auto feed = [&](std::size_t screen, std::chrono::milliseconds seen_ago) {
        const auto seen = sleeper.now() - seen_ago;
        for (const auto& c : test::kWizardRun[screen]) h.handle(c, seen);
    };
    sleeper.advance(1000ms);
    feed(0, 250ms);  // 600 ms rule, seen 250 ms ago
    feed(1, 0ms);    // 600 ms rule, seen as the last keys went out
    sleeper.advance(700ms);
    feed(2, 100ms);  // 800 ms rule
    sleeper.advance(2000ms);
    feed(3, 2000ms);  // 600 ms rule, long overdue
    EXPECT_EQ(sleeper.pauses(), (std::vector<std::chrono::milliseconds>{350ms, 600ms, 700ms, 0ms}));
    EXPECT_EQ(keys.writes.size(), 4u);
    EXPECT_TRUE(sink.logged("| 延迟: 800ms"));
}

// Reads with the times the reader stamped on them. The handler is fed each
// read at its time; during a rule's pause it takes the reads stamped by
// then, as the drive loop hands it what arrived meanwhile. Every case is a
// screen that is no longer the wizard's by the time keys would go out, or a
// screen the text reader used to see differently from the console.
TEST(NewestScreen, KeysAnswerOnlyTheScreenShownNow) {
    constexpr std::string_view kEnd = "<end>";
    struct Read {
        int at_ms;
        std::string bytes;
    };
    const std::string gateway = "◆  您想要设置什么？\r\n│  ● 本地网关（此机器）\r\n│  ○ 远程网关（仅信息）\r\n└\r\n";
    const std::string mode = "◆  安装引导模式\r\n│  ● 快速开始\r\n│  ○ 手动配置\r\n└\r\n";
    const std::string hooks_rejected =
        "▲  启用钩子？\r\n│  ◻ 暂时跳过\r\n│  ◻ boot-md\r\n└  Please select at least one option.\r\n";
    const std::string gateway_service =
        "◇  启用钩子？\r\n│  暂时跳过\r\n│\r\n◆  网关服务已安装\r\n│  ● 重启\r\n│  ○ 重新安装\r\n│  ○ 跳过\r\n└\r\n";
    struct Case {
        const char* name;
        OnboardStep start;
        std::vector<Read> reads;
        std::vector<std::string> keys;  // as the log shows them; keyless actions as ""
        OnboardStep end;
        std::string logged = {};
        bool pending_only = false;  // needs reads taken during the pause
    } cases[] = {
        {"a question frame read twice before the keys went out",
         OnboardStep::SetupMode,
         {{0, gateway}, {10, gateway},
          {700, "\x1b[4A\x1b[J◇  您想要设置什么？\r\n│  本地网关（此机器）\r\n│\r\n◆  模型/认证提供商\r\n│  ● OpenAI\r\n"
                "│  ○ Qwen\r\n│  ○ Google\r\n└\r\n"}},
         {"\"⏎\"", "\"↓⏎\""},
         OnboardStep::ModelProvider},
        {"hooks retry: a repaint echoing its own Space still shows the rejection",
         OnboardStep::EnableHooks,
         {{0, "◆  启用钩子？\r\n│  ◻ 暂时跳过\r\n│  ◻ boot-md\r\n└\r\n"},
          {700, "\x1b[4A\x1b[J" + hooks_rejected},
          {1310, "\x1b[4A\x1b[J◆  启用钩子？\r\n│  ◼ 暂时跳过\r\n│  ◻ boot-md\r\n└  Please select at least one option.\r\n"},
          {1320, "\x1b[4A\x1b[J" + gateway_service}},
         {"\" ⏎\"", "\" ⏎\"", "\"↓↓⏎\""},
         OnboardStep::HatchBot},
        {"hooks rejected again after the retry's submit: retried again",
         OnboardStep::HatchBot,
         {{0, hooks_rejected},
          {610, "\x1b[4A\x1b[J◆  启用钩子？\r\n│  ◼ 暂时跳过\r\n│  ◻ boot-md\r\n└\r\n"},
          {620, "\x1b[4A\x1b[J" + hooks_rejected}},
         {"\" ⏎\"", "\" ⏎\""},
         OnboardStep::HatchBot},
        // Another toolkit draws its rejection on the active marker: the text
        // arriving after the submit is the rejection, the marker is not.
        {"hooks rejection drawn on the active marker, selection cleared",
         OnboardStep::EnableHooks,
         {{0, "◆  启用钩子？\r\n│  ◻ 暂时跳过\r\n│  ◻ boot-md\r\n└\r\n"},
          {700, "\x1b[4A\x1b[J◆  启用钩子？\r\n│  ◻ 暂时跳过\r\n│  ◻ boot-md\r\n└  Please select at least one option.\r\n"
                "   Press  space  to select, enter  to submit\r\n"},
          {1320, "\x1b[5A\x1b[J" + gateway_service}},
         {"\" ⏎\"", "\" ⏎\"", "\"↓↓⏎\""},
         OnboardStep::HatchBot},
        {"a sign-in address only inside a hyperlink",
         OnboardStep::QwenAuth,
         {{0, "│  \x1b]8;;https://chat.provider.test/authorize?code=1\x1b\\点此登录\x1b]8;;\x1b\\\r\n"}},
         {"\"\""},
         OnboardStep::WaitingOAuth},
        {"sign-in end words printed before the address",
         OnboardStep::QwenAuth,
         {{0, "◇  Qwen 认证方法\r\n│  Qwen OAuth（portal.provider.test）\r\n│\r\n◇  请登录\r\n"
              "│  https://chat.provider.test/authorize?code=1\r\n"}},
         {"\"\""},
         OnboardStep::WaitingOAuth},
        {"sign-in end words after the address",
         OnboardStep::QwenAuth,
         {{0, "│  https://chat.provider.test/authorize?code=1\r\n"}, {50, "◇  Qwen OAuth完成\r\n"}},
         {"\"\"", "\"\""},
         OnboardStep::DefaultModel},
        {"a warning line after a finished question",
         OnboardStep::EnableHooks,
         {{0, "◆  首选节点管理器\r\n│  ● npm\r\n│  ○ pnpm\r\n│  ○ bun\r\n└\r\n▲  未检测到 bun\r\n"}},
         {"\"⏎\""},
         OnboardStep::EnableHooks},
        {"a row written over after a carriage return: the trigger",
         OnboardStep::Init,
         {{0, "◆  我了解风险，继续吗？\r\n│  ● Yes / ○ No\r│  ○ Yes / ● No\r\n└\r\n"}},
         {"\"↑⏎\""},
         OnboardStep::SecurityWarning},
        {"a row written over after a carriage return: the locator",
         OnboardStep::ConfigureSkills,
         {{0, "◆  现在配置技能？（推荐）\r\n│  ● Yes / ○ No\r│  ○ Yes / ● No\r\n└\r\n"}},
         {"\"⏎\""},
         OnboardStep::EnableHooks},
        {"a soft-wrapped row painted on again in its second row",
         OnboardStep::ChannelSelect,
         {{0, "\x1b[1;1H◆  选择通道\x1b[2;1H│  ● Telegram " + std::string(220, 'h') +
                  "\x1b[3;20Hz\x1b[4;1H│  ○ 暂时跳过\x1b[5;1H└"}},
         {"\"↓⏎\""},
         OnboardStep::ConfigureSkills},
        {"a row filled to its last cell, then a move to the next row",
         OnboardStep::ChannelSelect,
         {{0, "\x1b[1;1H◆  选择通道\x1b[2;1H│  ● Telegram " + std::string(206, 'h') +
                  "\x1b[3;1H│  ○ 暂时跳过\x1b[4;1H└"}},
         {"\"↓⏎\""},
         OnboardStep::ConfigureSkills},
        {"a cursor-forward at the end of a frame is no text",
         OnboardStep::Init,
         {{0, "\x1b[1;1H◆  选择\x1b[216C"}, {10, "\x1b[1;9H下一步\x1b[5C"}},
         {},
         OnboardStep::Init,
         "[pty←] Init | ◆  选择\n"},
        {"a newer question during the pause",
         OnboardStep::SetupMode,
         {{0, gateway},
          {300, "\x1b[4A\x1b[J◇  您想要设置什么？\r\n│  本地网关（此机器）\r\n│\r\n◆  模型/认证提供商\r\n│  ● OpenAI\r\n"
                "│  ○ Qwen\r\n│  ○ Google\r\n└\r\n"}},
         {"\"↓⏎\""},
         OnboardStep::ModelProvider,
         "[drive] 画面已更新，未发送按键 \"⏎\"，按最新画面重新判断",
         true},
        {"the wizard gone during the pause",
         OnboardStep::SecurityWarning,
         {{0, mode}, {100, std::string(kEnd)}},
         {},
         OnboardStep::SecurityWarning,
         "[drive] 向导已退出，未发送按键 \"⏎\"",
         true},
    };
    for (const Case& c : cases) {
        for (const bool pending : {true, false}) {
            if (c.pending_only && !pending) continue;
            RecordingSink sink;
            Keys keys;
            test::RecordingSleeper sleeper;
            ChunkHandler h(sink, test::kWizardHosts, keys, sleeper, c.start);
            const auto stamp = [](int ms) { return Sleeper::TimePoint{} + std::chrono::milliseconds(ms); };
            std::size_t next = 0;
            if (pending) {
                h.set_pending([&](PtyChunk& out) {
                    if (next >= c.reads.size() || stamp(c.reads[next].at_ms) > sleeper.now()) return false;
                    const Read& r = c.reads[next++];
                    out = r.bytes == kEnd ? PtyChunk{PtyChunk::Kind::End, {}, stamp(r.at_ms)}
                                          : PtyChunk{PtyChunk::Kind::Data, r.bytes, stamp(r.at_ms)};
                    return true;
                });
            }
            bool over = false;
            while (next < c.reads.size() && !over) {
                const Read& r = c.reads[next++];
                if (r.bytes == kEnd) break;
                if (stamp(r.at_ms) > sleeper.now()) sleeper.advance(std::chrono::ceil<std::chrono::milliseconds>(stamp(r.at_ms) - sleeper.now()));
                const auto outcome = h.handle(r.bytes, stamp(r.at_ms));
                over = outcome == ChunkHandler::Outcome::Ended || outcome == ChunkHandler::Outcome::Done;
            }
            // Keyless actions show in the log only.
            std::vector<std::string> shown = keys.writes;
            for (const auto& l : sink.logs())
                if (l.find("| 按键: \"\" |") != std::string::npos) shown.push_back("\"\"");
            const std::string label = std::string(c.name) + (pending ? "" : " (without reads during the pause)");
            EXPECT_EQ(shown, c.keys) << label;
            EXPECT_EQ(step_name(h.step()), step_name(c.end)) << label;
            if (!c.logged.empty()) {
                // A trailing "\n" asks for the whole line.
                bool found = false;
                for (const auto& l : sink.logs())
                    found = found || (c.logged.back() == '\n' ? l + "\n" == c.logged : l.find(c.logged) != std::string::npos);
                EXPECT_TRUE(found) << label << ": " << c.logged;
            }
        }
    }
}

// A decision whose keys are dropped (the screen changed during the pause)
// leaves no report: its progress, its log lines and its transition line come
// only with keys that go out, so each progress value shows once.
TEST(NewestScreen, DroppedKeysLeaveNoReports) {
    RecordingSink sink;
    Keys keys;
    test::RecordingSleeper sleeper;
    ChunkHandler h(sink, test::kWizardHosts, keys, sleeper, OnboardStep::SetupMode);
    bool given = false;
    h.set_pending([&](PtyChunk& out) {
        if (given) return false;
        given = true;
        out = PtyChunk{PtyChunk::Kind::Data,
                       "\x1b[4A\x1b[J◇  您想要设置什么？\r\n│  本地网关（此机器）\r\n│\r\n◆  模型/认证提供商\r\n│  ● OpenAI\r\n"
                       "│  ○ Qwen\r\n│  ○ Google\r\n└\r\n",
                       sleeper.now()};
        return true;
    });
    h.handle("◆  您想要设置什么？\r\n│  ● 本地网关（此机器）\r\n│  ○ 远程网关（仅信息）\r\n└\r\n");
    EXPECT_EQ(keys.writes, (std::vector<std::string>{"\"↓⏎\""}));
    EXPECT_EQ(sink.progress(), (std::vector<std::string>{"configuring 85 选择 Qwen 免费模型（第2项，按1次↓）..."}));
    EXPECT_FALSE(sink.logged("[state] SetupMode: 检测到网关选择菜单"));
    EXPECT_FALSE(sink.logged("[drive] SetupMode → SetupMode"));
    EXPECT_TRUE(sink.logged("[drive] SetupMode → ModelProvider | 按键: \"↓⏎\" | 延迟: 800ms"));
}

// A screen on which no rule fires and nothing changes ends the run soon, in
// Chinese, quoting the question (at most 10 lines) and naming the step.
TEST(DriveLoop, UnanswerableQuestionEndsAfterTheStall) {
    Harness h;
    h.limits.stall = 300ms;
    h.limits.receive = 100ms;
    std::string options;
    for (int k = 0; k < 14; ++k) options += "│  ○ 选项" + std::to_string(k) + "\r\n";
    h.wizard->output("◆  请输入工作区目录 token=abcdef0123456789\r\n" + options + "└\r\n");
    const auto r = h.run();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(starts(r.error(), "向导出现了无法自动回答的问题：「")) << r.error();
    EXPECT_TRUE(ends(r.error(), "」（步骤 Init）。请把日志文件发给客服。")) << r.error();
    EXPECT_EQ(std::count(r.error().begin(), r.error().end(), '\n'), 9) << r.error();
    EXPECT_EQ(r.error().find("abcdef0123456789"), std::string::npos) << r.error();
    EXPECT_FALSE(h.sink.logged("abcdef0123456789"));
    EXPECT_TRUE(h.sink.logged("[drive] 画面 | │  ○ 选项13"));
    EXPECT_FALSE(h.sink.logged("[drive] 超时"));
}

TEST(ScreenText, HyperlinkTargetsAreKeptApartFromTheText) {
    ScreenText t;
    std::string text = t.feed("│  \x1b]8;id=1;https://chat.provider.test/auth");
    EXPECT_EQ(t.take_links(), "");
    text += t.feed("orize?x=1\x1b\\登录\x1b]8;;\x1b\\\r\n");
    EXPECT_EQ(text, "│  登录\r\n");
    EXPECT_EQ(t.take_links(), "https://chat.provider.test/authorize?x=1\n");
    EXPECT_EQ(t.take_links(), "");
}

TEST(ShowKeys, Table) {
    struct Case {
        std::string keys, want;
    } cases[] = {
        {"", "\"\""},
        {"\r", "\"⏎\""},
        {"\x1b[A\r", "\"↑⏎\""},
        {"\x1b[B\x1b[B \r", "\"↓↓ ⏎\""},
        {"\x1b", "\"\\u{1b}\""},
        {"\t\"\\", "\"\\t\\\"\\\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(show_keys(c.keys), c.want) << c.keys;
}

}  // namespace
}  // namespace quill
