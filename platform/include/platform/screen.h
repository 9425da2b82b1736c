// The PC text screen, keyboard, mouse and speaker.
//
// An 80x25 grid of cells (a code page 437 character and an attribute byte),
// written through text windows as the C run time's console functions do,
// and shown either in the user's terminal (ncursesw) or headless, where keys
// come from a script (KSX_KEYS) and screens go to a dump file
// (KSX_SCREEN_DUMP). Coordinates are 1-based and inclusive, as on the PC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace scr {

inline constexpr int COLS = 80;
inline constexpr int ROWS = 25;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// Starts the backend (idempotent): headless when standard output is not a
// terminal or KSX_CONSOLE=headless, else the terminal. The user's terminal
// is restored by close(), which also runs on every exit path of dos::exit.
// A program that prints a last message at exit restores its saved screen,
// calls close() and then prints, so the message lands on the user's
// terminal and not on the program's screen. Headless, close() appends the
// exit frame: the screen as it was before the last whole-screen restore
// when nothing was drawn after that restore, else the screen as it is.
void open();
void close();
bool is_open();
bool is_headless();

// Video: mode 3 (colour 80x25) or 7 (monochrome), from KSX_VIDEO=mono|color.
int video_mode();
void set_bright_background(bool on);
uint16_t cursor_shape();            // BIOS cursor shape word (2000h hidden)
void set_cursor_shape(uint16_t shape);

// Text windows.
void window(int left, int top, int right, int bottom);
void clear_window();                 // fills with blanks in the current attribute, homes the cursor
void goto_xy(int x, int y);          // relative to the window
int where_x();
int where_y();
void set_attr(uint8_t attr);
uint8_t attr();
void set_autoscroll(bool on);        // off: writing the window's last cell does not scroll
bool autoscroll();
// Writes CP437 text at the cursor with wrapping inside the window.
// '\r' returns to the window's first column, '\n' moves down (scrolling the
// window when autoscroll is on), '\a' beeps, '\b' moves back one cell.
void put_text(std::string_view text);

struct TextInfo {
    int left, top, right, bottom;
    uint8_t attr;
    int cur_x, cur_y;                 // relative to the window
};
TextInfo text_info();
void restore_text_info(const TextInfo& ti);

// Rectangles (absolute coordinates), row by row.
void save_rect(int left, int top, int right, int bottom, Cell* out);
void restore_rect(int left, int top, int right, int bottom, const Cell* in);
Cell cell_at(int x, int y);
// Shows pending changes (the terminal backend draws; headless does nothing).
void refresh();

// Keyboard as BIOS interrupt 16h reports it: scan code in the high byte,
// character in the low byte.
bool key_available();                // function 01h
uint16_t read_key();                 // function 00h: waits

// Mouse as the DOS mouse driver reports it, positions in mouse pixels
// ((column - 1) * 8, (row - 1) * 8). Event mask bits: 02h left press,
// 08h right press.
bool mouse_reset();                  // true when a mouse is present
void mouse_show();
void mouse_hide();
using MouseHandler = std::function<void(uint16_t mask, int x, int y)>;
void mouse_set_handler(uint16_t mask, MouseHandler handler);

void beep(int hz, int ms);

// What the program waits for. A prompt names its buttons' hot keys (for
// example "RX"); loops that wait for the user (paused listing, waits for a
// disk, retry loops) are `loop`. Headless, scripted keys go only to
// blocking reads and to polls inside a wait; when the script runs out a
// prompt takes X, else A, else its only button; anything else gets Esc.
// Open the scope after the screen is drawn and only around the reads that
// wait: headless, a frame is dumped at the first key look inside it, and a
// `loop` scope answers every look with Esc once the script is used up.
// On a terminal, looks inside a scope block briefly so polling loops idle.
enum class WaitKind { none, prompt, any_key, loop };
class WaitScope {
public:
    WaitScope(WaitKind kind, std::string_view hot_keys = {});
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
private:
    WaitKind saved_kind_;
    std::string saved_keys_;
};

// Headless: a line the log ends with (a run's summary for scripts),
// written at close() after everything else. Ignored on a terminal.
void set_closing_line(std::string line);
// Headless: a line for the log only, after the window text written so far
// (the screen does not show it). Ignored on a terminal.
void log_only(const std::string& utf8_line);

// Appends the screen to the dump file as one frame (headless only; a no-op
// without KSX_SCREEN_DUMP).
void dump_frame();

// CP437 byte to UTF-8 text.
std::string cp437_to_utf8(uint8_t ch);
std::string cp437_to_utf8(std::string_view text);

} // namespace scr
