#include "shell/terminal_sink.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/text.hpp"

namespace quill {
namespace {

std::string run_sink(bool json, bool interactive) {
    std::FILE* f = std::tmpfile();
    {
        TerminalSink sink(f, json, interactive);
        InstallProgress log;
        log.log = "[npm] 开始安装";
        sink.emit(progress_update("installing_kestrune", 60, "正在安装..."));
        sink.emit(log);
        if (!json) sink.emit(progress_update("installing_kestrune", 60, "正在安装..."));
        sink.emit(error_update("npm 安装失败"));
        sink.finish();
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
    const auto lines = split_lines(run_sink(true, false));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"status":"installing_kestrune","progress":60,"detail":"正在安装...","error":null,"log":null})");
    EXPECT_EQ(lines[1], R"({"status":"","progress":0,"detail":"","error":null,"log":"[npm] 开始安装"})");
    EXPECT_TRUE(starts_with(lines[2], R"({"status":"error","progress":0,"detail":"","error":"npm 安装失败)"));
}

TEST(TerminalSink, PlainModeShowsBarLogAndError) {
    const auto lines = split_lines(run_sink(false, false));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" 60% 安装 Kestrune | 正在安装..."), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "[npm] 开始安装");
    EXPECT_TRUE(starts_with(lines[2], "错误: npm 安装失败"));
}

TEST(TerminalSink, BarFillsWithProgress) {
    EXPECT_EQ(TerminalSink::bar_line("done", 100, ""), "[████████████████████] 100% 完成");
    EXPECT_EQ(TerminalSink::bar_line("checking", 0, "x"), "[░░░░░░░░░░░░░░░░░░░░]   0% 检查环境 | x");
    EXPECT_EQ(TerminalSink::bar_line("checking", 50, ""), "[██████████░░░░░░░░░░]  50% 检查环境");
}

}  // namespace
}  // namespace quill
