#include "onboard/screen_grid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quill {
namespace {

std::string shown(std::string_view bytes, long cols = 20, long rows = 6) {
    ScreenGrid g(cols, rows);
    g.feed(bytes);
    return g.text();
}

TEST(ScreenGrid, Table) {
    struct Case {
        const char* name;
        std::string in, want;
        long cols = 20, rows = 6;
    } cases[] = {
        {"line feed keeps the column, CR returns", "ab\ncd\r\nef", "ab\n  cd\nef"},
        // A highlight moved by the changed cells only: the row keeps the
        // cells that were not sent.
        {"cells skipped keep what they showed", "│  ◻ command-logger\r\x1b[5Csession-memory", "│  ◻ session-memory"},
        {"cursor forward passes cells, writes none", "abcdef\r\x1b[2CXY", "abXYef"},
        {"absolute move then erase to the end of the row", "hello world\x1b[1;6H\x1b[K", "hello"},
        {"erase the start of the row", "hello\x1b[1;3H\x1b[1K", "   lo"},
        {"erase the whole display", "a\nb\x1b[2Jc", "\n  c"},
        {"erase below", "a\r\nb\r\nc\x1b[2;1H\x1b[J", "a"},
        {"erase characters", "abcdef\r\x1b[3X", "   def"},
        {"delete characters", "abcdef\r\x1b[2P", "cdef"},
        {"insert characters", "abcdef\r\x1b[2@", "  abcdef"},
        {"wide characters take two cells", "钩子\x1b[1;3HXY", "钩XY"},
        {"half a wide character written over blanks the other half", "钩子\x1b[1;2HX", " X子"},
        {"a wide character does not fit the last cell: it wraps", "abc钩", "abc钩", 4, 3},
        {"a full row wraps on the next character only", "abcd\r\x1b[Kx", "x", 4, 3},
        {"a row wrapped at the width is one line with the next", "abcdef\r\nx", "abcdef\nx", 4, 3},
        {"line feed at the bottom scrolls", "1\r\n2\r\n3\r\n4", "2\n3\n4", 5, 3},
        {"scrolling region scrolls only inside", "top\x1b[2;3r\x1b[3;1Hx\r\ny\r\nz", "top\ny\nz", 5, 3},
        {"reverse index at the top scrolls down", "a\x1b[HM\x1bMb", " b\nM", 5, 3},
        {"insert and delete lines", "a\r\nb\r\nc\x1b[2;1H\x1b[L", "a\n\nb", 5, 3},
        {"delete line pulls rows up", "a\r\nb\r\nc\x1b[1;1H\x1b[M", "b\nc", 5, 3},
        {"saved cursor, ESC 7 / 8", "ab\x1b" "7\x1b[3;1Hst\x1b" "8c", "abc\n\nst", 5, 3},
        {"saved cursor, CSI s / u", "ab\x1b[s\x1b[3;1Hst\x1b[uc", "abc\n\nst", 5, 3},
        {"alternate screen shows blank, main comes back", "main\x1b[?1049hALT\x1b[?1049lX", "mainX"},
        {"alternate screen shown", "main\x1b[?1049h\x1b[HALT", "ALT"},
        {"colours, modes and links change no cell", "\x1b[?25l\x1b[1;32ma\x1b[m\x1b]8;;http://x\x07" "b\x1b]8;;\x07",
         "ab"},
        {"moves are clipped to the screen", "\x1b[99;99Hx\x1b[99Ay", "    y\n\n\n\n\n    x", 5, 6},
        {"backspace steps one cell back", "abc\b\bX", "aXc"},
        {"invalid bytes show as replacement", "a\xff" "b", "a\xEF\xBF\xBD" "b"},
        // Where the screen's text keeps a stray byte by its rule, the cells
        // keep what a console shows.
        {"a character-set choice takes its byte", "\x1b(Bx\x1b)0y", "xy"},
        {"DCS and APC are strings", "a\x1bPq#0;1\x1b\\b\x1b_note\x07" "c", "abc"},
        {"ESC and a character of several bytes", "a\x1b●b", "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.in, c.cols, c.rows), c.want) << c.name;
}

// A console cuts its output anywhere: inside a character, inside an escape
// sequence. Every cut gives the screen of the whole.
TEST(ScreenGrid, EveryCutGivesTheScreenOfTheWhole) {
    const std::string whole =
        "\x1b[?25l\x1b[2J\x1b[m\x1b[H◆  选择要启用的钩子\r\n│  ◻ boot-md\r\n│  ◼ command-logger\r\n└\x1b[3;6Hsession-memory"
        "\x1b]8;;http://127.0.0.1/x\x1b\\钩\x1b]8;;\x1b\\\x1b[5;1H\x1b[K...";
    const std::string want = shown(whole, 40, 8);
    ASSERT_NE(want.find("│  ◼ session-memory钩"), std::string::npos) << want;
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        ScreenGrid g(40, 8);
        g.feed(whole.substr(0, cut));
        g.feed(whole.substr(cut));
        ASSERT_EQ(g.text(), want) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace quill
