#include "platform/os_error_posix.hpp"

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"

namespace quill {
namespace {

TEST(PosixOsError, TextWithTheNumberAndTheKindOfErrno) {
    struct Case {
        const char* what;  // null: no step named
        int err;
        ErrorKind kind;
        const char* text;
    } cases[] = {
        {nullptr, ENOENT, ErrorKind::NotFound, "No such file or directory (os error 2)"},
        {"pipe2", EMFILE, ErrorKind::Io, "pipe2: Too many open files (os error 24)"},
        {"open", EACCES, ErrorKind::Refused, "open: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        const Error e = c.what ? posix::os_error(c.what, c.err) : posix::os_error(c.err);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.text, c.what ? posix::error_text(c.what, c.err) : posix::error_text(c.err));
        EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(c.kind)) << c.text;
    }
}

// On POSIX the system category is errno too (what std::filesystem reports).
TEST(PosixOsError, SystemCategoryIsErrno) {
    const std::error_code ec(ENOENT, std::system_category());
    EXPECT_EQ(os_error_kind(ec), ErrorKind::NotFound);
    EXPECT_EQ(os_error_text(ec), ec.message());
}

}  // namespace
}  // namespace quill
