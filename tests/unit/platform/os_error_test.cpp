#include "platform/os_error.hpp"

#include <cerrno>
#include <ios>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/download_file.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

// What std::filesystem and the C runtime report as errno (generic category)
// is told by the same kinds on both platforms.
TEST(OsErrorKind, ErrnoValuesGiveTheKindsCallersBranchOn) {
    struct Case {
        int err;
        ErrorKind kind;
    } cases[] = {
        {ENOENT, ErrorKind::NotFound},     {ENOTDIR, ErrorKind::NotFound},
        {EACCES, ErrorKind::Refused},      {EPERM, ErrorKind::Refused},
        {EROFS, ErrorKind::Refused},       {ETIMEDOUT, ErrorKind::TimedOut},
        {EINTR, ErrorKind::Interrupted},   {ECONNREFUSED, ErrorKind::Transient},
        {ECONNRESET, ErrorKind::Transient}, {ENETUNREACH, ErrorKind::Transient},
        {ENOSPC, ErrorKind::Io},           {EIO, ErrorKind::Io},
        {EEXIST, ErrorKind::Io},           {0, ErrorKind::General},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(errno_kind(c.err)), static_cast<int>(c.kind)) << c.err;
        const std::error_code ec(c.err, std::generic_category());
        EXPECT_EQ(static_cast<int>(os_error_kind(ec)), static_cast<int>(c.kind)) << c.err;
    }
}

TEST(OsErrorKind, ACodeOfAnotherCategoryHasNoKind) {
    EXPECT_EQ(os_error_kind(std::make_error_code(std::io_errc::stream)), ErrorKind::General);
    EXPECT_EQ(os_error_kind(std::error_code()), ErrorKind::General);
}

// An errno value reads as the C library says it (the words log lines have
// always carried), after the caller's prefix.
TEST(OsErrorText, ErrnoValuesKeepTheLibrarysWords) {
    const auto busy = std::make_error_code(std::errc::device_or_resource_busy);
    EXPECT_EQ(os_error_text(busy), busy.message());
    const Error e = os_error("无法确定程序所在目录: ", std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(e.kind, ErrorKind::Refused);
    EXPECT_EQ(e.text, "无法确定程序所在目录: " + std::make_error_code(std::errc::permission_denied).message());
}

// The platform files' own failures carry the kind their errno or Win32 code
// gives, on both platforms alike.
TEST(OsErrorKind, PlatformFailuresCarryTheirKind) {
    test::TempDir dir;
    const auto missing = dir.path() / "no-such-folder" / "file";
    const auto created = create_download_file(missing);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.kind(), ErrorKind::NotFound) << created.error();
    const auto read = read_regular_file(missing, 16);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.kind(), ErrorKind::NotFound) << read.error();
}

}  // namespace
}  // namespace quill
