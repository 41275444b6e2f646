#include "shell/terminal_sink.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "common/text.hpp"
#include "shell/terminal_text.hpp"

namespace quill {
namespace {

InstallProgress log_line(std::string text) {
    InstallProgress log;
    log.log = std::move(text);
    return log;
}

InstallProgress failure(std::string text) {
    InstallProgress p;
    p.status = "error";
    p.error = std::move(text);
    return p;
}

std::string contents(std::FILE* f) {
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const std::string kError = "npm 安装失败（退出码 Some(1)）：npm ERR! code E404\n\n📋 日志文件：/logs/install_1.log";

TEST(TerminalSink, JsonModePrintsOnePayloadPerLine) {
    std::FILE* f = std::tmpfile();
    {
        TerminalSink sink(f, TerminalSink::Mode::Json, false);
        sink.emit(progress_update("installing_kestrune", 60, "正在安装..."));
        sink.emit(log_line("[npm] 开始安装"));
        sink.emit(failure("npm 安装失败"));
        EXPECT_FALSE(sink.fail("npm 安装失败", "/logs/install_1.log")) << "JSON mode leaves the message to the caller";
        sink.finish("/logs/install_1.log");
    }
    const auto lines = split_lines(contents(f));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"status":"installing_kestrune","progress":60,"detail":"正在安装...","error":null,"log":null})");
    EXPECT_EQ(lines[1], R"({"status":"","progress":0,"detail":"","error":null,"log":"[npm] 开始安装"})");
    EXPECT_EQ(lines[2], R"({"status":"error","progress":0,"detail":"","error":"npm 安装失败","log":null})");
}

// A pipe or a file: one plain line per change, every log line with
// --verbose, and the failure as one block (message, then the log's path).
TEST(TerminalSink, NotATerminalGetsPlainLinesAndOneErrorBlock) {
    std::FILE* f = std::tmpfile();
    {
        TerminalSink sink(f, TerminalSink::Mode::Verbose, false);
        sink.emit(progress_update("installing_kestrune", 72, "正在安装 Kestrune（约需1分钟）..."));
        sink.emit(log_line("[npm] 开始安装"));
        sink.emit(progress_update("installing_kestrune", 72, "正在安装 Kestrune（约需1分钟）..."));
        sink.emit(failure(kError));
        EXPECT_TRUE(sink.fail("npm 安装失败（退出码 Some(1)）：npm ERR! code E404", "/logs/install_1.log"));
        sink.finish("/logs/install_1.log");
    }
    const auto lines = split_lines(contents(f));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[██████████████░░░░░░]  72% 安装 Kestrune | 正在安装 Kestrune（约需1分钟）...");
    EXPECT_EQ(lines[1], "[npm] 开始安装");
    EXPECT_EQ(lines[2], "安装失败: npm 安装失败（退出码 Some(1)）：npm ERR! code E404");
    EXPECT_EQ(lines[3], "日志文件: /logs/install_1.log");
}

// A person at a terminal: the line redrawn in place, warnings above it in
// the terminal's words, the wizard's screen and npm's output left to the
// run log, and a failure shown once, where the line stopped.
TEST(TerminalSink, TerminalShowsWarningsInItsOwnWordsAndTheFailureOnce) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        TerminalSink sink(out, TerminalSink::Mode::Quiet, true, [] { return 200u; }, err);
        sink.emit(progress_update("completing", 96, "正在启动 Kestrune 网关..."));
        for (const char* line : {"[pty←] SetupMode | ◆  请选择安装模式", "[drive] SetupMode → Gateway | 按键: \"⏎\"",
                                 "[warn] find_provider_position: 'Qwen' 未在列表中找到，回退默认值 2",
                                 "[run_install] ⚠ 无法确认本机没有其他安装在运行（x），继续安装",
                                 "[cleanup] npm 卸载失败（忽略）: exit code: 1", "[npm] 退出码: Some(0) | 末尾输出:\nadded 1"})
            sink.emit(log_line(line));
        sink.emit(failure("端口 18789 已被其他程序占用。请关闭占用该端口的程序后点击“重试”。\n\n📋 日志文件：/logs/install_1.log"));
        EXPECT_TRUE(sink.fail("端口 18789 已被其他程序占用。请关闭占用该端口的程序后点击“重试”。", "/logs/install_1.log"));
        sink.finish("/logs/install_1.log");
    }
    const std::string shown = contents(out);
    const std::string errors = contents(err);
    for (const char* hidden : {"[pty←]", "[drive]", "[npm]", "[warn]", "[run_install]", "[cleanup]", "点击"})
        EXPECT_EQ((shown + errors).find(hidden), std::string::npos) << hidden;
    EXPECT_NE(shown.find("\r\x1b[2K⚠ find_provider_position: 'Qwen'"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\x1b[2K⚠ 无法确认本机没有其他安装在运行"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\x1b[2Knpm 卸载失败（忽略）: exit code: 1\n"), std::string::npos) << shown;
    // The line stops at its last percentage, marked failed; never "0% 失败".
    EXPECT_TRUE(ends_with(shown, "\r\x1b[2K\x1b[?7l[███████████████████░]  96% 失败\x1b[?7h\n")) << shown;
    EXPECT_EQ(errors, "安装失败: 端口 18789 已被其他程序占用。请关闭占用该端口的程序后重新运行本命令。\n"
                      "日志文件: /logs/install_1.log\n");
}

// A run that fails without an error event still shows its block once, and a
// successful one names the log at the end.
TEST(TerminalSink, LogPathOnceWhateverEndsTheRun) {
    for (const bool failed : {true, false}) {
        std::FILE* out = std::tmpfile();
        {
            TerminalSink sink(out, TerminalSink::Mode::Quiet, true, [] { return 80u; });
            sink.emit(progress_update("checking", 12, "Node.js v22.14.0 已就绪 ✓"));
            if (failed) {
                EXPECT_TRUE(sink.fail("另一个安装正在进行", "/logs/install_2.log"));
            }
            sink.finish("/logs/install_2.log");
        }
        const std::string shown = contents(out);
        EXPECT_EQ(count(shown, "日志文件: /logs/install_2.log\n"), 1u) << shown;
        EXPECT_EQ(count(shown, "安装失败: 另一个安装正在进行\n"), failed ? 1u : 0u) << shown;
    }
}

// The line is cut to the terminal's width, asked at each redraw (and by
// redraw() after a resize); --verbose keeps each stage as a line of its own.
TEST(TerminalSink, LineFollowsTheWidthAndVerboseKeepsTheStages) {
    std::FILE* out = std::tmpfile();
    unsigned columns = 60;
    {
        TerminalSink sink(out, TerminalSink::Mode::Verbose, true, [&columns] { return columns; });
        sink.emit(progress_update("downloading_node", 5, "正在下载 Node.js 安装包..."));
        for (unsigned pct = 6; pct <= 9; ++pct)
            sink.emit(progress_update("downloading_node", pct, "正在下载 Node.js... " + std::to_string(pct) + "%"));
        columns = 30;
        sink.redraw();
        sink.emit(progress_update("installing_node", 55, "即将安装 Node.js，请在弹出的权限对话框中点击\"是\"..."));
        sink.finish();
    }
    const std::string shown = contents(out);
    // Every drawn line, between auto-wrap off and on.
    const std::regex drawn("\x1b\\[\\?7l([^\x1b]*)\x1b\\[\\?7h");
    std::vector<std::string> lines;
    for (std::sregex_iterator it(shown.begin(), shown.end(), drawn), end; it != end; ++it) lines.push_back((*it)[1]);
    ASSERT_EQ(lines.size(), 7u) << shown;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_LE(display_width(lines[i]), i < 5 ? 59u : 29u) << lines[i];
    EXPECT_EQ(lines[4], "[█░░░░░░░░░░░░░░░░░░░]   9% 下载 Node.js | 正在下载 Node...") << lines[4];
    // After the resize, the same line for 30 columns: the bar gives way to the detail.
    EXPECT_EQ(lines[5], "  9% 下载 Node.js | 正在下...");
    // The stage lines: the download's per-chunk percent is one stage line.
    EXPECT_EQ(count(shown, "\n"), 4u) << shown;
    EXPECT_NE(shown.find("  5% 下载 Node.js | 正在下载 Node.js 安装包...\n"), std::string::npos);
    EXPECT_NE(shown.find("  6% 下载 Node.js | 正在下载 Node.js... 6%\n"), std::string::npos);
    EXPECT_NE(shown.find(" 55% 安装 Node.js | 即将安装 Node.js，请在弹出的权限对话框中选择\"是\"...\n"), std::string::npos);
}

TEST(TerminalText, CellsCutsAndWords) {
    const struct {
        std::string text;
        unsigned cells;
    } widths[] = {
        {"abc", 3}, {"安装 Kestrune", 13}, {"（第 1 次）", 11}, {"📋 日志", 7}, {"e\u0301", 1}, {"\xff" "a", 2}, {"✓", 1},
    };
    for (const auto& w : widths) EXPECT_EQ(display_width(w.text), w.cells) << w.text;

    const struct {
        std::string text;
        unsigned cells;
        std::string cut;
    } cuts[] = {
        {"正在安装 Kestrune", 20, "正在安装 Kestrune"},
        {"正在安装 Kestrune", 10, "正在安..."},  // a wide character is never halved
        {"正在安装 Kestrune", 8, "正在..."},
        {"abcdef", 5, "ab..."},
        {"abcdef", 2, ".."},
    };
    for (const auto& c : cuts) {
        EXPECT_EQ(cut_to_width(c.text, c.cells), c.cut) << c.text << " in " << c.cells;
        EXPECT_LE(display_width(cut_to_width(c.text, c.cells)), c.cells);
    }

    const struct {
        std::string text, shown;
    } words[] = {
        {"[node] ⚠ Node.js 已安装", "⚠ Node.js 已安装"},
        {"[warn] 回退默认值 2", "⚠ 回退默认值 2"},
        {"[gateway.cmd] ⚠ 快速退出\n[pty←] x", "⚠ 快速退出\nx"},
        {"请点击“重试”，将再次启动网关。", "请重新运行本命令，将再次启动网关。"},
        {"请在弹窗中点击\"是\"", "请在弹窗中选择\"是\""},
        {"[1/3] 下载 [a b] 不是标签", "[1/3] 下载 [a b] 不是标签"},
    };
    for (const auto& w : words) EXPECT_EQ(terminal_text(w.text), w.shown) << w.text;
}

}  // namespace
}  // namespace quill
