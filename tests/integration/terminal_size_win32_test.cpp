// The progress line's width on Windows: a console window made narrower is
// seen by the resize watch without a key being read from the console.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/terminal_size.hpp"

namespace quill {
namespace {

TEST(ConsoleResize, ANarrowedWindowIsSeenAndTheInputIsLeftAlone) {
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console can be made here (" << GetLastError() << ")";
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    const unsigned before = stdout_columns();
    ASSERT_GT(before, 40U);

    // A key typed before the resize: still there for the program's reader after.
    INPUT_RECORD key{};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent = {TRUE, 1, 'A', 0, {L'a'}, 0};
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(in, &key, 1, &written));

    std::atomic<unsigned> seen{0};
    ASSERT_TRUE(watch_terminal_resize([&] { seen = stdout_columns(); }));
    const SHORT narrow = static_cast<SHORT>(before / 2);
    SMALL_RECT window{0, 0, static_cast<SHORT>(narrow - 1), 10};
    if (!SetConsoleWindowInfo(out, TRUE, &window)) {
        SetStdHandle(STD_OUTPUT_HANDLE, saved);
        GTEST_SKIP() << "this console cannot be narrowed (" << GetLastError() << ")";
    }
    for (int i = 0; i < 100 && seen == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.load(), static_cast<unsigned>(narrow));

    DWORD pending = 0;
    EXPECT_TRUE(GetNumberOfConsoleInputEvents(in, &pending));
    EXPECT_EQ(pending, 1U) << "the watch took the console's input";
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(in);
    CloseHandle(out);
}

}  // namespace
}  // namespace quill
