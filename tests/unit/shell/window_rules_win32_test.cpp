#include "shell/win32/window_rules.hpp"

#include <gtest/gtest.h>

namespace quill::win32 {
namespace {

UINT WINAPI dpi_144_for_system() { return 144; }
UINT WINAPI dpi_192_for_window(HWND) { return 192; }
UINT WINAPI dpi_unknown_for_window(HWND) { return 0; }  // what it answers for a bad window

// Windows 10 1507/1511 have neither query: the program must still start and
// size its window from the screen's DPI.
TEST(WindowDpi, FallsBackWhenTheNewerQueriesAreHidden) {
    HWND desktop = GetDesktopWindow();
    const auto hidden = load_dpi_queries([](const char*) -> FARPROC { return nullptr; });
    EXPECT_EQ(hidden.for_window, nullptr);
    EXPECT_EQ(hidden.for_system, nullptr);
    HDC screen = GetDC(nullptr);
    const UINT screen_dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(window_dpi(desktop, hidden), screen_dpi);

    struct Case {
        DpiQueries queries;
        UINT expected;
    } cases[] = {
        {{nullptr, dpi_144_for_system}, 144},                 // 1607 without a window answer
        {{dpi_192_for_window, dpi_144_for_system}, 192},      // the window's monitor wins
        {{dpi_unknown_for_window, dpi_144_for_system}, 144},  // a 0 answer is not a DPI
        {{dpi_unknown_for_window, nullptr}, screen_dpi},
    };
    for (const auto& c : cases) EXPECT_EQ(window_dpi(desktop, c.queries), c.expected);
    // A null window never reaches the window query.
    EXPECT_EQ(window_dpi(nullptr, DpiQueries{dpi_192_for_window, dpi_144_for_system}), 144u);

    // This system's own: both are found in user32 under Wine 8 as on
    // Windows 10 1607+, and they answer something usable.
    const auto& real = system_dpi_queries();
    EXPECT_NE(real.for_system, nullptr);
    EXPECT_GE(window_dpi(desktop, real), 96u);
}

TEST(WindowDpi, TheWindowIsCentredAt750By550LogicalPixels) {
    const RECT primary{0, 0, 1920, 1040};
    const RECT right_of_it{1920, 0, 1920 + 2560, 1400};  // a second monitor's work area
    struct Case {
        RECT work;
        UINT dpi;
        RECT expected;
    } cases[] = {
        {primary, 96, {585, 245, 1335, 795}},
        {primary, 144, {397, 107, 1522, 932}},  // 150 %: 1125 x 825
        {right_of_it, 192, {1920 + 530, 150, 1920 + 2030, 1250}},
        // 1366 x 728 at 175 %: 1313 x 963 would hang off the bottom.
        {{0, 0, 1366, 728}, 168, {26, 0, 1339, 728}},
        // A second monitor left of and above the primary one.
        {{-1280, -1024, 0, -40}, 96, {-1015, -807, -265, -257}},
    };
    for (const auto& c : cases) {
        const RECT r = centred_window_rect(c.work, c.dpi);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST(WindowDrag, ThePrimaryButtonIsTheRightOneWhenSwapped) {
    EXPECT_EQ(primary_button_key(false), VK_LBUTTON);
    EXPECT_EQ(primary_button_key(true), VK_RBUTTON);
    // Nobody holds a button in a test run: a drag asked for now is refused.
    EXPECT_FALSE(primary_button_down());
}

TEST(WindowStart, AnHresultIsToldInHexadecimalWithItsText) {
    const std::string denied = hresult_text(E_ACCESSDENIED);
    EXPECT_EQ(denied.rfind("0x80070005", 0), 0u) << denied;
    EXPECT_EQ(denied.find("os error"), std::string::npos) << denied;
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0x8BADF00D)).rfind("0x8BADF00D", 0), 0u);
}

}  // namespace
}  // namespace quill::win32
