/*
 * Draws text into fixed screen regions without disturbing the caller's screen state: each routine
 * saves the current window, cursor and attribute, switches to its region, writes, then restores
 * them. The listing area keeps its own saved state in list_state, so each list_text call continues
 * from where the previous one left the cursor; the first use clears the area and sets that state
 * up.
 */
#include "engines/restore/screen_io.h"

#include "engines/common/console.h"

#include "platform/screen.h"

void write_in_window(int left, int top, int right, int bottom, const std::string& text, bool clear) {
    scr::TextInfo saved = scr::text_info();
    bool scroll = scr::autoscroll();
    scr::window(left, top, right, bottom);
    scr::set_attr(color_slots[TEXT_COLOR]);
    // Scrolling is off for the write and the caller's setting is put back afterwards.
    scr::set_autoscroll(false);
    if (clear)
        scr::clear_window();
    scr::put_text(text);
    scr::set_autoscroll(scroll);
    scr::restore_text_info(saved);
    scr::refresh();
}

void write_at(int col, int row, const std::string& text) { write_in_window(col, row, 80, row, text, false); }

namespace {
scr::TextInfo list_state{10, 5, 70, 17, 0x07, 1, 1};
bool list_state_set = false;
}

void select_list_area(bool clear) {
    scr::TextInfo saved = scr::text_info();
    scr::window(10, 5, 70, 17);
    scr::set_attr(color_slots[TEXT_COLOR]);
    if (clear || !list_state_set) {
        scr::clear_window();
        // Captured right after the clear, so the listing cursor starts at the area's top-left.
        list_state = scr::text_info();
        list_state_set = true;
    }
    scr::restore_text_info(saved);
}

void list_text(const std::string& text) {
    if (!list_state_set)
        select_list_area(true);
    scr::TextInfo saved = scr::text_info();
    scr::restore_text_info(list_state);
    bool scroll = scr::autoscroll();
    scr::set_autoscroll(true);
    scr::put_text(text);
    scr::set_autoscroll(scroll);
    // Saved so the next list_text call resumes at this cursor.
    list_state = scr::text_info();
    scr::restore_text_info(saved);
    scr::refresh();
}
