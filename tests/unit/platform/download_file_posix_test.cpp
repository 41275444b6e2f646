// The downloaded package sits in a temporary folder other users share: its
// file must be made afresh, never through a link someone planted there.
#include "platform/download_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace quill {
namespace {

using namespace test::files;

// Opening the path in the usual way would follow the link and write "package" into victim. Hence
// both sides are checked: the target keeps its text, and the path becomes a regular file.
TEST(DownloadFilePosix, PlantedLinkIsReplacedNotFollowed) {
    TempDir dir;
    write_all(dir.path() / "victim", "precious");
    fs::create_symlink(dir.path() / "victim", dir.path() / "node.tar.xz");
    auto file = create_download_file(dir.path() / "node.tar.xz");
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE((*file)->write("package").ok());
    ASSERT_TRUE((*file)->close().ok());
    EXPECT_EQ(read_all(dir.path() / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "node.tar.xz"));
    EXPECT_EQ(read_all(dir.path() / "node.tar.xz"), "package");
}

// The old file is longer and open to all. A creation mode applies only to new files, so merely
// truncating this one would keep 0666, and overwriting it in place would leave the old tail.
TEST(DownloadFilePosix, OnlyTheOwnerMayWriteIt) {
    TempDir dir;
    write_all(dir.path() / "node.tar.xz", "an older download, much longer than the new one");
    ::chmod((dir.path() / "node.tar.xz").c_str(), 0666);
    auto file = create_download_file(dir.path() / "node.tar.xz");
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE((*file)->write("new").ok());
    ASSERT_TRUE((*file)->close().ok());
    // After close, a write must report an error.
    EXPECT_FALSE((*file)->write("late").ok());
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "node.tar.xz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_all(dir.path() / "node.tar.xz"), "new");
}

// A path below a regular file fails with ENOTDIR, which is 20 on Linux.
TEST(DownloadFilePosix, FolderThatIsAFileGivesTheOsText) {
    TempDir dir;
    write_all(dir.path() / "plain", "x");
    auto file = create_download_file(dir.path() / "plain" / "node.tar.xz");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quill
