// Screen start-up and shut-down, the wait state and the calls that go to
// the backend.
#include "screen_internal.h"

#include "platform/dos.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace scr {

namespace {

struct State {
    std::unique_ptr<detail::Backend> backend;
    int video_mode = 3;
    WaitKind wait_kind = WaitKind::none;
    std::string wait_keys;
    uint64_t wait_serial = 0;
    uint16_t mouse_mask = 0;
    MouseHandler mouse_handler;
    bool mouse_visible = false;
    detail::MediumHook medium_hook;
    detail::LineSink line_sink;
    // The screen as it was just before the last whole-screen restore, kept
    // while nothing is drawn after it: that restore is the program giving
    // the user's screen back, and the exit frame shows what came before.
    std::optional<std::array<Cell, COLS * ROWS>> before_full_restore;
    bool exit_frame_taken = false;
    bool in_close = false;
    std::string closing_line;
};

State& st() {
    static State s;
    return s;
}

bool atexit_registered = false;

void close_at_exit() { close(); }

} // namespace

namespace detail {

void note_text(std::string_view text) {
    if (st().backend)
        st().backend->text_written(text);
}

void note_text_start() {
    if (st().backend)
        st().backend->text_starting(model());
}

void note_position() {
    if (st().backend)
        st().backend->text_position_changed();
}

void note_cells_changed() { st().before_full_restore.reset(); }

void note_restore_rect(int left, int top, int right, int bottom) {
    if (left == 1 && top == 1 && right == COLS && bottom == ROWS)
        st().before_full_restore = model().cells;
    else
        st().before_full_restore.reset();
}

void ring_bell() { scr::beep(500, 100); }

WaitKind wait_kind() { return st().wait_kind; }
const std::string& wait_hot_keys() { return st().wait_keys; }
uint64_t wait_serial() { return st().wait_serial; }

void deliver_mouse(uint16_t event, int x, int y) {
    auto& s = st();
    if (s.mouse_handler && (s.mouse_mask & event))
        s.mouse_handler(event, x, y);
}

void set_medium_hook(MediumHook hook) { st().medium_hook = std::move(hook); }

void insert_medium(int drive, int n) {
    if (st().medium_hook) {
        st().medium_hook(drive, n);
        return;
    }
    dos::Err e = dos::insert_medium(drive, n);
    if (e != dos::ok) {
        std::fprintf(stderr, "medium %c:%d cannot be inserted: %s\n", 'A' + drive, n, dos::error_text(e));
        return;
    }
    // A headless log says what the person (the key script) did.
    // Values held back for the log (a prompt's numbers) were shown before
    // the medium changed, so they come first.
    if (st().backend && st().backend->headless())
        st().backend->log_settled();
    log_only(" Drive " + std::string(1, static_cast<char>('A' + drive)) + ": now holds medium " +
             std::to_string(dos::current_medium(drive)));
}

void set_line_sink(LineSink sink) { st().line_sink = std::move(sink); }

namespace {
// The echo is collected and written in large pieces: a backup echoes a few
// lines per file, and a write per line cost a noticeable share of its time.
// It is written out whenever the program starts to wait and at close, so a
// log is complete at every point where a person could look at it.
std::string pending_lines;

void flush_lines() {
    if (pending_lines.empty())
        return;
    std::fwrite(pending_lines.data(), 1, pending_lines.size(), stdout);
    std::fflush(stdout);
    pending_lines.clear();
}
} // namespace

void emit_line(const std::string& utf8_line) {
    if (st().line_sink) {
        st().line_sink(utf8_line);
        return;
    }
    pending_lines += utf8_line;
    pending_lines += '\n';
    if (pending_lines.size() >= 32768)
        flush_lines();
}

std::string frame_text(const Model& mdl, bool attrs) {
    std::string out;
    out.reserve(static_cast<size_t>(ROWS * (COLS * 3 + 1) + (attrs ? ROWS * (COLS * 2 + 1) : 0)));
    for (int y = 0; y < ROWS; ++y) {
        for (int x = 0; x < COLS; ++x)
            append_utf8(out, cp437_codepoint(mdl.cells[static_cast<size_t>(y * COLS + x)].ch));
        out += '\n';
    }
    if (attrs) {
        static const char hex[] = "0123456789ABCDEF";
        for (int y = 0; y < ROWS; ++y) {
            for (int x = 0; x < COLS; ++x) {
                uint8_t a = mdl.cells[static_cast<size_t>(y * COLS + x)].attr;
                out += hex[a >> 4];
                out += hex[a & 15];
            }
            out += '\n';
        }
    }
    return out;
}

void take_exit_frame() {
    auto& s = st();
    if (!s.backend || s.exit_frame_taken)
        return;
    s.exit_frame_taken = true;
    if (s.before_full_restore) {
        Model copy = model();
        copy.cells = *s.before_full_restore;
        s.backend->dump_frame(copy);
    } else {
        s.backend->dump_frame(model());
    }
}

} // namespace detail

void open() {
    auto& s = st();
    if (s.backend)
        return;
    std::string video = dos::get_env("KSX_VIDEO");
    s.video_mode = (video == "mono" || video == "MONO") ? 7 : 3;
    detail::reset_model(s.video_mode);
    s.wait_kind = WaitKind::none;
    s.wait_keys.clear();
    s.mouse_mask = 0;
    s.mouse_handler = nullptr;
    s.before_full_restore.reset();
    s.exit_frame_taken = false;
    std::string console = dos::get_env("KSX_CONSOLE");
    bool headless = console == "headless" || !isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO);
    if (!headless) {
        s.backend = detail::make_terminal_backend();
        if (!s.backend) {
            std::fprintf(stderr, "The terminal cannot be used for the screen; running headless.\n");
            headless = true;
        }
    }
    if (headless)
        s.backend = detail::make_headless_backend();
    if (!atexit_registered) {
        // Also restores the terminal when the program leaves through
        // std::exit or a return from main.
        std::atexit(close_at_exit);
        atexit_registered = true;
    }
    dos::add_exit_handler([] { close(); });
}

void close() {
    auto& s = st();
    if (!s.backend || s.in_close)
        return;
    s.in_close = true;
    detail::take_exit_frame();
    s.backend->shutdown(detail::model());   // may log the last counter values
    if (s.backend->headless() && !s.closing_line.empty())
        detail::emit_line(s.closing_line);
    s.closing_line.clear();
    detail::flush_lines();
    s.backend.reset();
    s.mouse_handler = nullptr;
    s.mouse_mask = 0;
    s.in_close = false;
}

bool is_open() { return st().backend != nullptr; }
bool is_headless() { return !st().backend || st().backend->headless(); }

int video_mode() { return st().video_mode; }

void set_bright_background(bool on) {
    detail::model().bright_background = on;
    ++detail::model().version;
}

uint16_t cursor_shape() { return detail::model().cursor_shape; }

void set_cursor_shape(uint16_t shape) {
    detail::model().cursor_shape = shape;
    ++detail::model().version;
}

void refresh() {
    if (st().backend)
        st().backend->refresh(detail::model());
}

bool key_available() {
    dos::check_break();
    if (!st().backend)
        return false;
    return st().backend->key_available();
}

uint16_t read_key() {
    dos::check_break();
    if (!st().backend)
        open();
    return st().backend->read_key();
}

bool mouse_reset() {
    auto& s = st();
    // Resetting the driver removes the event handler and hides the pointer.
    s.mouse_handler = nullptr;
    s.mouse_mask = 0;
    s.mouse_visible = false;
    return s.backend && s.backend->mouse_present();
}

void mouse_show() { st().mouse_visible = true; }
void mouse_hide() { st().mouse_visible = false; }

void mouse_set_handler(uint16_t mask, MouseHandler handler) {
    auto& s = st();
    s.mouse_mask = handler ? mask : 0;
    s.mouse_handler = std::move(handler);
}

void beep(int hz, int ms) {
    if (st().backend)
        st().backend->beep(hz, ms);
}

WaitScope::WaitScope(WaitKind kind, std::string_view hot_keys)
    : saved_kind_(st().wait_kind), saved_keys_(st().wait_keys) {
    auto& s = st();
    s.wait_kind = kind;
    s.wait_keys = std::string(hot_keys);
    ++s.wait_serial;
    detail::flush_lines();
    if (s.backend)
        s.backend->wait_changed(true);
}

WaitScope::~WaitScope() {
    auto& s = st();
    s.wait_kind = saved_kind_;
    s.wait_keys = std::move(saved_keys_);
    ++s.wait_serial;
    if (s.backend)
        s.backend->wait_changed(false);
}

void set_closing_line(std::string line) { st().closing_line = std::move(line); }

void log_only(const std::string& utf8_line) {
    auto& s = st();
    if (!s.backend || !s.backend->headless())
        return;
    s.backend->text_position_changed();   // the line being written comes first
    detail::emit_line(utf8_line);
}

void dump_frame() {
    if (st().backend)
        st().backend->dump_frame(detail::model());
}

std::string cp437_to_utf8(uint8_t ch) {
    std::string s;
    detail::append_utf8(s, detail::cp437_codepoint(ch));
    return s;
}

std::string cp437_to_utf8(std::string_view text) {
    // Printable ASCII is the same in both: a log line is mostly that, so it
    // is copied in one piece up to the first byte that needs the table.
    size_t plain = 0;
    while (plain < text.size() && static_cast<uint8_t>(text[plain]) >= 0x20 && static_cast<uint8_t>(text[plain]) < 0x7F)
        ++plain;
    std::string s(text.substr(0, plain));
    if (plain == text.size())
        return s;
    s.reserve(text.size() + 8);
    for (char c : text.substr(plain))
        detail::append_utf8(s, detail::cp437_codepoint(static_cast<uint8_t>(c)));
    return s;
}

} // namespace scr
