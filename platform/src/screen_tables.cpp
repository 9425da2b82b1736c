// Code page 437, PC colours and BIOS key tables.
#include "screen_internal.h"

#include <cctype>
#include <charconv>
#include <unordered_map>

namespace scr::detail {

namespace {

// Code page 437 as the PC's character generator draws it. 00h is drawn as a
// blank so that dumps and terminals never get a NUL.
constexpr std::array<char32_t, 256> k_cp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// BIOS scan codes of the US keyboard for the ASCII characters.
constexpr std::array<uint8_t, 128> make_scan_table() {
    // Each row string gives consecutive scan codes from first[r], and the shifted character at the
    // same position gets the same code. For example, q and Q take 0x10 and w takes 0x11.
    std::array<uint8_t, 128> t{};
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            t[static_cast<uint8_t>(rows[r][i])] = static_cast<uint8_t>(first[r] + i);
            t[static_cast<uint8_t>(shifted[r][i])] = static_cast<uint8_t>(first[r] + i);
        }
    }
    t[' '] = 0x39;
    t[0x1B] = 0x01;
    t[0x08] = 0x0E;
    t[0x09] = 0x0F;
    t[0x0D] = 0x1C;
    // Line feed shares Enter's scan code with carriage return.
    t[0x0A] = 0x1C;
    // Ctrl with a letter gives the letter's scan code.
    for (int c = 'a'; c <= 'z'; ++c)
        if (c - 'a' + 1 != 0x08 && c - 'a' + 1 != 0x09 && c - 'a' + 1 != 0x0D && c - 'a' + 1 != 0x0A)
            t[c - 'a' + 1] = t[c];
    return t;
}
constexpr std::array<uint8_t, 128> k_scan = make_scan_table();

// Scan code in the high byte, character in the low byte.
uint16_t word(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

// Built once on first use. The keys view string literals, which have static storage, so the views
// stay valid. The function keys follow one base per modifier: F1 is 0x3B00 and F10 is 0x4400;
// Shift starts at 0x54, Ctrl at 0x5E and Alt at 0x68, so Shift-F3 is 0x5600.
const std::unordered_map<std::string_view, uint16_t>& named_keys() {
    static const std::unordered_map<std::string_view, uint16_t> t = [] {
        std::unordered_map<std::string_view, uint16_t> m{
            {"Enter", 0x1C0D}, {"Esc", 0x011B}, {"Space", 0x3920}, {"Comma", 0x332C},
            {"Tab", 0x0F09}, {"Backspace", 0x0E08},
            {"Up", 0x4800}, {"Down", 0x5000}, {"Left", 0x4B00}, {"Right", 0x4D00},
            {"Home", 0x4700}, {"End", 0x4F00}, {"PgUp", 0x4900}, {"PgDn", 0x5100},
            {"Ins", 0x5200}, {"Del", 0x5300}, {"F11", 0x8500}, {"F12", 0x8600},
        };
        static const char* f[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
        static const char* sf[] = {"Shift-F1", "Shift-F2", "Shift-F3", "Shift-F4", "Shift-F5",
                                   "Shift-F6", "Shift-F7", "Shift-F8", "Shift-F9", "Shift-F10"};
        static const char* cf[] = {"Ctrl-F1", "Ctrl-F2", "Ctrl-F3", "Ctrl-F4", "Ctrl-F5",
                                   "Ctrl-F6", "Ctrl-F7", "Ctrl-F8", "Ctrl-F9", "Ctrl-F10"};
        static const char* af[] = {"Alt-F1", "Alt-F2", "Alt-F3", "Alt-F4", "Alt-F5",
                                   "Alt-F6", "Alt-F7", "Alt-F8", "Alt-F9", "Alt-F10"};
        for (int i = 0; i < 10; ++i) {
            m[f[i]] = word(static_cast<uint8_t>(0x3B + i), 0);
            m[sf[i]] = word(static_cast<uint8_t>(0x54 + i), 0);
            m[cf[i]] = word(static_cast<uint8_t>(0x5E + i), 0);
            m[af[i]] = word(static_cast<uint8_t>(0x68 + i), 0);
        }
        return m;
    }();
    return t;
}

// Accepts only a whole decimal number within lo..hi. Trailing text ("12x"), an empty string or
// more than six characters fail. out is written only on success.
bool parse_int(std::string_view s, int lo, int hi, int& out) {
    if (s.empty() || s.size() > 6)
        return false;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

char32_t cp437_codepoint(uint8_t ch) { return k_cp437[ch]; }

// Filling from 255 down to 1 means that when several bytes draw the same code point, the lowest
// byte wins. Space is then set explicitly to 20h.
std::optional<uint8_t> cp437_from_codepoint(char32_t cp) {
    static const std::unordered_map<char32_t, uint8_t> rev = [] {
        std::unordered_map<char32_t, uint8_t> m;
        for (int i = 255; i >= 1; --i)
            m[k_cp437[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
        m[0x20] = 0x20;
        return m;
    }();
    auto it = rev.find(cp);
    if (it == rev.end())
        return std::nullopt;
    return it->second;
}

// Standard UTF-8 length by range. For example, U+00E9 becomes C3 A9: 0xE9>>6 = 3 gives C3, and
// 0xE9&0x3F = 0x29 gives A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int pc_to_curses_color(int pc) {
    // PC: black, blue, green, cyan, red, magenta, brown, light grey.
    // curses: black 0, red 1, green 2, yellow 3, blue 4, magenta 5, cyan 6, white 7.
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // Bit 3 (intensity) adds 8, so PC 9 (bright blue) gives 4+8 = 12. Bits above 3 are ignored.
    return map[pc & 7] + ((pc & 8) ? 8 : 0);
}

// The low nibble is the foreground and the high nibble the background. Without bright backgrounds,
// the top bit becomes blink and the background is limited to 0-7.
TermColor map_attr(uint8_t attr, bool bright_background, int colors, bool mono) {
    TermColor c;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x0F;
    if (!bright_background) {
        c.blink = (bg & 8) != 0;
        bg &= 7;
    }
    if (mono || colors < 8) {
        // As a monochrome adapter shows it: 70h family reversed, foreground
        // 1 on black underlined, intensity bit bold.
        c.fg = 7;
        c.bg = 0;
        // Examples: 70h is shown reversed, 01h underlined, and 0Fh plain bold.
        if ((bg & 7) == 7 && (fg & 7) == 0)
            c.reverse = true;
        else if ((fg & 7) == 1 && (bg & 7) == 0)
            c.underline = true;
        c.bold = (fg & 8) != 0;
        return c;
    }
    // Terminals with 16 or more colours take all 16 values directly. Terminals with 8-15 colours
    // fold the intensity into bold: 1Eh gives curses 3 bold on 4.
    if (colors >= 16) {
        c.fg = pc_to_curses_color(fg);
        c.bg = pc_to_curses_color(bg);
    } else {
        c.fg = pc_to_curses_color(fg & 7);
        c.bg = pc_to_curses_color(bg & 7);
        c.bold = (fg & 8) != 0;
    }
    return c;
}

// Bytes 80h and above have no scan code and give 0.
uint8_t scan_of_char(uint8_t ch) { return ch < 128 ? k_scan[ch] : 0; }

// Letters are case-insensitive and keep their plain scan code. Digits 1-9 map to 0x78-0x80 and 0
// maps to 0x81, so Alt-3 is 0x7A.
uint8_t alt_scan_of(char letter) {
    unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(letter)));
    if (c >= 'a' && c <= 'z')
        return k_scan[c];
    if (c >= '1' && c <= '9')
        return static_cast<uint8_t>(0x78 + (c - '1'));
    if (c == '0')
        return 0x81;
    return 0;
}

// The checks run in order: prefixed forms, Ctrl-Break, the named table, then Alt-, Ctrl- and
// single characters. A named key such as Alt-F1 is therefore found before the Alt-letter rule.
// Named keys must match case exactly. name keeps the whole text, poll: included.
std::optional<ScriptItem> parse_key_name(std::string_view name, std::string& error) {
    ScriptItem it;
    it.name = std::string(name);
    std::string_view n = name;
    if (n.substr(0, 5) == "poll:") {
        it.poll = true;
        n.remove_prefix(5);
        if (n.substr(0, 5) == "poll:") {
            error = "\"" + it.name + "\": poll: given twice";
            return std::nullopt;
        }
    }
    // The text before the first colon is the first number and the rest is the second. "10:5" gives
    // 10 and 5, while "10:5:1" fails on the trailing ":1".
    auto two_numbers = [&](std::string_view rest, int& a, int& b, int alo, int ahi, int blo, int bhi) {
        auto colon = rest.find(':');
        return colon != std::string_view::npos && parse_int(rest.substr(0, colon), alo, ahi, a) &&
               parse_int(rest.substr(colon + 1), blo, bhi, b);
    };
    if (n.substr(0, 6) == "click:" || n.substr(0, 7) == "rclick:") {
        bool right = n[0] == 'r';
        it.kind = right ? ScriptItem::Kind::rclick : ScriptItem::Kind::click;
        if (!two_numbers(n.substr(right ? 7 : 6), it.col, it.row, 1, COLS, 1, ROWS)) {
            error = "\"" + it.name + "\": a click needs a column 1-80 and a row 1-25";
            return std::nullopt;
        }
        return it;
    }
    if (n.substr(0, 7) == "medium:") {
        std::string_view rest = n.substr(7);
        it.kind = ScriptItem::Kind::medium;
        // The drive letter is case-insensitive, so "medium:a:2" gives drive 0, medium 2. Short
        // forms such as "A:" fail the size check.
        char d = rest.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        if (d < 'A' || d > 'Z' || rest.size() < 3 || rest[1] != ':' ||
            !parse_int(rest.substr(2), 0, 99, it.medium)) {
            error = "\"" + it.name + "\": medium needs a drive letter and a number 0-99 (0: empty), as medium:A:2";
            return std::nullopt;
        }
        it.drive = d - 'A';
        return it;
    }
    if (n == "Ctrl-Break") {
        it.kind = ScriptItem::Kind::brk;
        return it;
    }
    const auto& named = named_keys();
    if (auto f = named.find(n); f != named.end()) {
        it.key = f->second;
        return it;
    }
    if (n.size() == 5 && (n.substr(0, 4) == "Alt-")) {
        uint8_t scan = alt_scan_of(n[4]);
        if (scan) {
            it.key = word(scan, 0);
            return it;
        }
    }
    // Ctrl with a letter gives the control code over the letter's scan code, so "Ctrl-c" is
    // 0x2E03.
    if (n.size() == 6 && n.substr(0, 5) == "Ctrl-") {
        unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(n[5])));
        if (c >= 'a' && c <= 'z') {
            it.key = word(k_scan[c], static_cast<uint8_t>(c - 'a' + 1));
            return it;
        }
    }
    if (n.size() == 1) {
        auto c = static_cast<unsigned char>(n[0]);
        // Only printable ASCII apart from space; space and comma must be written as Space and
        // Comma, since a comma separates items.
        if (c > 0x20 && c < 0x7F) {
            it.key = word(k_scan[c], c);
            return it;
        }
    }
    error = "\"" + it.name + "\" is not a key name";
    return std::nullopt;
}

std::vector<ScriptItem> parse_key_script(std::string_view text, std::vector<std::string>& errors) {
    std::vector<ScriptItem> out;
    size_t pos = 0;
    // Using <= also handles the text after the last comma. Empty items, such as from ",," or a
    // trailing comma, are skipped without an error, and the order of items is kept.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string_view item = text.substr(pos, comma - pos);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\r' ||
                                 item.back() == '\n'))
            item.remove_suffix(1);
        if (!item.empty()) {
            std::string err;
            if (auto k = parse_key_name(item, err))
                out.push_back(std::move(*k));
            else
                errors.push_back(err);
        }
        pos = comma + 1;
    }
    return out;
}

// Waits other than prompts always get Esc. Hot keys are compared in upper case, and an X, then an
// A, is chosen over any other.
uint16_t running_out_key(WaitKind kind, std::string_view hot_keys, int repeat) {
    const uint16_t esc = 0x011B;
    if (kind != WaitKind::prompt)
        return esc;
    std::string hot;
    for (char c : hot_keys)
        hot += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto key_of = [](char c) {
        auto u = static_cast<uint8_t>(c);
        return word(scan_of_char(u), u);
    };
    if (hot.find('X') != std::string::npos)
        return key_of('X');
    if (hot.find('A') != std::string::npos)
        return key_of('A');
    if (hot.empty())
        return 0x1C0D;  // a single button without a hot key takes Enter
    if (hot.size() == 1)
        return key_of(hot[0]);
    // Several buttons, none of them Exit or Abort: Esc first; a prompt that
    // ignores it then gets its first button, so the run cannot hang.
    return repeat == 0 ? esc : key_of(hot[0]);
}

} // namespace scr::detail
