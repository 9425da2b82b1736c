// Private parts of the screen: the cell model shared by both backends, the
// backend interface, the code page and colour tables and the headless key
// script. Tests include this header to check the tables and the policy.
#pragma once

#include "platform/screen.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scr::detail {

// ---------------------------------------------------------------------------
// Code page 437

// Unicode code point of a CP437 byte (00h shows as a blank).
char32_t cp437_codepoint(uint8_t ch);
// The CP437 byte drawn as `cp`, if the code page has it.
std::optional<uint8_t> cp437_from_codepoint(char32_t cp);
void append_utf8(std::string& out, char32_t cp);

// ---------------------------------------------------------------------------
// Colours

// PC colour number (0-7: black, blue, green, cyan, red, magenta, brown,
// light grey) to the curses colour number of the same hue (curses counts
// black, red, green, yellow, blue, magenta, cyan, white).
int pc_to_curses_color(int pc);

// How one attribute byte is shown on a terminal with `colors` colours.
struct TermColor {
    int fg = 7;          // curses colour numbers
    int bg = 0;
    bool bold = false;   // bright foreground shown as bold (8-colour terminals)
    bool blink = false;  // bit 7 as blink (bright backgrounds off)
    bool reverse = false;
    bool underline = false;
};
TermColor map_attr(uint8_t attr, bool bright_background, int colors, bool mono);

// ---------------------------------------------------------------------------
// Keys

// BIOS scan code of an ASCII character as an unshifted/shifted US keyboard
// gives it (0 when there is none).
uint8_t scan_of_char(uint8_t ch);
// Scan code of Alt with a letter or digit (0 when there is none).
uint8_t alt_scan_of(char letter);

// One item of KSX_KEYS.
struct ScriptItem {
    enum class Kind { key, click, rclick, medium, brk };
    Kind kind = Kind::key;
    bool poll = false;      // written poll:NAME: goes to the next poll
    uint16_t key = 0;       // BIOS key word
    int col = 0, row = 0;   // click cell
    int drive = 0, medium = 0;
    std::string name;       // as written, for messages
};
// Parses one key name; returns nullopt and fills `error` when unknown.
std::optional<ScriptItem> parse_key_name(std::string_view name, std::string& error);
// Parses the whole comma-separated list; unknown names are reported in
// `errors` and left out.
std::vector<ScriptItem> parse_key_script(std::string_view text, std::vector<std::string>& errors);

// The key a wait gets when the script has run out.
// `repeat` counts earlier running-out answers within the same wait.
uint16_t running_out_key(WaitKind kind, std::string_view hot_keys, int repeat);

// ---------------------------------------------------------------------------
// Model

struct Model {
    std::array<Cell, COLS * ROWS> cells{};
    int left = 1, top = 1, right = COLS, bottom = ROWS;
    int cur_x = 1, cur_y = 1;       // relative to the window
    uint8_t attr = 0x07;
    bool autoscroll = true;
    bool bright_background = false;
    uint16_t cursor_shape = 0x0607;
    uint64_t version = 0;            // bumped on every change of cells or cursor
};

Model& model();
void reset_model(int video_mode);

// ---------------------------------------------------------------------------
// Backends

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool headless() const = 0;
    // Shows the model (terminal) or does nothing (headless).
    virtual void refresh(const Model& m) = 0;
    // Function 01h: peeks; may deliver mouse events to the handler.
    virtual bool key_available() = 0;
    // Function 00h: waits for a key.
    virtual uint16_t read_key() = 0;
    virtual bool mouse_present() = 0;
    virtual void beep(int hz, int ms) = 0;
    // Text written into a window, for the log (headless only).
    virtual void text_written(std::string_view /*cp437*/) {}
    // Text is about to be written at the model's cursor (headless: where
    // the log line begins on the screen).
    virtual void text_starting(const Model&) {}
    virtual void text_position_changed() {}
    // The program begins a wait (begin) or ends one.
    virtual void wait_changed(bool /*begin*/) {}
    virtual void dump_frame(const Model&) {}
    // Called by close() before the backend is destroyed.
    virtual void shutdown(const Model& m) = 0;
};

std::unique_ptr<Backend> make_headless_backend();
std::unique_ptr<Backend> make_terminal_backend();

// The current wait (kind and the prompt's hot keys).
WaitKind wait_kind();
const std::string& wait_hot_keys();
// Bumped every time a wait scope begins or ends.
uint64_t wait_serial();

// The installed mouse handler, called with mask 02h (left) or 08h (right).
void deliver_mouse(uint16_t event, int x, int y);

// Where medium:D:N goes (dos::insert_medium unless a test replaces it).
using MediumHook = std::function<void(int drive, int n)>;
void set_medium_hook(MediumHook hook);
void insert_medium(int drive, int n);

// Where the headless backend echoes window text (standard error unless a
// test replaces it); gets one line without its line end.
using LineSink = std::function<void(const std::string& utf8_line)>;
void set_line_sink(LineSink sink);
void emit_line(const std::string& utf8_line);

// Frame text as written to the dump: 25 lines of 80 characters, each line
// ending in '\n'; with attrs, 25 more lines of 160 hex digits.
std::string frame_text(const Model& m, bool attrs);

// Takes the exit frame now if none was taken (close() calls it).
void take_exit_frame();

} // namespace scr::detail
