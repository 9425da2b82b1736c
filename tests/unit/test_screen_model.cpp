// The cell model and the window writer: wrapping, line ends, scrolling,
// autoscroll off, the screen's last cell, clearing, rectangles.
#include "platform/screen.h"
#include "platform/src/screen_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts from a freshly reset model in video mode 3, so no window, attribute or cursor
// carries over between tests.
class ScreenModel : public ::testing::Test {
protected:
    void SetUp() override { scr::detail::reset_model(3); }

    // The characters of row y, columns l..r.
    static std::string row(int y, int l = 1, int r = scr::COLS) {
        std::string s;
        for (int x = l; x <= r; ++x)
            s += static_cast<char>(scr::cell_at(x, y).ch);
        return s;
    }
    // Autoscroll is switched off so that the 80*25 characters fill the screen exactly, without the
    // wrap after the last cell scrolling it. It is switched back on afterwards because the other
    // steps rely on it.
    static void fill_screen(char c, uint8_t attr) {
        scr::window(1, 1, scr::COLS, scr::ROWS);
        scr::set_attr(attr);
        scr::set_autoscroll(false);
        scr::put_text(std::string(scr::COLS * scr::ROWS, c));
        scr::set_autoscroll(true);
    }
};

TEST_F(ScreenModel, StartsBlankLightGreyOnBlack) {
    EXPECT_EQ(scr::cell_at(1, 1), (scr::Cell{' ', 0x07}));
    EXPECT_EQ(scr::cell_at(80, 25), (scr::Cell{' ', 0x07}));
    // Coordinates off the screen read as a default Cell, not as the blank light-grey cell.
    EXPECT_EQ(scr::cell_at(0, 1), scr::Cell{});   // outside: a blank
    EXPECT_EQ(scr::cell_at(81, 25), scr::Cell{});
}

TEST_F(ScreenModel, TextWrapsAtTheWindowsRightEdge) {
    fill_screen('.', 0x07);
    scr::window(10, 4, 20, 6);   // 11 wide, 3 high
    scr::set_attr(0x1E);
    scr::put_text("ABCDEFGHIJKLMNO");
    // The window is 11 wide, so the 15 letters put 11 on row 4 and 4 on row 5. The cursor then
    // sits at window column 5, row 2.
    EXPECT_EQ(row(4, 9, 21), ".ABCDEFGHIJK.");
    EXPECT_EQ(row(5, 9, 21), ".LMNO........");
    EXPECT_EQ(row(6, 9, 21), ".............");
    EXPECT_EQ(scr::where_x(), 5);
    EXPECT_EQ(scr::where_y(), 2);
    EXPECT_EQ(scr::cell_at(10, 4).attr, 0x1E);
    EXPECT_EQ(scr::cell_at(9, 4).attr, 0x07);
}

TEST_F(ScreenModel, LineEndsBackspaceAndBell) {
    scr::window(5, 5, 30, 10);
    struct Case { const char* text; std::vector<std::string> rows; int x, y; };
    const Case cases[] = {
        {"ab\r\ncd", {"ab", "cd"}, 3, 2},
        {"ab\ncd", {"ab", "  cd"}, 5, 2},        // '\n' alone keeps the column
        {"abc\bX", {"abX"}, 4, 1},
        {"\bab", {"ab"}, 3, 1},                  // no backspace before the first column
        {"abc\rZ", {"Zbc"}, 2, 1},
        {"a\ab", {"ab"}, 3, 1},                  // the bell writes nothing
    };
    // clear_window homes the cursor, so each case starts at window column 1, row 1.
    for (const auto& c : cases) {
        scr::set_attr(0x07);
        scr::clear_window();
        scr::put_text(c.text);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // 26 is the window width, 30 - 5 + 1.
            std::string want = c.rows[i] + std::string(26 - c.rows[i].size(), ' ');
            EXPECT_EQ(row(5 + static_cast<int>(i), 5, 30), want) << c.text;
        }
        EXPECT_EQ(scr::where_x(), c.x) << c.text;
        EXPECT_EQ(scr::where_y(), c.y) << c.text;
    }
}

TEST_F(ScreenModel, NewLineOnTheLastRowScrollsOnlyTheWindow) {
    fill_screen('.', 0x07);
    scr::window(3, 2, 8, 4);
    scr::set_attr(0x70);
    scr::clear_window();
    // The window has three rows, so the fourth line scrolls it once and "1" is lost. The freed
    // bottom row is filled in attribute 0x70.
    scr::put_text("1\r\n2\r\n3\r\n4");
    EXPECT_EQ(row(2, 2, 9), ".2     .");
    EXPECT_EQ(row(3, 2, 9), ".3     .");
    EXPECT_EQ(row(4, 2, 9), ".4     .");
    EXPECT_EQ(row(1, 2, 9), "........");  // above the window untouched
    EXPECT_EQ(row(5, 2, 9), "........");  // below too
    EXPECT_EQ(scr::cell_at(4, 4).attr, 0x70);  // the new row in the current attribute
    EXPECT_EQ(scr::where_y(), 3);
}

TEST_F(ScreenModel, FillingTheWindowScrollsOnlyWithAutoscroll) {
    struct Case { bool autoscroll; const char* row1; const char* row3; int y; };
    const Case cases[] = {
        {true, "DEFG", "    ", 3},   // the wrap after the last cell scrolled
        {false, "ABCD", "IJKL", 3},  // no scroll: cursor back to column 1 of the last row
    };
    // The 4 by 3 window holds the 12 letters exactly, so only what the wrap after "L" does differs
    // between the cases. With autoscroll on, row 1 becomes EFGH and row 3 is left blank. With
    // autoscroll off, the text stays in place and the cursor returns to column 1 of the last row.
    for (const auto& c : cases) {
        scr::detail::reset_model(3);
        scr::window(10, 10, 13, 12);
        scr::set_autoscroll(c.autoscroll);
        scr::put_text("ABCDEFGHIJKL");
        EXPECT_EQ(row(10, 10, 13), c.autoscroll ? "EFGH" : c.row1) << c.autoscroll;
        EXPECT_EQ(row(12, 10, 13), c.row3) << c.autoscroll;
        EXPECT_EQ(scr::where_x(), 1);
        EXPECT_EQ(scr::where_y(), c.y);
    }
    // With autoscroll off even a line end on the last row does not scroll.
    scr::detail::reset_model(3);
    scr::window(10, 10, 13, 11);
    scr::set_autoscroll(false);
    // In this two-row window, the third line overwrites the last row, and "CD" is lost.
    scr::put_text("AB\r\nCD\r\nEF");
    EXPECT_EQ(row(10, 10, 13), "AB  ");
    EXPECT_EQ(row(11, 10, 13), "EF  ");
}

TEST_F(ScreenModel, TheScreensLastCellNeverScrollsTheScreen) {
    struct Case { int l, t; };
    for (Case c : {Case{1, 1}, Case{70, 20}}) {
        scr::detail::reset_model(3);
        fill_screen('.', 0x07);
        scr::window(c.l, c.t, 80, 25);
        scr::set_autoscroll(true);
        scr::set_attr(0x1F);
        // This converts the screen cell (80,25) to window coordinates. For the window at (70,20)
        // that is column 11, row 6.
        scr::goto_xy(80 - c.l + 1, 25 - c.t + 1);
        scr::put_text("\xBC");
        EXPECT_EQ(scr::cell_at(80, 25), (scr::Cell{0xBC, 0x1F}));
        EXPECT_EQ(row(25, 1, 79), std::string(79, '.'));
        // The top row of the window is unchanged, which proves no scroll took place. The cursor
        // ends at column 1 of the same last row.
        EXPECT_EQ(row(c.t), std::string(80, '.'));
        EXPECT_EQ(scr::where_y(), 25 - c.t + 1);
        EXPECT_EQ(scr::where_x(), 1);
    }
}

TEST_F(ScreenModel, ClearWindowFillsInTheCurrentAttributeAndHomes) {
    fill_screen('x', 0x07);
    scr::window(2, 2, 4, 3);
    scr::goto_xy(3, 2);
    scr::set_attr(0x4E);
    // Only the 3 by 2 window is blanked, in the new attribute 0x4E. The cursor, which was at
    // (3,2), is homed.
    scr::clear_window();
    EXPECT_EQ(row(2, 1, 5), "x   x");
    EXPECT_EQ(row(3, 1, 5), "x   x");
    EXPECT_EQ(row(4, 1, 5), "xxxxx");
    EXPECT_EQ(scr::cell_at(2, 2).attr, 0x4E);
    EXPECT_EQ(scr::cell_at(5, 2).attr, 0x07);
    EXPECT_EQ(scr::where_x(), 1);
    EXPECT_EQ(scr::where_y(), 1);
}

TEST_F(ScreenModel, ImpossibleWindowsAndPositionsAreIgnored) {
    scr::window(10, 4, 20, 6);
    scr::goto_xy(3, 2);
    // Each rejected window has a zero coordinate, goes past 80 or 25, or has right below left or
    // bottom below top. In every case the 11 by 3 window set before stays in force.
    for (auto w : {std::vector<int>{0, 1, 10, 10}, {1, 0, 10, 10}, {1, 1, 81, 10},
                   {1, 1, 10, 26}, {10, 1, 9, 5}, {1, 5, 10, 4}}) {
        scr::window(w[0], w[1], w[2], w[3]);
        auto ti = scr::text_info();
        EXPECT_EQ(ti.left, 10);
        EXPECT_EQ(ti.bottom, 6);
    }
    // The positions are checked against the window's size (11 by 3), not the screen's. An
    // out-of-range position leaves the cursor where it was.
    for (auto p : {std::pair{0, 1}, {1, 0}, {12, 1}, {1, 4}}) {
        scr::goto_xy(p.first, p.second);
        EXPECT_EQ(scr::where_x(), 3);
        EXPECT_EQ(scr::where_y(), 2);
    }
    scr::goto_xy(11, 3);  // the window's last cell is a valid place
    EXPECT_EQ(scr::where_x(), 11);
    EXPECT_EQ(scr::where_y(), 3);
}

TEST_F(ScreenModel, SaveAndRestoreOfARectangle) {
    fill_screen('.', 0x07);
    scr::window(5, 5, 10, 7);
    scr::set_attr(0x2A);
    scr::set_autoscroll(false);  // the text fills the window exactly
    scr::put_text("abcdefghijklmnopqr");
    std::vector<scr::Cell> saved(6 * 3);
    // Cells are stored row by row: index 0 is the top-left 'a' and index 17 is the bottom-right
    // 'r' of the 6 by 3 block.
    scr::save_rect(5, 5, 10, 7, saved.data());
    EXPECT_EQ(saved[0], (scr::Cell{'a', 0x2A}));
    EXPECT_EQ(saved[17], (scr::Cell{'r', 0x2A}));
    scr::window(1, 1, 80, 25);
    scr::set_attr(0x07);
    scr::clear_window();
    scr::restore_rect(5, 5, 10, 7, saved.data());
    EXPECT_EQ(row(5, 4, 11), " abcdef ");
    EXPECT_EQ(row(7, 4, 11), " mnopqr ");
    EXPECT_EQ(scr::cell_at(7, 6).attr, 0x2A);
    EXPECT_EQ(scr::cell_at(11, 6).attr, 0x07);
    // Restoring somewhere else moves the block.
    scr::restore_rect(70, 20, 75, 22, saved.data());
    EXPECT_EQ(row(22, 70, 75), "mnopqr");
    // A one-cell restore writes exactly that cell.
    scr::Cell corner{0xBC, 0x1F};
    scr::restore_rect(80, 25, 80, 25, &corner);
    EXPECT_EQ(scr::cell_at(80, 25), corner);
    EXPECT_EQ(scr::cell_at(79, 25), (scr::Cell{' ', 0x07}));
    // Impossible rectangles neither read nor write.
    scr::Cell probe{'?', 0x99};
    scr::save_rect(0, 1, 1, 1, &probe);
    scr::save_rect(5, 5, 4, 5, &probe);
    EXPECT_EQ(probe, (scr::Cell{'?', 0x99}));
    scr::restore_rect(80, 25, 81, 25, &probe);
    scr::restore_rect(1, 26, 1, 26, &probe);
    EXPECT_EQ(scr::cell_at(80, 25), corner);
}

TEST_F(ScreenModel, TextInfoRoundTrip) {
    scr::window(10, 21, 70, 23);
    scr::set_attr(0xF0);
    // The cursor at window (7,2) in the window at (10,21) is screen cell (16,22), which the write
    // of "Z" below confirms.
    scr::goto_xy(7, 2);
    scr::TextInfo ti = scr::text_info();
    EXPECT_EQ(ti.left, 10);
    EXPECT_EQ(ti.top, 21);
    EXPECT_EQ(ti.right, 70);
    EXPECT_EQ(ti.bottom, 23);
    EXPECT_EQ(ti.attr, 0xF0);
    EXPECT_EQ(ti.cur_x, 7);
    EXPECT_EQ(ti.cur_y, 2);
    scr::window(1, 1, 80, 25);
    scr::set_attr(0x07);
    scr::restore_text_info(ti);
    EXPECT_EQ(scr::where_x(), 7);
    EXPECT_EQ(scr::where_y(), 2);
    EXPECT_EQ(scr::attr(), 0xF0);
    scr::put_text("Z");
    EXPECT_EQ(scr::cell_at(16, 22).ch, 'Z');
    // A damaged record does not move the window.
    scr::TextInfo bad = ti;
    bad.right = 99;
    scr::restore_text_info(bad);
    EXPECT_EQ(scr::text_info().right, 70);
}

TEST_F(ScreenModel, CursorShapeAndVideoModeDefaults) {
    // Mode 3 starts with cursor shape 0x0607. Resetting to mode 7 replaces any shape that was set
    // with 0x0B0C.
    EXPECT_EQ(scr::cursor_shape(), 0x0607);
    scr::set_cursor_shape(0x2000);
    EXPECT_EQ(scr::cursor_shape(), 0x2000);
    scr::detail::reset_model(7);
    EXPECT_EQ(scr::cursor_shape(), 0x0B0C);
}

} // namespace
