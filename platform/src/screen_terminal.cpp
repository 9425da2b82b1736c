// Terminal backend on ncursesw: the cell model drawn in CP437 glyphs and PC
// colours, BIOS key words and mouse presses read from the terminal.
#include "screen_internal.h"

#include "platform/dos.h"

#include <chrono>
#include <cctype>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

#ifndef NCURSES_WIDECHAR
// Set before curses.h so that the wide-character calls (cchar_t, wget_wch) are declared.
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

namespace scr::detail {

namespace {

constexpr uint16_t word(int scan, int ch) { return static_cast<uint16_t>((scan << 8) | ch); }

// Makes sure the character type locale can carry UTF-8, which ncursesw needs
// to draw the box and arrow glyphs; only LC_CTYPE is touched so that number
// formatting stays as the program expects.
void ensure_utf8_ctype() {
    // The environment's locale is kept when its codeset is UTF-8. Otherwise the fallback names are
    // tried in order; if none exists, the locale is left as it is.
    const char* cur = std::setlocale(LC_CTYPE, "");
    if (cur && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
        if (std::setlocale(LC_CTYPE, name))
            return;
}

// Keeps a copy of what is on the terminal (shown_) and redraws only the cells that differ from the
// model. A key read by key_available waits in pending_ for the next read_key.
class Terminal final : public Backend {
public:
    bool start() {
        ensure_utf8_ctype();
        // Keep the program's own break plumbing: ncurses installs handlers
        // for these when it finds the defaults.
        struct sigaction old_int{}, old_term{}, old_quit{};
        // The handlers are read before newterm and put back after it, whatever newterm installed.
        sigaction(SIGINT, nullptr, &old_int);
        sigaction(SIGTERM, nullptr, &old_term);
        sigaction(SIGQUIT, nullptr, &old_quit);
        screen_ = newterm(nullptr, stdout, stdin);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        if (!screen_)
            return false;
        set_term(screen_);
        cbreak();          // Ctrl-C stays a signal: the break goes through DOS
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        // A short Esc delay reports a lone Esc quickly; Alt sequences are recognised in char_key
        // instead.
        set_escdelay(25);
        leaveok(stdscr, FALSE);
        scrollok(stdscr, FALSE);
        if (has_colors()) {
            start_color();
            colors_ = COLORS;
            pairs_ = COLOR_PAIRS;
        }
        // In mono mode draw_cell never asks for a colour pair.
        mono_ = scr::video_mode() == 7 || colors_ < 8;
        mousemask(BUTTON1_PRESSED | BUTTON3_PRESSED, nullptr);
        // An interval of 0 reports presses at once instead of holding them for click detection.
        mouseinterval(0);
        curs_set(0);
        cursor_visible_ = false;
        // Sized so that pair_for can index any pair number below pairs_.
        inited_pairs_.assign(static_cast<size_t>(pairs_ > 0 ? pairs_ : 1), false);
        return true;
    }

    bool headless() const override { return false; }

    // Order of work: size check, note expiry, an early return when nothing changed, then a
    // cell-by-cell diff. A version bump with identical cells draws nothing and only moves the
    // cursor.
    void refresh(const Model& m) override {
        int h = 0, w = 0;
        getmaxyx(stdscr, h, w);
        if (h < ROWS || w < COLS) {
            show_too_small(w, h);
            return;
        }
        if (too_small_shown_) {
            too_small_shown_ = false;
            shown_valid_ = false;
            werase(stdscr);
        }
        const bool note_due = !note_.empty() && std::chrono::steady_clock::now() >= note_until_;
        if (note_due) {
            note_.clear();
            shown_valid_ = false;   // the row under the note is drawn again
        }
        if (shown_valid_ && m.version == shown_version_ && m.bright_background == shown_bright_)
            return;
        // A first draw or a change of the bright-background flag redraws everything, since the
        // same attribute bytes then look different.
        const bool all = !shown_valid_ || m.bright_background != shown_bright_;
        for (int y = 0; y < ROWS; ++y) {
            for (int x = 0; x < COLS; ++x) {
                size_t i = static_cast<size_t>(y * COLS + x);
                const Cell c = m.cells[i];
                if (!all && shown_[i] == c)
                    continue;
                draw_cell(y, x, c, m.bright_background);
                shown_[i] = c;
            }
        }
        if (!note_.empty()) {
            // Over the bottom frame, outside the program's cells: the DOS
            // screen itself is not changed.
            attr_t a = A_REVERSE | A_BOLD;
            wattr_on(stdscr, a, nullptr);
            mvwaddnstr(stdscr, ROWS - 1, 2, note_.c_str(), COLS - 4);
            wattr_off(stdscr, a, nullptr);
            // Marking the bottom row as unknown makes the next diff repaint the whole row before
            // the note is drawn over it again.
            for (int x = 0; x < COLS; ++x)
                shown_[static_cast<size_t>((ROWS - 1) * COLS + x)] = Cell{0, 0};   // drawn again later
        }
        shown_valid_ = true;
        shown_bright_ = m.bright_background;
        shown_version_ = m.version;
        // The cursor is hidden while 0x2000 is set in the shape.
        bool visible = (m.cursor_shape & 0x2000) == 0;
        if (visible != cursor_visible_) {
            curs_set(visible ? 1 : 0);
            cursor_visible_ = visible;
        }
        // The model's 1-based window-relative cursor becomes a 0-based screen position: window
        // left 11 with cur_x 1 gives column 10.
        wmove(stdscr, m.top + m.cur_y - 2, m.left + m.cur_x - 2);
        wnoutrefresh(stdscr);
        doupdate();
        last_draw_ = std::chrono::steady_clock::now();
    }

    // A key found here is kept in pending_, so it is not lost before read_key. Mouse presses go to
    // the handler and report no key.
    bool key_available() override {
        if (pending_)
            return true;
        refresh(model());
        // Inside a wait a short block keeps the program's polling loop from
        // spinning; outside one the look is immediate.
        auto k = read_input(wait_kind() != WaitKind::none ? 30 : 0);
        if (!k)
            return false;
        pending_ = k;
        return true;
    }

    uint16_t read_key() override {
        if (pending_)
            return take_pending();
        // The 100 ms timeout bounds how long each loop pass waits, so a break is seen within that
        // time; a key that reached pending_ during the read is also returned.
        for (;;) {
            dos::check_break();
            refresh(model());
            if (auto k = read_input(100))
                return *k;
            if (pending_)
                return take_pending();
        }
    }

    bool mouse_present() override { return has_mouse(); }

    // Frequency and length are ignored; the terminal's own bell sounds.
    void beep(int, int) override { ::beep(); }

    // Redraws at most every 50 ms.
    void text_written(std::string_view) override {
        // Long runs of output between key looks still reach the terminal.
        if (std::chrono::steady_clock::now() - last_draw_ > std::chrono::milliseconds(50))
            refresh(model());
    }

    // The mouse is switched off and the screen erased in the default colours before endwin.
    // screen_ is cleared afterwards, so later calls and the destructor do nothing.
    void shutdown(const Model&) override {
        if (!screen_)
            return;
        mousemask(0, nullptr);
        // Leave nothing of the PC colours behind: a terminal enlarged since
        // the start (the size change not read yet) is cleared at its real
        // size in the default colours before the user's screen comes back.
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resize_term(ws.ws_row, ws.ws_col);
        wattrset(stdscr, A_NORMAL);
        wbkgdset(stdscr, ' ' | A_NORMAL);
        werase(stdscr);
        wnoutrefresh(stdscr);
        doupdate();
        curs_set(1);
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        std::fflush(stdout);
    }

    ~Terminal() override {
        if (screen_)
            shutdown(model());
    }

private:
    uint16_t take_pending() {
        uint16_t k = *pending_;
        pending_.reset();
        return k;
    }

    // The message is only redrawn when first shown or when the size changed. shown_ is always
    // invalidated, so the full screen is redrawn once the terminal is large enough.
    void show_too_small(int w, int h) {
        if (!too_small_shown_ || w != small_w_ || h != small_h_) {
            werase(stdscr);
            std::string msg = "This program needs a terminal of at least 80 columns and 25 rows; this "
                              "one has " + std::to_string(w) + " x " + std::to_string(h) +
                              ". Please enlarge the terminal window.";
            // Word-wrapped to whatever width there is.
            int y = 0;
            size_t pos = 0;
            const size_t width = w > 0 ? static_cast<size_t>(w) : 1;
            while (pos < msg.size() && y < h) {
                size_t len = std::min(width, msg.size() - pos);
                // The chunk is cut back to the last blank inside it; a word longer than the width
                // is split where the width ends. Blanks at the start of the next line are skipped.
                if (pos + len < msg.size()) {
                    size_t blank = msg.rfind(' ', pos + len);
                    if (blank != std::string::npos && blank > pos)
                        len = blank - pos;
                }
                mvwaddnstr(stdscr, y++, 0, msg.c_str() + pos, static_cast<int>(len));
                pos += len;
                while (pos < msg.size() && msg[pos] == ' ')
                    ++pos;
            }
            wnoutrefresh(stdscr);
            doupdate();
            too_small_shown_ = true;
            small_w_ = w;
            small_h_ = h;
        }
        shown_valid_ = false;
    }

    // With 16 colours and at least 257 pairs, fg 14 on bg 1 gives pair 1+14+16 = 31. With at least
    // 65 pairs, 8-colour pairs start at 1. With fewer pairs, light grey on black uses pair 0,
    // which frees slot 7 for black on black. A number outside 1..pairs_-1 falls back to the
    // default pair. Each pair is initialised once, on first use.
    short pair_for(int fg, int bg) {
        int idx;
        if (colors_ >= 16 && pairs_ >= 257) {
            idx = 1 + fg + 16 * bg;
        } else {
            fg &= 7;
            bg &= 7;
            int base = bg * 8 + fg;
            if (pairs_ >= 65)
                idx = 1 + base;
            else if (fg == 7 && bg == 0)
                idx = 0;  // the default pair is light grey on black
            else
                idx = base == 0 ? 7 : base;
        }
        if (idx <= 0 || idx >= pairs_)
            return 0;
        auto i = static_cast<size_t>(idx);
        if (!inited_pairs_[i]) {
            init_pair(static_cast<short>(idx), static_cast<short>(fg), static_cast<short>(bg));
            inited_pairs_[i] = true;
        }
        return static_cast<short>(idx);
    }

    void draw_cell(int y, int x, Cell c, bool bright) {
        TermColor tc = map_attr(c.attr, bright, colors_, mono_);
        attr_t a = A_NORMAL;
        short pair = 0;
        if (!mono_)
            pair = pair_for(tc.fg, tc.bg);
        if (tc.bold)
            a |= A_BOLD;
        if (tc.blink)
            a |= A_BLINK;
        if (tc.reverse)
            a |= A_REVERSE;
        if (tc.underline)
            a |= A_UNDERLINE;
        wchar_t wc[2] = {static_cast<wchar_t>(cp437_codepoint(c.ch)), 0};
        cchar_t cc;
        setcchar(&cc, wc, a, pair, nullptr);
        mvwadd_wch(stdscr, y, x, &cc);
    }

    // Ctrl-F4 / Ctrl-F3: the person puts the next / previous medium into
    // the drive that the program last asked for (a restore needs disk 1
    // back after a backup left the last one in the drive).
    void change_medium(int step) {
        int d = dos::last_requested_drive();
        // With no drive asked for yet, or a step below medium 1, the terminal beeps and nothing
        // changes.
        int n = d < 0 ? 0 : dos::current_medium(d) + step;
        if (d < 0 || n < 1) {
            ::beep();
            return;
        }
        insert_medium(d, n);
        // Say which medium is in the drive now, for a few seconds.
        int now_in = dos::current_medium(d);
        note_ = " Drive " + std::string(1, static_cast<char>('A' + d)) + ": now holds medium " +
                std::to_string(now_in) + " ";
        note_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        shown_valid_ = false;
        refresh(model());
    }

    std::optional<uint16_t> function_key(int k) {
        if (k >= KEY_F(1) && k <= KEY_F(10))
            return word(0x3B + (k - KEY_F(1)), 0);
        if (k == KEY_F(11))
            return word(0x85, 0);
        if (k == KEY_F(12))
            return word(0x86, 0);
        // The ncurses numbering of shifted function keys: KEY_F(13) is Shift-F1.
        if (k >= KEY_F(13) && k <= KEY_F(22))   // Shift-F1..F10
            return word(0x54 + (k - KEY_F(13)), 0);
        if (k >= KEY_F(25) && k <= KEY_F(34)) { // Ctrl-F1..F10
            // Ctrl-F4 (KEY_F(28)) and Ctrl-F3 (KEY_F(27)) change the medium and never reach the
            // program.
            if (k == KEY_F(28) || k == KEY_F(27)) {
                change_medium(k == KEY_F(28) ? 1 : -1);
                return std::nullopt;
            }
            return word(0x5E + (k - KEY_F(25)), 0);
        }
        if (k >= KEY_F(49) && k <= KEY_F(58))   // Alt-F1..F10
            return word(0x68 + (k - KEY_F(49)), 0);
        switch (k) {
        case KEY_UP: return word(0x48, 0);
        case KEY_DOWN: return word(0x50, 0);
        case KEY_LEFT: return word(0x4B, 0);
        case KEY_RIGHT: return word(0x4D, 0);
        case KEY_HOME: return word(0x47, 0);
        case KEY_END: return word(0x4F, 0);
        case KEY_PPAGE: return word(0x49, 0);
        case KEY_NPAGE: return word(0x51, 0);
        case KEY_IC: return word(0x52, 0);
        case KEY_DC: return word(0x53, 0);
        case KEY_BACKSPACE: return word(0x0E, 0x08);
        case KEY_ENTER: return word(0x1C, 0x0D);
        case KEY_BTAB: return word(0x0F, 0);
        case KEY_MOUSE: {
            MEVENT ev{};
            if (getmouse(&ev) == OK) {
                if (ev.bstate & BUTTON1_PRESSED)
                    deliver_mouse(0x02, ev.x * 8, ev.y * 8);
                if (ev.bstate & BUTTON3_PRESSED)
                    deliver_mouse(0x08, ev.x * 8, ev.y * 8);
            }
            return std::nullopt;
        }
        case KEY_RESIZE:
            // After a resize, everything is drawn again at the new size.
            shown_valid_ = false;
            too_small_shown_ = false;
            clearok(stdscr, TRUE);
            refresh(model());
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }

    std::optional<uint16_t> char_key(wint_t wc) {
        if (wc == 27) {
            // Alt with a key arrives as Esc followed by the key at once.
            wtimeout(stdscr, 0);
            wint_t next = 0;
            int r = wget_wch(stdscr, &next);
            if (r == OK && next < 128) {
                uint8_t scan = alt_scan_of(static_cast<char>(next));
                if (scan && std::isalnum(static_cast<int>(next)))
                    return word(scan, 0);
            }
            if (r == OK)
                unget_wch(static_cast<wchar_t>(next));
            else if (r == KEY_CODE_YES)
                ungetch(static_cast<int>(next));
            return word(0x01, 0x1B);
        }
        if (wc == '\r' || wc == '\n')
            return word(0x1C, 0x0D);
        // DEL and BS both arrive as Backspace.
        if (wc == 127 || wc == 8)
            return word(0x0E, 0x08);
        if (wc < 128)
            return word(scan_of_char(static_cast<uint8_t>(wc)), static_cast<int>(wc));
        // Other characters map back through code page 437 with scan code 0; a character the code
        // page lacks gives no key.
        if (auto b = cp437_from_codepoint(static_cast<char32_t>(wc)))
            return word(0, *b);
        return std::nullopt;
    }

    std::optional<uint16_t> read_input(int timeout_ms) {
        wtimeout(stdscr, timeout_ms);
        wint_t wc = 0;
        int r = wget_wch(stdscr, &wc);
        // ERR means no key within timeout_ms. KEY_CODE_YES means wc holds a KEY_ constant rather
        // than a character.
        if (r == ERR)
            return std::nullopt;
        if (r == KEY_CODE_YES)
            return function_key(static_cast<int>(wc));
        return char_key(wc);
    }

    SCREEN* screen_ = nullptr;
    int colors_ = 0;
    int pairs_ = 0;
    bool mono_ = false;
    std::vector<bool> inited_pairs_;
    // The cells as last drawn; valid only while shown_valid_ is set.
    std::array<Cell, COLS * ROWS> shown_{};
    bool shown_valid_ = false;
    bool shown_bright_ = false;
    uint64_t shown_version_ = 0;
    bool cursor_visible_ = true;
    bool too_small_shown_ = false;
    int small_w_ = 0, small_h_ = 0;
    std::optional<uint16_t> pending_;
    std::chrono::steady_clock::time_point last_draw_{};
    std::string note_;
    std::chrono::steady_clock::time_point note_until_{};
};

} // namespace

// Returns nullptr when the terminal cannot be set up.
std::unique_ptr<Backend> make_terminal_backend() {
    auto t = std::make_unique<Terminal>();
    if (!t->start())
        return nullptr;
    return t;
}

} // namespace scr::detail
