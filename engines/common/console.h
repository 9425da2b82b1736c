// Text console of the engines: the fixed engine screen (title line, frames,
// upper and lower windows), the Message Center, hot-key buttons with mouse
// hot areas, the key reader, list paging, the progress display and the
// program's single way out, fatal_exit.
#pragma once

#include <cstdint>

// Key codes: characters as themselves, extended keys as scan code * 256,
// Alt-letter as the upper-case letter.
inline constexpr uint16_t KEY_ENTER = 13;
inline constexpr uint16_t KEY_ESC = 27;
inline constexpr uint16_t KEY_CLICK = 29;   // any click during wait_any_key
inline constexpr uint16_t KEY_F1 = 0x3B00;
inline constexpr uint16_t KEY_PGUP = 0x4900;
inline constexpr uint16_t KEY_PGDN = 0x5100;
inline constexpr uint16_t KEY_ALT_F1 = 0x6800;

// Colour slots (index into color_slots).
enum color_slot : int {
    FRAME_COLOR = 0,
    TITLE_COLOR = 1,
    TEXT_COLOR = 2,
    WINDOW_COLOR = 3,
    BUTTON_COLOR = 4,
    HOTKEY_COLOR = 5,
    SPARE1_COLOR = 6,
    SPARE2_COLOR = 7,
};

// One mouse hot area, in mouse pixels ((cell - 1) * 8). New nodes go to the
// head of the list.
struct hot_area {
    uint16_t key;
    int16_t x1, x2, y1, y2;
    hot_area* next;
};

// The program's button bar: the current hot-area list (searched on a click)
// and the list moved aside while a Message Center is open.
struct area_list {
    hot_area* saved;
    hot_area* current;
};

extern area_list button_bar;

// Lower window rows; the engines set 21 and 23 before init_screen.
extern int lower_top;
extern int lower_bottom;

// Listing pager: lines left on the page; 7FFFh continuous, negative asks
// the listing to move back.
extern int16_t lines_to_show;
// The engine's long-page flag: PgUp/PgDn move 14 lines when set, else 13.
extern int list_long_page;

extern uint8_t color_slots[8];
extern int mono_flag;        // video mode was BW40, BW80 or MONO
extern int quiet_exit;       // started with "/C:": fatal_exit prints nothing
extern int mouse_present;
extern int mouse_col, mouse_row;   // last mouse cell, 1-based

void init_screen(const char* title);   // title: 80 characters

// Exit code of an engine whose machine layer could not start (no usable
// drive map, a broken environment): outside the table of engine results.
inline constexpr int EXIT_NO_MACHINE = 70;

[[noreturn]] void fatal_exit(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

int show_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
void open_lower_window(int clear);
void close_lower_window();
void draw_box(int left, int top, int right, int bottom);
// Sets the text attribute (monochrome Hercules shows F0h as underline).
void set_color(uint8_t attr);

void open_message_center();
void close_message_center();
// Buttons are labels with '~' before the hot key; "" or nullptr = no button.
// Returns the chosen button's upper-case key, or 13 (Enter) for a prompt
// with a single button.
int message_prompt(const char* button1, const char* button2, const char* button3,
                   const char* format, ...) __attribute__((format(printf, 4, 5)));
int confirm_exit();                      // 1 when Exit was chosen
void wait_any_key(int esc_confirms);
int get_key(int poll);                   // poll: look once, 0 when no key

void add_button(area_list* bar, const char* prefix, const char* label);
void add_key_button(area_list* bar, const char* prefix, const char* label, uint16_t key);
void add_area(area_list* bar, uint16_t key, int left, int top, int right, int bottom);
void clear_areas(area_list* bar);
void push_areas(area_list* bar);
void pop_areas(area_list* bar);

void show_progress(uint32_t done, uint32_t total);
int poll_list_keys();
void show_paused_buttons();
void show_running_buttons();

void hide_cursor();
void restore_cursor();
void beep();

// The progress bar text, one character per 2 percent.
extern const char progress_bar_text[];
