#include "platform/os_error_win32.hpp"

#include <windows.h>

#include <system_error>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "platform/os_error.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {
namespace {

// The Win32, Winsock and WinHTTP codes the program meets, by kind; what
// libstdc++ reports from a Win32 call (system category) is told the same way.
TEST(Win32OsError, CodesGiveTheKindsCallersBranchOn) {
    struct Case {
        DWORD code;
        ErrorKind kind;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
        {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
        {ERROR_ACCESS_DENIED, ErrorKind::Refused},
        {ERROR_CANCELLED, ErrorKind::Refused},
        {740, ErrorKind::Refused},  // ERROR_ELEVATION_REQUIRED
        {WAIT_TIMEOUT, ErrorKind::TimedOut},
        {WSAETIMEDOUT, ErrorKind::TimedOut},
        {12002, ErrorKind::TimedOut},  // ERROR_WINHTTP_TIMEOUT
        {ERROR_OPERATION_ABORTED, ErrorKind::Interrupted},
        {WSAECONNREFUSED, ErrorKind::Transient},
        {WSAECONNRESET, ErrorKind::Transient},
        {12029, ErrorKind::Transient},  // ERROR_WINHTTP_CANNOT_CONNECT
        {ERROR_SHARING_VIOLATION, ErrorKind::Io},
        {ERROR_DISK_FULL, ErrorKind::Io},
        {ERROR_SUCCESS, ErrorKind::General},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(win32::error_kind(c.code)), static_cast<int>(c.kind)) << c.code;
        const std::error_code ec(static_cast<int>(c.code), std::system_category());
        EXPECT_EQ(static_cast<int>(os_error_kind(ec)), static_cast<int>(c.kind)) << c.code;
    }
}

// A Win32 code held by a std::error_code is said by FormatMessageW, the
// same text a Windows platform file gives it, in valid UTF-8.
TEST(Win32OsError, SystemCategoryTextComesFromFormatMessageW) {
    for (DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}}) {
        const std::error_code ec(static_cast<int>(code), std::system_category());
        const std::string text = os_error_text(ec);
        EXPECT_EQ(text, win32::error_text(code));
        EXPECT_TRUE(ends_with(text, "(os error " + std::to_string(code) + ")")) << text;
        EXPECT_GT(text.size(), std::string("(os error 2)").size()) << "the system's words come first";
        const Error e = win32::os_error(code);
        EXPECT_EQ(e.text, text);
        EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(win32::error_kind(code)));
    }
    // What the C runtime said stays in its own words.
    const auto busy = std::make_error_code(std::errc::device_or_resource_busy);
    EXPECT_EQ(os_error_text(busy), busy.message());
}

}  // namespace
}  // namespace quill
