// The 80x25 cell model and the window writer, shared by both backends.
#include "screen_internal.h"

#include <algorithm>

namespace scr::detail {

namespace {
// The one model every function in this file reads and writes; reset_model replaces it as a whole.
Model g_model;
}

Model& model() { return g_model; }

// Starting from a default Model gives the full-screen window, cursor at 1,1, attribute 07h,
// autoscroll on and version 0. Only the cursor shape depends on the mode: mode 7 gets 0x0B0C,
// every other mode 0x0607.
void reset_model(int video_mode) {
    g_model = Model{};
    g_model.cursor_shape = video_mode == 7 ? 0x0B0C : 0x0607;
}

} // namespace scr::detail

namespace scr {

namespace {

detail::Model& m() { return detail::model(); }

Cell& at(int x, int y) { return m().cells[static_cast<size_t>((y - 1) * COLS + (x - 1))]; }

// Inclusive 1-based rectangle; a single cell (l == r, t == b) is valid.
bool valid_rect(int l, int t, int r, int b) {
    return l >= 1 && t >= 1 && r <= COLS && b <= ROWS && l <= r && t <= b;
}

// Backends compare version with the last one they drew, so every change to cells or cursor must
// end in a call here, or the screen is not redrawn.
void touched() { ++m().version; }

// Scrolls the current window up by one row and blanks its last row.
void scroll_window() {
    auto& s = m();
    // Row by row: a window's row is contiguous in the cell array.
    const int width = s.right - s.left + 1;
    // Copying from the top row down reads each source row before it is overwritten. A one-row
    // window skips the loop and only blanks its row.
    for (int y = s.top; y < s.bottom; ++y)
        std::copy_n(&at(s.left, y + 1), width, &at(s.left, y));
    std::fill_n(&at(s.left, s.bottom), width, Cell{' ', s.attr});
    touched();
}

} // namespace

// Hooks into the backend (defined in screen.cpp).
namespace detail {
void note_text(std::string_view text);
void note_text_start();
void note_position();
void note_cells_changed();
void note_restore_rect(int left, int top, int right, int bottom);
void ring_bell();
} // namespace detail

namespace {
void position_changed() { detail::note_position(); }
} // namespace

// Coordinates are absolute screen cells; the cursor goes to the new window's top-left corner.
void window(int left, int top, int right, int bottom) {
    // As the C run time: an impossible window is ignored.
    if (!valid_rect(left, top, right, bottom))
        return;
    auto& s = m();
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    s.cur_x = 1;
    s.cur_y = 1;
    touched();
    position_changed();
}

void clear_window() {
    auto& s = m();
    for (int y = s.top; y <= s.bottom; ++y)
        for (int x = s.left; x <= s.right; ++x)
            at(x, y) = Cell{' ', s.attr};
    s.cur_x = 1;
    s.cur_y = 1;
    touched();
    detail::note_cells_changed();
    position_changed();
}

// x and y are relative to the window, so the upper limits are its width and height.
void goto_xy(int x, int y) {
    auto& s = m();
    // Positions outside the window are ignored, as the C run time does.
    if (x < 1 || y < 1 || x > s.right - s.left + 1 || y > s.bottom - s.top + 1)
        return;
    s.cur_x = x;
    s.cur_y = y;
    touched();
    position_changed();
}

int where_x() { return m().cur_x; }
int where_y() { return m().cur_y; }
void set_attr(uint8_t a) { m().attr = a; }
uint8_t attr() { return m().attr; }
void set_autoscroll(bool on) { m().autoscroll = on; }
bool autoscroll() { return m().autoscroll; }

// \a, \b, \r and \n only ring or move the cursor; every other byte, 00h included, is stored as a
// cell. \n does not return to column 1, and at the bottom row without autoscroll it leaves the
// cursor where it is.
void put_text(std::string_view text) {
    auto& s = m();
    const int width = s.right - s.left + 1;
    const int height = s.bottom - s.top + 1;
    // The cursor may have been left outside a window that shrank.
    s.cur_x = std::clamp(s.cur_x, 1, width);
    s.cur_y = std::clamp(s.cur_y, 1, height);
    detail::note_text_start();
    // Cells changed only by a write or a scroll, so note_cells_changed is skipped for text that
    // only moves the cursor or rings.
    bool wrote = false;
    for (char raw : text) {
        auto ch = static_cast<uint8_t>(raw);
        switch (ch) {
        case '\a':
            detail::ring_bell();
            break;
        case '\b':
            if (s.cur_x > 1)
                --s.cur_x;
            break;
        case '\r':
            s.cur_x = 1;
            break;
        case '\n':
            if (s.cur_y < height)
                ++s.cur_y;
            else if (s.autoscroll) {
                scroll_window();
                wrote = true;
            }
            break;
        default: {
            // Window-relative cursor to absolute screen cell.
            int ax = s.left + s.cur_x - 1;
            int ay = s.top + s.cur_y - 1;
            at(ax, ay) = Cell{ch, s.attr};
            wrote = true;
            if (s.cur_x < width) {
                ++s.cur_x;
                break;
            }
            // Example: in the full-screen window, a character at (80,25) leaves the cursor at
            // column 1 of row 25 without scrolling.
            s.cur_x = 1;
            if (s.cur_y < height) {
                ++s.cur_y;
            } else if (s.autoscroll && !(ax == COLS && ay == ROWS)) {
                // The screen's last cell never scrolls the screen.
                scroll_window();
            }
            break;
        }
        }
    }
    // Called even when only the cursor moved.
    touched();
    if (wrote)
        detail::note_cells_changed();
    detail::note_text(text);
}

TextInfo text_info() {
    auto& s = m();
    return TextInfo{s.left, s.top, s.right, s.bottom, s.attr, s.cur_x, s.cur_y};
}

// An invalid rectangle discards the whole record, attribute included. The cursor is clamped into
// the restored window.
void restore_text_info(const TextInfo& ti) {
    if (!valid_rect(ti.left, ti.top, ti.right, ti.bottom))
        return;
    auto& s = m();
    s.left = ti.left;
    s.top = ti.top;
    s.right = ti.right;
    s.bottom = ti.bottom;
    s.attr = ti.attr;
    s.cur_x = std::clamp(ti.cur_x, 1, ti.right - ti.left + 1);
    s.cur_y = std::clamp(ti.cur_y, 1, ti.bottom - ti.top + 1);
    touched();
    position_changed();
}

// out must have room for (right-left+1)*(bottom-top+1) cells, which are written row by row.
void save_rect(int left, int top, int right, int bottom, Cell* out) {
    if (!out || !valid_rect(left, top, right, bottom))
        return;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            *out++ = at(x, y);
}

// The backend is told before the cells are overwritten. in is read in the same row-by-row order
// that save_rect writes.
void restore_rect(int left, int top, int right, int bottom, const Cell* in) {
    if (!in || !valid_rect(left, top, right, bottom))
        return;
    detail::note_restore_rect(left, top, right, bottom);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            at(x, y) = *in++;
    touched();
}

// Outside the screen, a default Cell is returned instead of indexing.
Cell cell_at(int x, int y) {
    if (x < 1 || y < 1 || x > COLS || y > ROWS)
        return Cell{};
    return at(x, y);
}

} // namespace scr
