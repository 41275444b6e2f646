/*
 * Writes install events through a TerminalSink into a temporary file, reads the file back and
 * checks the text for the modes Json, Verbose and Quiet. Events go in by emit and finish comes
 * last with the path of the log. The interactive flag is on only in the quiet test, which looks
 * for the codes that redraw a line.
 */
#include "shell/terminal_sink.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/text.hpp"

namespace quill {
namespace {

InstallProgress log_line(std::string text) {
    InstallProgress log;
    log.log = std::move(text);
    return log;
}

// Sends the same run through any mode and returns all that was written. The inner scope ends the
// sink before the file is rewound and read.
std::string run_sink(TerminalSink::Mode mode, bool interactive) {
    const bool json = mode == TerminalSink::Mode::Json;
    std::FILE* f = std::tmpfile();
    {
        TerminalSink sink(f, mode, interactive);
        sink.emit(progress_update("installing_kestrune", 60, "正在安装..."));
        sink.emit(log_line("[npm] 开始安装"));
        // The same bar a second time. Verbose mode must not print it again: five calls reach the
        // sink there, yet its test expects four lines.
        if (!json) sink.emit(progress_update("installing_kestrune", 60, "正在安装..."));
        sink.emit(error_update("npm 安装失败"));
        sink.finish("/logs/install_1.log");
    }
    std::rewind(f);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(TerminalSink, JsonModePrintsOnePayloadPerLine) {
    const auto lines = split_lines(run_sink(TerminalSink::Mode::Json, false));
    // Three events give three lines, so finish adds nothing in this mode and each line stays a
    // JSON payload.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"status":"installing_kestrune","progress":60,"detail":"正在安装...","error":null,"log":null})");
    EXPECT_EQ(lines[1], R"({"status":"","progress":0,"detail":"","error":null,"log":"[npm] 开始安装"})");
    // Only the beginning is compared, without the closing quote, because the error text may go on
    // after the given message.
    EXPECT_TRUE(starts_with(lines[2], R"({"status":"error","progress":0,"detail":"","error":"npm 安装失败)"));
}

TEST(TerminalSink, VerboseModeShowsBarEveryLogLineErrorAndTheLog) {
    const auto lines = split_lines(run_sink(TerminalSink::Mode::Verbose, false));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" 60% 安装 Kestrune | 正在安装..."), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "[npm] 开始安装");
    EXPECT_TRUE(starts_with(lines[2], "错误: npm 安装失败"));
    EXPECT_EQ(lines[3], "日志文件: /logs/install_1.log");
}

// A person at a terminal sees the bar move, what went wrong and where the
// details are; the wizard's screen and npm's output stay in the run log.
TEST(TerminalSink, QuietModeShowsTheBarWarningsErrorsAndTheLog) {
    std::FILE* f = std::tmpfile();
    {
        TerminalSink sink(f, TerminalSink::Mode::Quiet, true);
        sink.emit(progress_update("configuring", 82, "正在初始化 Kestrune 配置..."));
        // The first two lines and the last are routine output and must stay hidden; the three
        // between them report trouble and must show.
        for (const char* line : {"[pty←] SetupMode | ◆  请选择安装模式", "[drive] SetupMode → Gateway | 按键: \"⏎\"",
                                 "[warn] find_provider_position: 'Qwen' 未在列表中找到，回退默认值 2",
                                 "[node] ⚠ node.exe 在当前进程 PATH 中仍不可见，将依赖 cmd /c 继续安装",
                                 "[cleanup] npm 卸载失败（忽略）: exit code: 1", "[npm] 退出码: Some(0) | 末尾输出:\nadded 1"})
            sink.emit(log_line(line));
        sink.emit(progress_update("done", 100, "安装完成！Kestrune 已在浏览器中打开 ✓"));
        sink.finish("/logs/install_1.log");
    }
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(out.find("[pty←]"), std::string::npos);
    EXPECT_EQ(out.find("[drive]"), std::string::npos);
    EXPECT_EQ(out.find("[npm]"), std::string::npos);
    // The carriage return and the erase code clear the bar from its line before the warning is
    // written there.
    EXPECT_NE(out.find("\r\x1b[2K[warn] find_provider_position"), std::string::npos);
    EXPECT_NE(out.find("\r\x1b[2K[node] ⚠ node.exe"), std::string::npos);
    EXPECT_NE(out.find("\r\x1b[2K[cleanup] npm 卸载失败（忽略）"), std::string::npos);
    EXPECT_NE(out.find(" 82% 配置向导 | 正在初始化 Kestrune 配置..."), std::string::npos);
    // The last bar is closed by a line end, so the log's path starts on a line of its own.
    EXPECT_TRUE(ends_with(out, "100% 完成 | 安装完成！Kestrune 已在浏览器中打开 ✓\n日志文件: /logs/install_1.log\n")) << out;
}

// Twenty cells, so each stands for 5 percent: 50 fills ten of them. The number is padded to three
// places to keep the text from shifting, and an empty detail also drops the " | " before it.
TEST(TerminalSink, BarFillsWithProgress) {
    EXPECT_EQ(TerminalSink::bar_line("done", 100, ""), "[████████████████████] 100% 完成");
    EXPECT_EQ(TerminalSink::bar_line("checking", 0, "x"), "[░░░░░░░░░░░░░░░░░░░░]   0% 检查环境 | x");
    EXPECT_EQ(TerminalSink::bar_line("checking", 50, ""), "[██████████░░░░░░░░░░]  50% 检查环境");
}

}  // namespace
}  // namespace quill
