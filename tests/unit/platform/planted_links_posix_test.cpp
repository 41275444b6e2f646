// Every file the program writes where someone may have planted a link: the
// link is replaced by a file of the program's own, and what it pointed to
// is left as it was.
#include <gtest/gtest.h>

#include <functional>

#include "node_manager/node_download.hpp"
#include "platform/log_file.hpp"
#include "platform/run_lock.hpp"
#include "support/env_guard.hpp"
#include "support/recording_sink.hpp"
#include "support/sleepers.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

using namespace test::files;

test::RecordingSleeper no_pauses;

// A download that stops after its first bytes, every attempt: it leaves its
// part file and its resume note.
void interrupted_download(const fs::path& file) {
    DownloadOptions o(no_pauses, nullptr);
    o.retries = 0;
    o.expected_sha256 = std::string(64, '0');
    o.get = [](std::string_view, std::chrono::milliseconds, const HttpHandlers& h, const HttpGetRequest&) -> Result<void> {
        if (auto x = h.on_head(HttpHead{200, 1000, {{"ETag", "\"strong\""}}}); !x) return x;
        if (auto x = h.on_chunk(std::string(400, 'z')); !x) return x;
        return make_error("Connection reset by peer");
    };
    test::RecordingSink sink;
    (void)download_node_installer("http://mirror/x", file, sink, 14, o);
}

TEST(PlantedLinks, EachWrittenFileReplacesALinkInItsPlace) {
    struct Row {
        const char* file;
        fs::path name;                                // below the test folder
        std::function<void(const fs::path& dir)> write;  // what the program does there
    } rows[] = {
        {"the download's part file", "node.pkg.part", [](const fs::path& d) { interrupted_download(d / "node.pkg"); }},
        {"the download's resume note", "node.pkg.resume",
         [](const fs::path& d) { interrupted_download(d / "node.pkg"); }},
        {"an appended log (the page log)", "quillomar_install.log",
         [](const fs::path& d) {
             auto f = open_log_file_append(d / "quillomar_install.log");
             ASSERT_TRUE(f) << f.error();
             ASSERT_TRUE((*f)->write("line\n").ok());
         }},
        {"the run lock's file", "state/quillomar/install.lock",
         [](const fs::path& d) {
             test::EnvGuard env;
             env.set("XDG_STATE_HOME", (d / "state").string());
             const auto lock = take_run_lock(29999);
             EXPECT_EQ(lock.state, RunLockState::Taken) << lock.problem;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        TempDir dir;
        write_all(dir.path() / "victim", "precious");
        fs::create_directories((dir.path() / row.name).parent_path());
        if (row.name.parent_path() == "state/quillomar") fs::permissions(dir.path() / "state/quillomar", fs::perms::owner_all);
        fs::create_symlink(dir.path() / "victim", dir.path() / row.name);
        row.write(dir.path());
        EXPECT_EQ(read_all(dir.path() / "victim"), "precious");
        EXPECT_FALSE(fs::is_symlink(dir.path() / row.name));
        EXPECT_TRUE(fs::is_regular_file(dir.path() / row.name));
    }
}

}  // namespace
}  // namespace quill
