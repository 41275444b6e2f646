#pragma once
// The wizard's console as a grid of cells: what a terminal of the console's
// size shows after every byte written so far. A console host that paints
// only the cells that changed (the Windows pseudo console does) sends a row
// in pieces, skips cells that stay and never redraws rows that stayed, so
// the text of the stream alone does not say what the rows read; the grid
// does. Fed the raw output read by read, like ScreenText; a read may end
// inside a character or an escape sequence. Nothing here logs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

class ScreenGrid {
public:
    /// A screen of `columns` x `rows` cells, blank, the cursor at its top left.
    ScreenGrid(long columns, long rows);

    /// Writes one read of the output onto the screen: printable characters
    /// (wide ones take two cells), CR, LF (a line feed only: the console's
    /// output carries its own CR), BS, TAB, cursor moves (CUU CUD CUF CUB CNL
    /// CPL CHA VPA CUP HVP), erase in line and display, erase and insert and
    /// delete characters and lines, scrolling regions and scrolls, saved
    /// cursor (ESC 7/8, CSI s/u), reverse index, the alternate screen
    /// (?47, ?1047, ?1049) and reset. Other sequences (colours, modes,
    /// operating system commands) change no cell.
    void feed(std::string_view bytes);

    /// The screen's rows from the top to the last row showing anything,
    /// each without its trailing blanks, joined with "\n"; a row that the
    /// text wrapped out of at the console's width is one line with the next.
    std::string text() const;

    /// The text of row `row` (0 = top) without trailing blanks.
    std::string row_text(long row) const;

    long rows() const noexcept { return rows_; }
    long columns() const noexcept { return cols_; }

private:
    struct Cell {
        char32_t cp = U' ';  // 0: the second half of the wide character before it
        std::uint8_t width = 1;
    };
    struct Row {
        std::vector<Cell> cells;
        bool wrapped = false;  // written on past its last cell into the next row: one line with it
    };

    void put(char32_t cp);
    void control(char c);
    void escape(std::string_view seq);
    void csi(std::string_view body, char final);
    void private_mode(std::string_view body, bool set);
    void move_to(long x, long y);
    void line_feed();
    void reverse_index();
    void scroll_up(long top, long bottom, long n);
    void scroll_down(long top, long bottom, long n);
    void clear_cell(long x, long y);
    void erase_cells(long y, long from, long to);
    void erase_rows(long from, long to);
    void use_alternate(bool on);
    Row blank_row() const { return Row{std::vector<Cell>(static_cast<std::size_t>(cols_)), false}; }

    long cols_;
    long rows_;
    std::vector<Row> grid_;
    std::vector<Row> other_;  // the screen not shown: the main one while the alternate is up
    bool alternate_ = false;
    long x_ = 0, y_ = 0;
    bool wrap_pending_ = false;
    long saved_x_ = 0, saved_y_ = 0;
    long top_ = 0, bottom_;  // the scrolling region, inclusive
    std::string carry_;      // an escape sequence or character the last read cut off
};

}  // namespace quill
