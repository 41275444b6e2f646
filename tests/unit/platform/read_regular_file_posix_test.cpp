// Reading a file the user or the package controls: whatever stands in its
// place (a FIFO nobody writes to, a device, a folder) is refused at once
// instead of blocking the run or reading endless bytes.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "gateway/gateway_detail.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"
#include "unit/gateway/gateway_rig.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Kind { Fifo, Device, Folder };

// Puts a thing of `kind` at `path` (a device is linked there).
void make_at(const fs::path& path, Kind kind) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::Device: fs::create_symlink("/dev/zero", path); break;
        case Kind::Folder: fs::create_directory(path); break;
    }
}

// Runs `read` on a thread of its own; a read that blocks is released by
// opening the FIFO for writing, so the test fails instead of hanging.
template <typename F>
auto bounded(const fs::path& path, F read) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the read of " << path << " blocked";
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return done.get();
}


TEST(ReadRegularFile, RefusesWhatIsNotARegularFile) {
    for (Kind kind : {Kind::Fifo, Kind::Device, Kind::Folder}) {
        test::TempDir dir;
        const fs::path path = dir.path() / "kestrune.json";
        make_at(path, kind);
        const auto whole = bounded(path, [&] { return read_file(path); });
        ASSERT_FALSE(whole.ok()) << static_cast<int>(kind);
        EXPECT_EQ(whole.error(), "不是普通文件");
        EXPECT_FALSE(bounded(path, [&] { return read_file_head(path_to_utf8(path), 64); }).has_value());
    }
}

TEST(ReadRegularFile, BoundAndWholeness) {
    test::TempDir dir;
    const fs::path path = dir.path() / "f";
    test::files::write_all(path, std::string(100, 'x'));
    for (std::size_t bound : {99u, 100u, 101u}) {
        auto head = read_file_head(path_to_utf8(path), bound);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->bytes.size(), std::min<std::size_t>(bound, 100));
        EXPECT_EQ(head->whole, bound >= 100) << bound;
    }
}

// The configuration replaced by a FIFO, a device or a folder: the dashboard
// opening goes on to ask the package instead of waiting for ever.
TEST(ReadRegularFile, DashboardGoesOnWhenTheConfigurationIsNoFile) {
    for (Kind kind : {Kind::Fifo, Kind::Device, Kind::Folder}) {
        test::GatewayRig r;
        const fs::path config = path_from_utf8(r.home) / ".kestrune" / "kestrune.json";
        make_at(config, kind);
        bounded(config, [&] {
            open_dashboard(r.services(), r.sink, r.command, true);
            return 0;
        });
        EXPECT_TRUE(r.sink.logged("[dashboard] 未从配置文件读取到 token，尝试 dashboard --no-open"));
        EXPECT_EQ(r.opened, std::vector<std::string>{"http://127.0.0.1:28781"});
    }
}

}  // namespace
}  // namespace quill
