#include "report/run_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "common/text.hpp"
#include "platform/paths.hpp"
#include "report/progress.hpp"
#include "report/system_section.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

using namespace test::files;

SystemProbe sample_probe() {
    SystemProbe p;
    p.os_version = "\r\nMicrosoft Windows [版本 10.0.19045.4291]\r\n";
    p.cpu = "\r\r\nName=Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz  \r\r\n\r\r\n";
    p.memory = "TotalVisibleMemorySize=16777216\r\n";
    p.disk_free = "FreeSpace=0\r\n";
    p.node_version = "v22.14.0\n";
    p.npm_version = "10.9.2";
    return p;
}

TEST(SystemSection, TwelveLinesFromProbeOutputsOrTheirAbsence) {
    const struct {
        const char* name;
        SystemProbe probe;
        std::map<std::string, std::string> env;
        const char* home_variable;
        std::map<std::size_t, std::string> want;  // line index → line
    } cases[] = {
        {"probe outputs as the programs print them",
         sample_probe(),
         {{"USERPROFILE", "C:\\Users\\张三"}, {"PATH", "C:\\a;C:\\b"}},
         "USERPROFILE",
         {{0, "  OS 版本   : Microsoft Windows [版本 10.0.19045.4291]"},
          {1, "  CPU       : Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz"},
          {2, "  内存      : 16.0 GB"},
          {3, "  C盘剩余   : 0.0 GB"},
          {4, "  用户目录  : C:\\Users\\张三"},
          {5, "  APPDATA   : "},
          {9, "  PATH      : C:\\a;C:\\b"},
          {10, "  node -v   : v22.14.0"},
          {11, "  npm -v    : 10.9.2"}}},
        // Nothing could be started: no ver, no wmic, no node, no cmd.
        {"missing programs",
         SystemProbe{},
         {},
         "HOME",
         {{0, "  OS 版本   : unknown"},
          {1, "  CPU       : "},
          {2, "  内存      : "},
          {3, "  C盘剩余   : "},
          {10, "  node -v   : (not found)"},
          {11, "  npm -v    : (not found)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = [&](std::string_view name) -> std::string {
            const auto it = c.env.find(std::string(name));
            return it == c.env.end() ? std::string() : it->second;
        };
        const auto lines = split_lines(format_system_section(c.probe, env, c.home_variable));
        ASSERT_EQ(lines.size(), 12u);
        for (const auto& [index, line] : c.want) EXPECT_EQ(lines[index], line) << "line " << index;
    }
}

TEST(SystemSection, NpmVersionIsItsLastLine) {
    const struct {
        const char* out;
        const char* shown;
    } cases[] = {
        {"10.9.2\r\n", "10.9.2"},
        // What npm -v gives through Wine's cmd: the batch file's comment first.
        {"\r\nZ:\\app>:: Created by npm, please don't edit manually. \r\n10.9.2\r\n", "10.9.2"},
        {"\r\n  \r\n", ""},
    };
    for (const auto& c : cases) {
        SystemProbe p;
        p.npm_version = c.out;
        const auto lines = split_lines(format_system_section(p, [](std::string_view) { return std::string(); }, "HOME"));
        ASSERT_EQ(lines.size(), 12u) << c.out;
        EXPECT_EQ(lines[11], std::string("  npm -v    : ") + c.shown) << c.out;
    }
}

TEST(SystemSection, GigabytesAndWmicValues) {
    EXPECT_EQ(format_gigabytes("+2097152", 2), "2.0 GB");
    EXPECT_EQ(format_gigabytes("12abc", 2), "");
    EXPECT_EQ(format_gigabytes("", 2), "");
    EXPECT_EQ(format_gigabytes("1610612736", 3), "1.5 GB");
    EXPECT_EQ(wmic_value("Name=Name=Xeon\n", "Name"), "Xeon");
    EXPECT_EQ(wmic_value("Other=1\n", "Name"), std::nullopt);
}

TEST(RunLog, HeaderAndLinesInTheCreatedFile) {
    TempDir dir;
    EXPECT_EQ(current_log_path(), "") << "no run log before the first run";
    const std::string path = open_run_log_in(dir.path(), sample_probe());
    EXPECT_EQ(current_log_path(), path);
    EXPECT_EQ(fs::path(path).parent_path(), dir.path());

    test::RecordingSink sink;
    emit_progress(sink, progress_update("checking", 2, ""));
    emit_progress(sink, progress_update("configuring", 80, "启动配置向导..."));
    emit_progress(sink, error_update("安装失败"));
    append_log_line("raw output token=abcdef0123456789");

    const auto lines = split_lines(read_all(path_from_utf8(path)));
    ASSERT_GE(lines.size(), 28u);
    EXPECT_EQ(lines[0], std::string(80, '='));
    EXPECT_EQ(lines[1], "  Kestrune 本地部署助手 — 安装日志");
    EXPECT_EQ(lines[2], "  版本      : v1.0.1");
    EXPECT_TRUE(starts_with(lines[3], "  时间戳    : "));
    EXPECT_EQ(lines[4], "  日志路径  : " + path);
    EXPECT_EQ(lines[6], "【系统环境】");
    EXPECT_EQ(lines[19], std::string(80, '='));
    EXPECT_EQ(lines[20], "【安装过程】");
    EXPECT_EQ(lines[21], "");
    const std::string secs = lines[3].substr(std::string("  时间戳    : ").size());
    // Lines carry the seconds of the moment they were written; allow a tick.
    auto strip_secs = [](const std::string& l) { return l.substr(l.find(']') + 1); };
    EXPECT_EQ(strip_secs(lines[22]), " [checking | 2%]");
    EXPECT_EQ(strip_secs(lines[23]), " [configuring | 80%] 启动配置向导...");
    EXPECT_EQ(strip_secs(lines[24]), " [ERROR] 安装失败");
    EXPECT_EQ(lines[25], "");
    EXPECT_EQ(lines[26], "📋 日志文件：" + path);
    EXPECT_EQ(lines[27], "raw output token=abcdef01...");
}

TEST(RunLog, SameSecondGetsNumberedName) {
    TempDir dir;
    std::string a, b;
    // Retry across a second boundary so both opens fall in one second.
    for (int i = 0; i < 5; ++i) {
        a = open_run_log_in(dir.path(), {});
        b = open_run_log_in(dir.path(), {});
        if (ends_with(b, "_2.log")) break;
    }
    ASSERT_TRUE(ends_with(b, "_2.log")) << a << " / " << b;
    EXPECT_EQ(b.substr(0, b.size() - 6), a.substr(0, a.size() - 4));
    EXPECT_FALSE(read_all(path_from_utf8(a)).empty()) << "the first run's log must survive";
}

TEST(RunLog, PrunesToFourNewestOfItsOwnLogsOnly) {
    TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    const auto written = [&](const fs::path& p, int hours_ago) {
        write_all(p, "x");
        fs::last_write_time(p, now - std::chrono::hours(hours_ago));
    };
    for (int i = 0; i < 7; ++i) written(dir.path() / ("install_" + std::to_string(100 + i) + ".log"), 20 - i);
    written(dir.path() / "install_200_2.log", 1);
    // Not run logs, however old: someone else's files in the folder.
    for (const char* other : {"notes.log", "install_abc.log", "install_1.log.bak", "install_.log", "install_1_.log",
                              "install_1_2_3.log", "keep.txt"})
        written(dir.path() / other, 100);
    fs::create_directories(dir.path() / "install_300.log");

    prune_run_logs(dir.path());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"install_.log", "install_1.log.bak", "install_104.log",
                                              "install_105.log", "install_106.log", "install_1_.log",
                                              "install_1_2_3.log", "install_200_2.log", "install_300.log", "install_abc.log", "keep.txt",
                                              "notes.log"}));
    // Four or fewer are left alone.
    prune_run_logs(dir.path());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 12);
}

TEST(RunLogFolder, WritableProgramFolderGetsLogsWithoutProbe) {
    TempDir dir;
    const auto folder = choose_run_log_folder(Result<fs::path>(dir.path()), std::nullopt);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, dir.path() / "logs");
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_FALSE(fs::exists(*folder / ".probe"));
}

// A read-only program folder (under Program Files): both logs go to the
// fallback folder below the user's own home.
TEST(RunLogFolder, UnusableProgramFolderSendsBothLogsToTheFallback) {
    TempDir dir;
    // A file where the folder should be: nothing can be created below it.
    write_all(dir.path() / "program", "x");
    const LogFolder fallback{dir.path() / "home", path_from_utf8("state/quillomar/logs")};
    const auto folder = choose_run_log_folder(Result<fs::path>(dir.path() / "program"), fallback);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, fallback.full());
    EXPECT_TRUE(fs::is_directory(*folder));

    ASSERT_TRUE(append_page_log_in(dir.path() / "program", fallback, "=== 开始安装 Kestrune ===").ok());
    EXPECT_TRUE(ends_with(read_all(*folder / "quillomar_install.log"), "] === 开始安装 Kestrune ===\n"));

    const auto none = choose_run_log_folder(Result<fs::path>(make_error("no program path")), std::nullopt);
    EXPECT_FALSE(none.ok()) << "no home at all: no folder, and never a shared one";
}

TEST(PageLog, AppendsEntriesAndReportsOpenFailure) {
    TempDir dir;
    ASSERT_TRUE(append_page_log_in(dir.path(), std::nullopt, "=== 开始安装 Kestrune ==="));
    ASSERT_TRUE(append_page_log_in(dir.path(), std::nullopt, ""));
    ASSERT_TRUE(append_page_log_in(dir.path(), std::nullopt, "two\nlines"));
    const auto text = read_all(dir.path() / "quillomar_install.log");
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 4u);
    // "[2025-03-05 08:26:08.123] message"
    ASSERT_EQ(lines[0].size(), 26u + std::string("=== 开始安装 Kestrune ===").size());
    EXPECT_EQ(lines[0][0], '[');
    EXPECT_EQ(lines[0][20], '.');
    EXPECT_EQ(lines[0].substr(24), "] === 开始安装 Kestrune ===");
    EXPECT_EQ(lines[1].substr(24), "] ");
    EXPECT_EQ(lines[3], "lines");

    // The log's name taken by a folder, and no fallback: the open fails with
    // the documented text.
    TempDir other;
    fs::create_directories(other.path() / "quillomar_install.log");
    auto r = append_page_log_in(other.path(), std::nullopt, "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "无法打开日志文件: ")) << r.error();
}

}  // namespace
}  // namespace quill
