// The gateway's own log, shown when the gateway never came up.
#include "gateway/gateway_detail.hpp"
#include "unit/gateway/gateway_rig.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using gateway_detail::gateway_log_tail;

// Gives gateway_log_tail a layout whose log folders are two paths in a temporary directory. A test
// first writes files with chosen ages, then calls the function once and compares the whole
// returned string: a heading with log lines, or the not-found line. The folders do not exist until
// write() creates them, so a missing folder needs no setup.
struct LogFolders {
    test::TempDir dir;
    std::string a = path_to_utf8(dir.path() / "C tmp vashpike");
    std::string b = path_to_utf8(dir.path() / "D tmp vashpike");
    OutsideLayout layout = native_layout();
    LogFolders() { layout.gateway_log_folders = {a, b}; }

    void write(const std::string& folder, const std::string& name, const std::string& text, int age_minutes) const {
        fs::create_directories(path_from_utf8(folder));
        const fs::path p = path_from_utf8(folder) / path_from_utf8(name);
        test::write_all(p, text);
        // Sets the age explicitly, because files written one after another could get equal times
        // and leave "newest" undecided.
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
    }
    // The line names the first folder even when the second was searched too.
    std::string not_found() const {
        return "[vashpike-log] 未找到日志文件（" + a + std::string(1, layout.separator) + "*.log）";
    }
};

TEST(GatewayLogTail, LastThirtyLinesOfTheNewestLog) {
    LogFolders f;
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\r\n";
    f.write(f.a, "kestrune-new.log", text, 1);
    f.write(f.a, "kestrune-old.log", "old\n", 60);
    // This file and the next are newer than the real log, so accepting either name would change
    // the result.
    f.write(f.a, "newest.txt", "not a log\n", 0);
    f.write(f.a, "upper.LOG", "wrong case\n", 0);
    std::string want = "[vashpike-log] ↓ 最新 30 行 ↓";
    for (int i = 11; i <= 40; ++i) want += "\nline " + std::to_string(i);
    EXPECT_EQ(gateway_log_tail(f.layout), want);
}

TEST(GatewayLogTail, WhichFolderAnswers) {
    struct Row {
        const char* name;
        std::function<void(const LogFolders&)> setup;
        std::string want;  // "" = the not-found line
    } rows[] = {
        {"first folder missing: the second is searched",
         [](const LogFolders& f) { f.write(f.b, "g.log", "from D\n", 1); }, "[vashpike-log] ↓ 最新 30 行 ↓\nfrom D"},
        {"first folder without a log: the second is searched",
         [](const LogFolders& f) {
             f.write(f.a, "g.txt", "x\n", 1);
             f.write(f.b, "g.log", "from D\n", 1);
         },
         "[vashpike-log] ↓ 最新 30 行 ↓\nfrom D"},
        {"newest log only white space: not found, and the search stops",
         [](const LogFolders& f) {
             // The older log and the second folder both hold usable text, so moving on to either
             // would show.
             f.write(f.a, "new.log", " \r\n\t\n", 1);
             f.write(f.a, "old.log", "older text\n", 30);
             f.write(f.b, "g.log", "from D\n", 1);
         },
         ""},
        {"newest log empty", [](const LogFolders& f) { f.write(f.a, "new.log", "", 1); }, ""},
        {"neither folder", [](const LogFolders&) {}, ""},
        {"invalid bytes are replaced",
         [](const LogFolders& f) { f.write(f.a, "g.log", "bad \xff byte\n", 1); },
         "[vashpike-log] ↓ 最新 30 行 ↓\nbad \xEF\xBF\xBD byte"},
    };
    for (const auto& row : rows) {
        LogFolders f;
        row.setup(f);
        EXPECT_EQ(gateway_log_tail(f.layout), row.want.empty() ? f.not_found() : row.want) << row.name;
    }
}

}  // namespace
}  // namespace quill
