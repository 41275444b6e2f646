#include "onboard/screen.hpp"
#include "onboard/screen_text.hpp"
#include "unit/onboard/wizard_screens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill {
namespace {

// Each row passes a whole string at once, so an unfinished sequence at its end is dropped. Cells
// skipped by position become spaces: "left" at column 1 ends in column 4, the jump to column 20
// passes columns 5 to 19, and 15 spaces result. Skipped cells count only when text follows on the
// same row, which is why the last row expects none after x or y.
TEST(StripEscapeSequences, Table) {
    struct Case {
        const char* name;
        std::string in, want;
    } cases[] = {
        {"colour around a word", "\x1b[32mQwen\x1b[39m", "Qwen"},
        {"window title ends at BEL", "a\x1b]0;title\x07" "b", "ab"},
        {"link ended by ESC backslash", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"lone ESC at the end", "text\x1b", "text"},
        {"charset selection leaves its last char", "\x1b(Bx", "Bx"},
        {"unterminated CSI drops to the end", "ok\x1b[12;3", "ok"},
        {"unterminated OSC drops to the end", "ok\x1b]0;never ends", "ok"},
        {"OSC with ESC as last char", "ok\x1b]0;t\x1b", "ok"},
        {"ESC + multi-byte char drops the whole char", "a\x1b●b", "ab"},
        {"private-mode CSI", "\x1b[?25lx\x1b[?25h", "x"},
        {"controls outside sequences are kept", "a\r\n\tb\bc\x07", "a\r\n\tb\bc\x07"},
        {"non-ASCII inside CSI params dropped with it", "\x1b[中m", ""},
        // Cursor moves: one line break when the row changes, none on the same
        // row, none where a line has just ended; cursor-forward is spaces.
        {"clack redraw: up, erase, column", "│  ○ Yes\r\n\x1b[999D\x1b[2A\x1b[J\x1b[G│  ● Yes", "│  ○ Yes\r\n│  ● Yes"},
        {"move up in mid-line breaks it", "old\x1b[1A\x1b[2Knew", "old\nnew"},
        {"rows by position", "\x1b[1;1H◆  选择\x1b[2;1H│  ● A\x1b[3;1H└", "◆  选择\n│  ● A\n└"},
        {"same row by position: no break, the cells passed as spaces", "\x1b[5;1Hleft\x1b[5;20Hright",
         "left" + std::string(15, ' ') + "right"},
        {"CRLF then position on the next row: one break", "\x1b[4;1Ha\r\n\x1b[6;1Hb", "a\r\nb"},
        {"cursor-forward as spaces, erase as nothing", "│\x1b[2C●\x1b[1C是\x1b[12X\x1b[12C/ ○ 否\x1b[K",
         "│  ● 是            / ○ 否"},
        {"home, next line, reverse index", "a\x1b[Hb\x1b" "Ec\x1bMd", "a\nb\nc\nd"},
        {"huge cursor-forward clipped", "x\x1b[999999Cy", "x" + std::string(1024, ' ') + "y"},
        {"cursor-forward with nothing after it on the row", "\x1b[1;1Hx\x1b[216C\x1b[2;1Hy\x1b[5C\r\n",
         "x\ny\r\n"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
    // tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(strip_escape_sequences(c.in), c.want) << c.name;
}

// A console cuts its output anywhere; the text read by read must be the text
// of the whole, whatever the cuts: inside a character, inside any kind of
// escape sequence, between CR and LF.
TEST(ScreenText, EveryCutGivesTheTextOfTheWhole) {
    // The sample holds three-byte and four-byte characters, a title ended by BEL, a link ended by
    // ESC backslash, a charset selection, private modes, and moves by row and by position, so the
    // cuts below fall inside each kind.
    const std::string out =
        "\x1b[?25l\x1b]0;标题\x07\x1b[36m◆\x1b[39m  继续吗？\r\n\x1b[36m│\x1b[39m  \x1b[32m●\x1b[39m Yes / ○ No\r\n"
        "└\r\n\x1b[999D\x1b[3A\x1b[J\x1b(B\x1b[3;1H◇  继续吗？\x1b[4;1H│\x1b[2CYes\x1b[20X\x1b[20C🦞"
        "\x1b]8;;http://x\x1b\\链接";
    // The uncut conversion is the reference, so this test proves only that cutting changes
    // nothing; the table above checks the conversion itself.
    const std::string whole = strip_escape_sequences(out);
    for (std::size_t cut = 0; cut <= out.size(); ++cut) {
        // The second cut starts at the first and moves on by 7 to keep the number of pairs down: a
        // first cut at 3 is paired with 3, 10, 17 and so on. When both are equal the middle read
        // is empty, which must not disturb the carried state.
        for (std::size_t cut2 = cut; cut2 <= out.size(); cut2 += 7) {
            ScreenText t;
            std::string got = t.feed(out.substr(0, cut));
            got += t.feed(out.substr(cut, cut2 - cut));
            got += t.feed(out.substr(cut2));
            // Whatever is still held back comes out here; without it a cut could not be compared
            // with the whole text.
            got += t.finish();
            ASSERT_EQ(got, whole) << "cut at " << cut << " and " << cut2;
        }
    }
    // Equality alone would also hold if both sides had damaged the same character, so the
    // reference is checked for U+FFFD as well.
    EXPECT_EQ(whole.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character in the whole";
}

// One object goes through all the cases up to the unending sequence, so each feed starts with what
// the one before left pending. Text before an unfinished part must come out at once, not wait for
// the rest.
TEST(ScreenText, HoldsBackOnlyWhatIsUnfinished) {
    ScreenText t;
    EXPECT_EQ(t.feed("a\xe2\x94"), "a");  // "└" cut after two of its three bytes
    EXPECT_EQ(t.pending(), 2u);
    // The literal is split after \x94 because the b would otherwise be read as another hex digit
    // of the escape. The third byte completes "└", and ESC with its bracket are the two bytes now
    // pending.
    EXPECT_EQ(t.feed("\x94" "b\x1b["), "└b");
    EXPECT_EQ(t.pending(), 2u);
    EXPECT_EQ(t.feed("32mc"), "c");
    EXPECT_EQ(t.pending(), 0u);
    // Bytes that can never become a character are replaced at once.
    EXPECT_EQ(t.feed("\xff\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBDx");
    // The end of the stream: an unfinished character is replaced, an
    // unfinished sequence dropped.
    EXPECT_EQ(t.feed("y\xe4\xb8"), "y");
    // The two bytes left of a three-byte character give one U+FFFD, not one for each byte. The
    // object is fed again afterwards, so finish() must also leave it ready for new input.
    EXPECT_EQ(t.finish(), "\xEF\xBF\xBD");
    EXPECT_EQ(t.feed("z\x1b]0;title"), "z");
    EXPECT_EQ(t.finish(), "");
    // A sequence that never ends is not held back for ever.
    ScreenText broken;
    // The sequence is 9004 bytes long with its four-byte opening. It must be given up and not
    // held, or the text in the next feed would be swallowed as part of the title.
    broken.feed("\x1b]0;" + std::string(9000, 't'));
    EXPECT_EQ(broken.pending(), 0u);
    EXPECT_EQ(broken.feed("after"), "after");
}

TEST(ScreenText, QueriesAreFoundWhenComplete) {
    ScreenText t;
    TerminalQueries q;
    // The ESC at the end belongs to the status query whose remaining bytes open the next feed, so
    // status is not yet set here.
    t.feed("\x1b[6n\x1b", &q);
    EXPECT_TRUE(q.cursor_position);
    EXPECT_FALSE(q.status);
    TerminalQueries q2;
    // A fresh result object shows that the cursor query from the first feed is not reported a
    // second time.
    t.feed("[5n\x1b[0c\x1b[?6n\x1b[16n", &q2);
    EXPECT_FALSE(q2.cursor_position);  // private and other reports are no cursor query
    EXPECT_TRUE(q2.status);
    EXPECT_TRUE(q2.device_attributes);
}

// Going over 8000 bytes cuts the buffer back to its last 4000, not to 8000, so the newest output
// survives: 8000 bytes plus "c" make 8001, of which the final 4000 stay.
TEST(ScreenBuffer, SizeLimit) {
    std::string buf(7999, 'a');
    append_to_screen_buffer(buf, "b");
    EXPECT_EQ(buf.size(), 8000u);  // exactly at the limit: kept whole

    append_to_screen_buffer(buf, "c");
    EXPECT_EQ(buf.size(), 4000u);
    EXPECT_EQ(buf.back(), 'c');

    // The cut falls inside "◆" (3 bytes): moved forward to the next character.
    std::string multi(7999 - 4000, 'x');
    multi += "◆";  // bytes 3999..4001
    // This fills up to 8000 bytes: 3999 of x, 3 of "◆" and 3998 of y. Appending z makes 8001, so
    // the cut falls at byte 4001, the last byte of "◆". Moving on to 4002 leaves 3999 bytes that
    // begin with y.
    multi += std::string(8001 - multi.size() - 1, 'y');
    ASSERT_EQ(multi.size(), 8000u);
    append_to_screen_buffer(multi, "z");
    EXPECT_EQ(multi.size(), 3999u);
    EXPECT_EQ(multi.front(), 'y');
}

TEST(CurrentPromptBlock, Table) {
    struct Case {
        const char* name;
        std::string buffer, want;
    } cases[] = {
        {"answered then active, ends at └",
         "│\r\n◇  安装引导模式\r\n│  快速开始\r\n│\r\n◆  模型/认证提供商\r\n│  ● Qwen\r\n│  ○ Google\r\n└\r\nafter",
         "◆  模型/认证提供商\n│  ● Qwen\n│  ○ Google\n└"},
        {"└ not arrived yet", "◇  a\n└\n◆  b\n│  ● x\n│  ○ y", "◆  b\n│  ● x\n│  ○ y"},
        {"no question at all", "line one\r\nline two\r\n", ""},
        {"└ on the ◆ line itself", "◆ q └\nrest", "◆ q └"},
        {"error state ▲ is the active question",
         "│  ◻ stale 暂时跳过\n└\n▲  启用钩子？\n│  ◻ boot-md\n│  ◻ 暂时跳过\n└  Please select at least one option.\n   Press",
         "▲  启用钩子？\n│  ◻ boot-md\n│  ◻ 暂时跳过\n└  Please select at least one option."},
        // The question just answered, echoed: nothing is being asked.
        {"echo after the question", "◆  您想要设置什么？\n│  ● 本地网关\n└\n◇  您想要设置什么？\n│  本地网关", ""},
        {"redraw fragment then echo", "│  ○ npm\n│  ● pnpm\n└\n◇  首选节点管理器\n│  npm\n", ""},
        {"cancelled question", "◆  选择平台\n│  ● 飞书\n└\n■  选择平台\n│  飞书\n", ""},
        {"marker inside a line starts nothing", "◇  done\n│  see ◆ here\n", ""},
        // Redraws the toolkit makes of one question read as that question.
        {"title row rewritten in place",
         "◆  模型/认证提供商（正在加载…）\n│  ● OpenAI\n│  ○ Qwen\n└\n\n◆  模型/认证提供商\n\n",
         "◆  模型/认证提供商\n│  ● OpenAI\n│  ○ Qwen\n└"},
        {"a burst of title row rewrites after a rejection",
         "◆  启用钩子？\n│  ◻ 暂时跳过\n└  Please select at least one option.\n   Press\n◆  启用钩子？ \n◆  启用钩子？\n\n",
         "◆  启用钩子？\n│  ◻ 暂时跳过\n└  Please select at least one option."},
        {"a new question's title before its options is no retitling",
         "◆  安装引导模式\n│  ● 快速开始\n└\n◆  模型/认证提供商\n", "◆  模型/认证提供商"},
        {"body redrawn from the first changed row, a status row between",
         "◆  选择通道\n│  ● Telegram\n│  ○ Slack\n│  ...\n└\n状态：● 在线\n│  ○ Telegram\n│  ● Slack\n│  ○ 暂时跳过\n└\n",
         "◆  选择通道\n│  ○ Telegram\n│  ● Slack\n│  ○ 暂时跳过\n└"},
        {"marker after a carriage return counts", "spinner\r◆  默认模型\n│  ● 保持当前\n└",
         "spinner\r◆  默认模型\n│  ● 保持当前\n└"},
    };
    for (const auto& c : cases) EXPECT_EQ(current_prompt_block(c.buffer), c.want) << c.name;
    EXPECT_TRUE(question_complete("◆  q\n│  ● a\n└"));
    EXPECT_FALSE(question_complete("◆  q\n│  ● a"));
}

// Positions count from 0 at the highlighted option, or at the first list line when nothing is
// highlighted. In the first multi-select row boot-md is 0, session-memory 1 and the target 2.
TEST(FindProviderPosition, Table) {
    struct Case {
        const char* name;
        std::string block, target;
        std::size_t want;
    } cases[] = {
        {"highlight present: counted from it", "◆  模型/认证提供商\n│  ● Qwen\n│  ○ Google", "Google", 1},
        {"target before the bar rule (question line has no ●)", "◆  提供商\n│  Qwen (免费)\n│  ○ Google",
         "Qwen", 0},
        {"plain option lines counted", "◆  q\n│\n○ Alpha\n○ Beta\n○ Gamma\n└", "Gamma", 2},
        {"target on the question line ends at 0", "◆  选择 npm 管理器\n│  ○ pnpm\n│  ○ npm", "npm", 0},
        {"text lines before options count as one list start", "Pick one:\n  first\n  second\n○ third", "third", 1},
        {"rules and frame lines skipped", "┌ frame\n─────\n◆ q\n○ a\n└ end\n○ b", "b", 1},
        {"lines without letters or digits skipped", "***\n○ a\n○ b", "b", 1},
        // The toolkit's multi-select draws "◻"/"◼" only: each is an option.
        {"multi-select: target third", "◆  启用钩子？\n│  ◻ boot-md\n│  ◼ session-memory\n│  ◻ 暂时跳过\n└",
         "暂时跳过", 2},
        {"multi-select error state ▲", "▲  启用钩子？\n│  ◻ boot-md\n│  ◻ session-memory\n│  ◻ 暂时跳过\n└  Please",
         "暂时跳过", 2},
        {"multi-select: target first", "◆  启用钩子？\n│  ◻ 暂时跳过\n│  ◻ boot-md\n└", "暂时跳过", 0},
        {"ASCII target not inside a longer word", "◆  q\n│  ○ pnpm\n│  ○ npm\n│  ○ bun", "npm", 1},
        {"ASCII target glued to CJK still matches", "◆  q\n│  ○ 使用npm安装\n", "npm", 0},
    };
    for (const auto& c : cases) {
        test::WarningLines w;
        EXPECT_EQ(find_provider_position(c.block, c.target, &test::WarningLines::sink, &w), c.want) << c.name;
        // Some rows expect 2, which is also the fallback for a missing target. Only the absence of
        // a warning proves that the target was really found.
        EXPECT_TRUE(w.lines.empty()) << c.name;
    }
}

// The list has only positions 0 and 1, so the returned 2 matches no option; the single warning is
// what tells the caller's log that the position is a default.
TEST(FindProviderPosition, NotFoundFallsBackToTwoWithWarning) {
    test::WarningLines w;
    EXPECT_EQ(find_provider_position("◆  q\n│  Qwen\n│  ○ Google", "Anthropic", &test::WarningLines::sink, &w), 2u);
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], "[warn] find_provider_position: 'Anthropic' 未在列表中找到，回退默认值 2");
}

// The result is the number of Down steps from the highlight, wrapping past the end. With options
// A, target, C, D and the highlight on C, the steps go to D, A and the target, giving 3. Unlike
// the function above, a missing target gives the number of option lines and takes no warning sink.
TEST(FindPositionFromSelected, Table) {
    struct Case {
        const char* name;
        std::string block, target;
        std::size_t want;
    } cases[] = {
        {"highlighted line names the target", "◆ q\n│  ● 暂时跳过\n│  ○ 飞书", "暂时跳过", 0},
        {"third line below the highlight", "◆ q\n│  ● A\n│  ○ B\n│  ○ C\n│  ○ 返回\n└", "返回", 3},
        {"non-option lines count too", "◆ q\n│  ● A\n│    hint text\n│  ○ 返回", "返回", 2},
        {"two options on one line", "◆  继续吗？\n│  ● Yes / ○ No\n└", "No", 1},
        {"same line, no ○ between", "│  ● No (default)", "No", 0},
        // Above the highlight: Down wraps from the last option to the first.
        {"target above the highlight, first option", "◆ q\n│  ○ 跳过\n│  ○ B\n│  ● C\n└", "跳过", 1},
        {"target above, second option", "◆ q\n│  ○ A\n│  ○ 跳过\n│  ● C\n│  ○ D\n└", "跳过", 3},
        {"gateway question on the remote gateway", "◆  您想要设置什么？\n│  ○ 本地网关（此机器）\n│  ● 远程网关（仅信息）\n└",
         "本地网关", 1},
        {"npm is not found inside pnpm", "◆  首选节点管理器\n│  ○ npm\n│  ● pnpm\n│  ○ bun\n└", "npm", 2},
        {"target before ● on the highlighted line", "│  ○ Yes / ● No", "Yes", 0},
        {"no highlight: counted by option lines", "◆ q\n│  ○ A\n│  ○ B\n│  ○ 打开网页界面", "打开网页界面", 2},
        {"not found: number of option lines", "◆ q\n│  ○ A\n│  ● B\n│  ○ C", "Z", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(find_position_from_selected(c.block, c.target), c.want) << c.name;
}

// Letters and digits of other scripts and full-width forms count, while menu glyphs, box lines,
// CJK punctuation, emoji and U+FFFD do not. The cast prints a failing character as its code point
// number.
TEST(LetterOrDigit, Scripts) {
    for (char32_t yes : {U'a', U'Z', U'7', U'中', U'é', U'Ж', U'٣', U'ｑ'}) EXPECT_TRUE(is_letter_or_digit(yes)) << static_cast<unsigned>(yes);
    for (char32_t no : {U' ', U'-', U'│', U'◆', U'●', U'○', U'◻', U'→', U'，', U'。', U'\uFFFD', U'•', U'🦞'})
        EXPECT_FALSE(is_letter_or_digit(no)) << static_cast<unsigned>(no);
}

}  // namespace
}  // namespace quill
