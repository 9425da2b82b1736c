/*
 * Builds and runs the engines' full-screen text console: init_screen draws the frame, the upper
 * and lower windows and the title, and hooks the mouse. The mouse handler turns clicks into key
 * codes by searching button_bar, and get_key merges those codes with keyboard and headless input.
 * Buttons written by write_button both draw their label and link a hot area, so the screen and the
 * click list stay in step. Message Centers stack their saved screen rectangles and pushed button
 * lists, and fatal_exit restores the saved screen and cursor before printing and leaving.
 */
#include "engines/common/console.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/screen.h"

area_list button_bar{};
int lower_top = 21;
int lower_bottom = 23;
int16_t lines_to_show = 14;
int list_long_page = 0;
// Starts equal to default_colors; read_colors reloads it from that table on every call before
// applying "/C:" values or the mono table.
uint8_t color_slots[8] = {0x1F, 0x1F, 0xF0, 0xF0, 0x9F, 0x1B, 0xCF, 0x70};
int mono_flag = 0;
int quiet_exit = 0;
int mouse_present = 0;
int mouse_col = 0, mouse_row = 0;
// Fifty characters, so a bar of n characters stands for n * 2 percent.
const char progress_bar_text[] = ".......20|.......40|.......60|.......80|......100|";

namespace {

constexpr uint8_t default_colors[8] = {0x1F, 0x1F, 0xF0, 0xF0, 0x9F, 0x1B, 0xCF, 0x70};
// Replaces all eight slots after any "/C:" values are read, so on a mono mode the command line
// colours have no effect.
constexpr uint8_t mono_colors[8] = {0x07, 0x0F, 0x07, 0x07, 0x70, 0x0F, 0xF0, 0x70};

// Written by the mouse handler, read and cleared by get_key.
volatile uint16_t pending_mouse_key = 0;
// A key read in the same blocking read that delivered a click: the click
// comes first, the key with the next call. Dropped when a wait begins.
int stashed_key = 0;

// Set only once the whole screen is saved, so a fatal_exit before init_screen restores nothing.
bool screen_saved = false;
std::array<scr::Cell, scr::COLS * scr::ROWS> saved_screen{};
scr::TextInfo saved_text{};
// Tells fatal_exit whether read_colors has already set quiet_exit from the command tail.
bool quiet_known = false;

// The first shape is kept, so repeated hide_cursor calls never overwrite it with the hidden shape.
bool cursor_saved = false;
uint16_t saved_cursor_shape = 0;

scr::TextInfo lower_saved{};

// A Message Center may be opened from inside a wait that another one is
// showing (an Esc inside the disk prompt asks for confirmation), so their
// saved states form a stack instead of one slot.
struct center_frame {
    // Fifty-one by eight cells: the rectangle from column 15 to 65 and row 9 to 16 that a center
    // covers.
    std::array<scr::Cell, 51 * 8> rect{};
    scr::TextInfo text{};
    // push_areas overwrites button_bar.saved, so the list an outer center had moved aside is kept
    // here and put back on close.
    hot_area* outer_saved = nullptr;
};
std::vector<center_frame> centers;

// Screen lines are short: one pass into `buf` on the caller's stack, a
// second into `spill` only for a text that does not fit. The view lives as
// long as both do.
using LineBuf = std::array<char, 256>;
// Returns a view of length n without the terminator; an empty view for a null format or a
// vsnprintf result of zero or less.
std::string_view vformat_into(LineBuf& buf, std::string& spill, const char* format, va_list ap) {
    if (!format)
        return {};
    va_list ap2;
    // The first vsnprintf consumes its list, and the second pass below still needs the untouched
    // ap.
    va_copy(ap2, ap);
    int n = std::vsnprintf(buf.data(), buf.size(), format, ap2);
    va_end(ap2);
    if (n <= 0)
        return {};
    if (static_cast<size_t>(n) < buf.size())
        return std::string_view(buf.data(), static_cast<size_t>(n));
    // A 300-character text gives n = 300: spill gets 301 bytes for the terminator and is cut back
    // to 300.
    spill.assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(spill.data(), spill.size(), format, ap);
    spill.resize(static_cast<size_t>(n));
    return spill;
}

std::string vformat(const char* format, va_list ap) {
    LineBuf buf;
    std::string spill;
    const std::string_view s = vformat_into(buf, spill, format, ap);
    // A view into spill lets the string be moved out; a view into buf must be copied, since buf
    // dies at return.
    return s.data() == spill.data() ? std::move(spill) : std::string(s);
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int upper_key(int k) {
    return (k >= 'a' && k <= 'z') ? k - 'a' + 'A' : k;
}

void read_colors() {
    // Without a booted machine the tail is empty, so defaults apply and quiet_exit becomes 0.
    const std::string& tail = dos::booted() ? dos::command_tail() : std::string();
    size_t at = tail.find("/C:");
    std::memcpy(color_slots, default_colors, sizeof color_slots);
    quiet_exit = at != std::string::npos;
    quiet_known = true;
    if (quiet_exit) {
        // Eight decimal numbers, each after the next ':'; slots without a
        // number keep their default.
        size_t p = at;
        // The first find lands on the colon of "/C:" itself, so "/C:31:27" sets slots 0 and 1 to
        // 31 and 27; atoi stops at the next ':'.
        for (int i = 0; i < 8; ++i) {
            p = tail.find(':', p);
            if (p == std::string::npos)
                break;
            ++p;
            color_slots[i] = static_cast<uint8_t>(std::atoi(tail.c_str() + p));
        }
    }
    scr::set_bright_background(true);
    if (mono_flag)
        std::memcpy(color_slots, mono_colors, sizeof color_slots);
}

// Whether the mouse pointer lies in the current window.
bool pointer_in_window() {
    if (!mouse_present)
        return false;
    // Compares the last mouse cell with the current window's edges, inclusive, all in 1-based
    // screen cells.
    scr::TextInfo ti = scr::text_info();
    return mouse_col >= ti.left && mouse_col <= ti.right && mouse_row >= ti.top &&
           mouse_row <= ti.bottom;
}

void pointer_hide() {
    if (mouse_present)
        scr::mouse_hide();
}

void pointer_show() {
    if (mouse_present)
        scr::mouse_show();
}

void write_raw(std::string_view text) {
    scr::put_text(text);
}

// Converts pixels to cells, 8 per cell: x = 88 gives column 12. Bit 02h takes the first matching
// area, which is the newest linked, or 0 when none matches; bit 08h then overrides that result
// with Esc.
void mouse_event(uint16_t mask, int x, int y) {
    mouse_col = x / 8 + 1;
    mouse_row = y / 8 + 1;
    if (mask & 0x02) {
        pending_mouse_key = 0;
        for (hot_area* a = button_bar.current; a; a = a->next) {
            if (a->x1 <= x && x <= a->x2 && a->y1 <= y && y <= a->y2) {
                pending_mouse_key = a->key;
                break;
            }
        }
    }
    if (mask & 0x08)
        pending_mouse_key = KEY_ESC;
}

void start_mouse() {
    // State is cleared first, so a failed reset leaves mouse_present 0 and nothing pending.
    mouse_present = 0;
    pending_mouse_key = 0;
    stashed_key = 0;
    if (!scr::mouse_reset())
        return;
    // The mask 0Ah is exactly the two bits mouse_event tests.
    scr::mouse_set_handler(0x0A, mouse_event);
    scr::mouse_show();
    scr::mouse_hide();
    mouse_present = 1;
}

// Links a filled node at the head, so a click never sees a half-made one.
void link_area(area_list* bar, uint16_t key, int x1, int x2, int y1, int y2) {
    void* mem = dos::far_alloc(sizeof(hot_area));
    // Without a node the area simply never matches a click.
    if (!mem)
        return;   // the button still answers to its key
    auto* a = static_cast<hot_area*>(mem);
    a->key = key;
    a->x1 = static_cast<int16_t>(x1);
    a->x2 = static_cast<int16_t>(x2);
    a->y1 = static_cast<int16_t>(y1);
    a->y2 = static_cast<int16_t>(y2);
    a->next = bar->current;
    bar->current = a;
}

void free_list(hot_area* a) {
    while (a) {
        hot_area* next = a->next;
        dos::far_free(a);
        a = next;
    }
}

// Writes a button label at the cursor; `key` 0 takes the letter after '~'.
void write_button(area_list* bar, const char* prefix, const char* label, uint16_t key,
                  bool need_tilde) {
    if (prefix && *prefix) {
        set_color(color_slots[TEXT_COLOR]);
        write_raw(prefix);
    }
    if (!label)
        return;
    const char* tilde = std::strchr(label, '~');
    // For add_button a label without '~' is dropped entirely, with no text and no area;
    // add_key_button writes it under its explicit key.
    if (!tilde && need_tilde)
        return;
    // Position comes from the window origin plus the cursor: left 10 and cur_x 3 give column 12,
    // x1 = 88; "   E~xit   " has 10 visible characters, so x2 = 160; row 21 gives y1 = y2 = 160,
    // one cell high.
    scr::TextInfo ti = scr::text_info();
    int col = ti.left + ti.cur_x - 1;
    int row = ti.top + ti.cur_y - 1;
    size_t visible = std::strlen(label) - (tilde ? 1 : 0);
    // An explicit nonzero key wins over the letter after the tilde.
    if (tilde && key == 0)
        key = static_cast<uint8_t>(upper(tilde[1]));
    int x1 = (col - 1) * 8;
    int x2 = x1 + (static_cast<int>(visible) - 1) * 8;
    link_area(bar, key, x1, x2, (row - 1) * 8, (row - 1) * 8);
    uint8_t button = color_slots[BUTTON_COLOR];
    set_color(button);
    if (!tilde) {
        write_raw(label);
    } else {
        write_raw(std::string_view(label, static_cast<size_t>(tilde - label)));
        // A '~' at the very end writes only the text before it.
        if (tilde[1]) {
            // The hot letter keeps the button background and takes the foreground nibble of the
            // HOTKEY slot.
            set_color(static_cast<uint8_t>((button & 0xF0) | (color_slots[HOTKEY_COLOR] & 0x0F)));
            write_raw(std::string_view(tilde + 1, 1));
            set_color(button);
            write_raw(tilde + 2);
        }
    }
    set_color(color_slots[TEXT_COLOR]);
}

void draw_title(const char* title) {
    std::string t = title ? title : "";
    t.resize(scr::COLS, ' ');   // the title line is always 80 cells
    scr::goto_xy(1, 1);
    write_raw(t);
}

} // namespace

void set_color(uint8_t attr) {
    // Monochrome Hercules cards show F0h as underline.
    if (mono_flag && attr == 0xF0 && scr::video_mode() == 7)
        attr = 0x01;
    scr::set_attr(attr);
}

void hide_cursor() {
    if (!cursor_saved) {
        saved_cursor_shape = scr::cursor_shape();
        cursor_saved = true;
    }
    // restore_cursor does nothing if hide_cursor never ran, because only then is a shape saved.
    scr::set_cursor_shape(0x2000);
}

void restore_cursor() {
    if (cursor_saved)
        scr::set_cursor_shape(saved_cursor_shape);
}

void beep() {
    scr::beep(500, 300);
}

void init_screen(const char* title) {
    scr::open();
    // The whole screen and text state are saved before anything is drawn; fatal_exit puts both
    // back.
    scr::save_rect(1, 1, scr::COLS, scr::ROWS, saved_screen.data());
    saved_text = scr::text_info();
    screen_saved = true;
    int mode = scr::video_mode();
    // mono_flag must be known before read_colors, which applies the mono table from it.
    mono_flag = (mode == 0 || mode == 2 || mode == 7) ? 1 : 0;
    hide_cursor();
    read_colors();

    scr::window(1, 1, scr::COLS, scr::ROWS);
    set_color(color_slots[TEXT_COLOR]);
    scr::clear_window();
    bool scroll = scr::autoscroll();
    scr::set_autoscroll(false);
    set_color(color_slots[TITLE_COLOR]);
    draw_title(title);

    set_color(color_slots[FRAME_COLOR]);
    // Side bars in columns 1 and 80 for rows 2 to 24; row 25 holds the bottom edge.
    for (int y = 2; y <= 24; ++y) {
        scr::goto_xy(1, y);
        write_raw("\xBA");
        scr::goto_xy(scr::COLS, y);
        write_raw("\xBA");
    }
    scr::goto_xy(1, scr::ROWS);
    write_raw("\xC8" + std::string(78, '\xCD'));
    // The last cell goes straight into video memory so the screen never
    // scrolls.
    scr::Cell corner{0xBC, color_slots[FRAME_COLOR]};
    scr::restore_rect(scr::COLS, scr::ROWS, scr::COLS, scr::ROWS, &corner);
    scr::set_autoscroll(scroll);

    set_color(color_slots[WINDOW_COLOR]);
    // The upper box leaves interior 10,4 to 70,17; the lower one spans rows lower_top - 1 to
    // lower_bottom + 1, 20 to 24 with the defaults. draw_box leaves the lower interior selected
    // for the clear, then the upper window is chosen for later text.
    draw_box(9, 3, 71, 18);
    draw_box(9, lower_top - 1, 71, lower_bottom + 1);
    scr::clear_window();
    scr::window(10, 4, 70, 17);
    scr::clear_window();
    // The mouse starts only once the screen is drawn.
    start_mouse();
    scr::refresh();
}

void fatal_exit(int code, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string msg = vformat(format, ap);
    va_end(ap);
    // Before read_colors has run, the "/C:" test is made here directly on the command tail.
    if (!quiet_known && dos::booted())
        quiet_exit = dos::command_tail().find("/C:") != std::string::npos;
    if (mouse_present)
        scr::mouse_reset();
    if (screen_saved) {
        scr::restore_rect(1, 1, scr::COLS, scr::ROWS, saved_screen.data());
        scr::restore_text_info(saved_text);
    }
    restore_cursor();
    // Give the terminal back before printing on it.
    scr::close();
    // An empty message prints nothing even when not quiet.
    if (!quiet_exit && !msg.empty()) {
        // Diagnostics go to stderr: stdout carries a headless run's log.
        std::fprintf(stderr, "\n %s\n", msg.c_str());
        std::fflush(stderr);
    }
    // A booted machine ends through the platform; otherwise the process exits.
    if (dos::booted())
        dos::exit(code);
    std::exit(code);
}

int show_text(const char* format, ...) {
    // Formatted on the stack: this runs several times per file a backup
    // reads.
    LineBuf buf;
    std::string spill;
    va_list ap;
    va_start(ap, format);
    const std::string_view s = vformat_into(buf, spill, format, ap);
    va_end(ap);
    // The pointer is hidden only while it lies in the window being written to.
    bool hide = pointer_in_window();
    if (hide)
        scr::mouse_hide();
    write_raw(s);
    if (hide)
        scr::mouse_show();
    scr::refresh();
    return static_cast<int>(s.size());
}

void open_lower_window(int clear) {
    pointer_hide();
    // One slot only: a second open without a close loses the first saved window.
    lower_saved = scr::text_info();
    scr::window(10, lower_top, 70, lower_bottom);
    // Only the value 1 clears; any other value keeps the window contents.
    if (clear == 1)
        scr::clear_window();
    pointer_show();
}

void close_lower_window() {
    pointer_hide();
    scr::restore_text_info(lower_saved);
    pointer_show();
}

void draw_box(int left, int top, int right, int bottom) {
    pointer_hide();
    bool scroll = scr::autoscroll();
    scr::set_autoscroll(false);
    scr::window(1, 1, scr::COLS, scr::ROWS);
    // Inner width, clamped at 0 for boxes narrower than three cells.
    int inner = right - left - 1;
    std::string h(static_cast<size_t>(inner > 0 ? inner : 0), '\xC4');
    scr::goto_xy(left, top);
    write_raw("\xDA" + h + "\xBF");
    for (int y = top + 1; y < bottom; ++y) {
        scr::goto_xy(left, y);
        write_raw("\xB3");
        scr::goto_xy(right, y);
        write_raw("\xB3");
    }
    scr::goto_xy(left, bottom);
    write_raw("\xC0" + h + "\xD9");
    scr::set_autoscroll(scroll);
    // Leaves the window set to the box interior, which callers then clear or write to.
    scr::window(left + 1, top + 1, right - 1, bottom - 1);
    pointer_show();
}

void open_message_center() {
    pointer_hide();
    center_frame f;
    scr::save_rect(15, 9, 65, 16, f.rect.data());
    f.text = scr::text_info();
    // Stored before push_areas overwrites button_bar.saved.
    f.outer_saved = button_bar.saved;
    centers.push_back(f);
    push_areas(&button_bar);
    set_color(color_slots[WINDOW_COLOR]);
    draw_box(15, 9, 65, 16);
    scr::clear_window();
    bool scroll = scr::autoscroll();
    scr::set_autoscroll(false);
    // The title colour is fixed rather than taken from a slot.
    set_color(mono_flag ? 0x0F : 0x4E);
    scr::goto_xy(1, 1);
    write_raw("                   Message Center                ");
    scr::set_autoscroll(scroll);
    set_color(color_slots[WINDOW_COLOR]);
    // Text window below the title row: 49 columns and 5 rows.
    scr::window(16, 11, 64, 15);
    pointer_show();
    beep();
}

void close_message_center() {
    if (centers.empty())
        return;
    pointer_hide();
    // Frees this center's buttons, restores the list pushed at open, then gives back the outer
    // saved list so an enclosing center can still pop it.
    clear_areas(&button_bar);
    pop_areas(&button_bar);
    center_frame& f = centers.back();
    button_bar.saved = f.outer_saved;
    scr::restore_rect(15, 9, 65, 16, f.rect.data());
    scr::restore_text_info(f.text);
    centers.pop_back();
    pointer_show();
    scr::refresh();
}

int message_prompt(const char* button1, const char* button2, const char* button3,
                   const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string msg = vformat(format, ap);
    va_end(ap);

    open_message_center();
    const char* buttons[3] = {button1, button2, button3};
    std::string keys;
    bool first = true;
    for (const char* b : buttons) {
        if (!b || !*b)
            continue;
        // Buttons go on the first row of the text window, the first after one blank and later ones
        // after two.
        add_button(&button_bar, first ? " " : "  ", b);
        first = false;
        // Collects the upper-case hot letters: " ~Abort " and " ~Retry " give "AR".
        if (const char* t = std::strchr(b, '~'); t && t[1])
            keys += upper(t[1]);
    }
    write_raw("\r\n");
    // Lines of at most 49 characters, broken at the last blank within the
    // first 48; a word with no blank there is broken at 48 characters.
    std::string_view rest = msg;
    // A 60-character message with its last blank before 48 at index 40 prints 40 characters, then
    // the remaining 19.
    while (rest.size() > 49) {
        size_t cut = rest.substr(0, 48).rfind(' ');
        if (cut == std::string_view::npos) {
            show_text(" %s\r\n", std::string(rest.substr(0, 48)).c_str());
            rest.remove_prefix(48);
        } else {
            show_text(" %s\r\n", std::string(rest.substr(0, cut)).c_str());
            rest.remove_prefix(cut + 1);
        }
    }
    show_text(" %s", std::string(rest).c_str());

    // Enter answers only a prompt whose second and third buttons are absent.
    bool enter_ok = (!button2 || !*button2) && (!button3 || !*button3);
    int key = 0;
    // A key stashed in an earlier wait is not taken as this prompt's answer.
    stashed_key = 0;
    {
        scr::WaitScope wait(scr::WaitKind::prompt, keys);
        for (;;) {
            int k = get_key(0);
            // Codes of 256 and up are left as they are and never match a hot letter.
            if (k < 256)
                k = upper_key(k);
            if (k > 0 && k < 256 && keys.find(static_cast<char>(k)) != std::string::npos) {
                key = k;
                break;
            }
            if (enter_ok && k == KEY_ENTER) {
                key = KEY_ENTER;
                break;
            }
        }
    }
    close_message_center();
    return key;
}

int confirm_exit() {
    int k = message_prompt("Cancel ~Request", "     E~xit     ", "",
                           "Exit requested. Select EXIT to end the program. Select CANCEL "
                           "REQUEST to continue running this program.");
    // 'X' is the hot letter of "E~xit".
    return k == 'X' ? 1 : 0;
}

void wait_any_key(int esc_confirms) {
    clear_areas(&button_bar);
    // One area over the whole screen, so any click mouse_event resolves returns KEY_CLICK.
    add_area(&button_bar, KEY_CLICK, 1, 1, scr::COLS, scr::ROWS);
    int k = 0;
    stashed_key = 0;
    {
        scr::WaitScope wait(scr::WaitKind::any_key);
        do {
            k = get_key(0);
        } while ((k & 0xFF) == 0);
    }
    clear_areas(&button_bar);
    if (k == KEY_ESC && esc_confirms == 1 && confirm_exit() == 1)
        fatal_exit(16, "User requested exit");
}

// Alt with a letter: BIOS scan codes 10h-32h.
static int alt_key(uint8_t scan) {
    static const char row_q[] = "QWERTYUIOP";   // 10h-19h
    static const char row_a[] = "ASDF";         // 1Eh-21h
    static const char row_j[] = "JKL";          // 24h-26h
    static const char row_z[] = "ZXCVBNM";      // 2Ch-32h
    // Scan 2Dh gives row_z[1], 'X', so Alt-X answers like X; scans outside the rows give 0.
    if (scan >= 0x10 && scan <= 0x19)
        return row_q[scan - 0x10];
    if (scan >= 0x1E && scan <= 0x21)
        return row_a[scan - 0x1E];
    if (scan == 0x22)
        return KEY_ALT_F1;   // Alt-G
    if (scan == 0x23)
        return KEY_F1;       // Alt-H: help
    if (scan >= 0x24 && scan <= 0x26)
        return row_j[scan - 0x24];
    if (scan >= 0x2C && scan <= 0x32)
        return row_z[scan - 0x2C];
    return 0;
}

static int map_bios_key(uint16_t w) {
    uint8_t ch = static_cast<uint8_t>(w & 0xFF);
    uint8_t scan = static_cast<uint8_t>(w >> 8);
    if (ch != 0)
        return ch;
    // A zero character with scan above 33h gives scan * 256: 51h becomes 5100h, KEY_PGDN.
    if (scan > 0x33)
        return scan * 256;
    return alt_key(scan);
}

int get_key(int poll) {
    // A stashed key is returned before any new input is looked at.
    if (stashed_key != 0) {
        int k = stashed_key;
        stashed_key = 0;
        return k;
    }
    for (;;) {
        if (mouse_present)
            scr::mouse_show();
        if (mouse_present && pending_mouse_key != 0) {
            int k = pending_mouse_key;
            pending_mouse_key = 0;
            return k;
        }
        if (scr::key_available()) {
            int k = map_bios_key(scr::read_key());
            // A key that maps to 0 is dropped unless the caller polls.
            if (k != 0 || poll)
                return k;
            continue;
        }
        // A click may have arrived while the keyboard was looked at.
        if (mouse_present && pending_mouse_key != 0)
            continue;
        if (poll)
            return 0;
        // Headless input blocks; when a click arrived with the key, the click is returned and the
        // key stashed for the next call.
        if (scr::is_headless()) {
            int k = map_bios_key(scr::read_key());
            if (mouse_present && pending_mouse_key != 0) {
                stashed_key = k;
                k = pending_mouse_key;
                pending_mouse_key = 0;
            }
            if (k != 0)
                return k;
        } else {
            // Interactive runs refresh and sleep 10 ms before looking again.
            scr::refresh();
            ::usleep(10000);
        }
    }
}

void add_button(area_list* bar, const char* prefix, const char* label) {
    write_button(bar, prefix, label, 0, true);
}

void add_key_button(area_list* bar, const char* prefix, const char* label, uint16_t key) {
    write_button(bar, prefix, label, key, false);
}

void add_area(area_list* bar, uint16_t key, int left, int top, int right, int bottom) {
    // Cells become pixels: add_area(1, 1, 80, 25) covers x 0 to 632 and y 0 to 192.
    link_area(bar, key, (left - 1) * 8, (right - 1) * 8, (top - 1) * 8, (bottom - 1) * 8);
}

void clear_areas(area_list* bar) {
    hot_area* list = bar->current;
    bar->current = nullptr;   // unlink first: a click may come at any time
    free_list(list);
}

void push_areas(area_list* bar) {
    bar->saved = bar->current;
    bar->current = nullptr;
}

void pop_areas(area_list* bar) {
    // The current list is freed before the saved one is restored.
    clear_areas(bar);
    bar->current = bar->saved;
    bar->saved = nullptr;
}

void show_progress(uint32_t done, uint32_t total) {
    scr::window(12, 21, 70, 23);
    // 64-bit product: a 32-bit one wraps above 4 MB.
    uint32_t permille = total ? static_cast<uint32_t>(uint64_t{done} * 1000 / total) : 0;
    // One bar character per 20 permille, that is per 2 percent.
    uint32_t n = permille / 20;
    // done 3 of total 8 gives permille 375, printed " 37.5", a bar of 18 characters and 5 left.
    show_text("%3.1d.%1.1d\r\n", static_cast<int>(permille / 10), static_cast<int>(permille % 10));
    if (done == 0 || total == 0)
        return;
    if (n > 50)
        n = 50;   // more done than the total must not run past the bar
    uint8_t w = color_slots[WINDOW_COLOR];
    // Swaps the window colour's nibbles, so the bar shows in reverse colours.
    set_color(static_cast<uint8_t>((w << 4) | (w >> 4)));
    write_raw(std::string_view(progress_bar_text, n));
    set_color(w);
    show_text("\r\n%6ld", static_cast<long>(static_cast<int32_t>(total - done)));
}

void show_paused_buttons() {
    open_lower_window(1);
    clear_areas(&button_bar);
    add_button(&button_bar, " ", "   E~xit   ");
    add_button(&button_bar, "  ", "~Continuous");
    add_key_button(&button_bar, "  ", "   PgUp   ", KEY_PGUP);
    add_key_button(&button_bar, "  ", "   PgDn   ", KEY_PGDN);
    close_lower_window();
    scr::refresh();
}

void show_running_buttons() {
    open_lower_window(1);
    clear_areas(&button_bar);
    add_button(&button_bar, " ", "   E~xit   ");
    add_button(&button_bar, "  ", "   ~Stop   ");
    close_lower_window();
    scr::refresh();
}

int poll_list_keys() {
    // Keeps the last raw key read, returned once no key is waiting.
    int last = 0;
    for (;;) {
        int k;
        // Zero means paused: the read blocks until a key comes.
        if (lines_to_show == 0) {
            // Paused: the user is waited for. C is the prompt's one answer
            // of its own, so a headless listing whose scripted keys have
            // run out goes on to its end.
            scr::WaitScope wait(scr::WaitKind::prompt, "C");
            k = get_key(0);
        } else {
            k = get_key(1);
        }
        if (k == 0)
            return last;
        last = k;
        if (k < 256)
            k = upper_key(k);
        // PgUp and PgDn move a page of 13 lines, or 14 with list_long_page set.
        int16_t page = list_long_page ? 14 : 13;
        switch (k) {
        case KEY_ESC:
            if (confirm_exit() == 1)
                fatal_exit(16, "User requested exit");
            break;
        // X leaves at once, while Esc first asks for confirmation.
        case 'X':
            fatal_exit(16, "User requested exit");
        case 'C':
            // 7FFFh marks continuous listing.
            lines_to_show = 0x7FFF;
            show_running_buttons();
            break;
        case 'S':
            lines_to_show = 0;
            show_paused_buttons();
            break;
        case KEY_PGDN:
            lines_to_show = page;
            show_running_buttons();
            break;
        case KEY_PGUP:
            // A negative count asks the listing to move back by a page.
            lines_to_show = static_cast<int16_t>(-page);
            show_running_buttons();
            break;
        default:
            break;
        }
    }
}
