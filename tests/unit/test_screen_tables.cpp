// Code page 437 glyphs, PC colours on curses, key names and the answers a
// wait gets when the key script has run out.
#include "platform/screen.h"
#include "platform/src/screen_internal.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace scr::detail;

TEST(ScreenCp437, KnownGlyphs) {
    struct Case { uint8_t ch; char32_t cp; };
    const Case cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x10, U'►'}, {0x18, U'↑'}, {0x19, U'↓'}, {0x1A, U'→'},
        {0x1B, U'←'}, {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'}, {0x82, U'é'}, {0x9B, U'¢'},
        {0xB0, U'░'}, {0xB3, U'│'}, {0xBA, U'║'}, {0xBB, U'╗'}, {0xBC, U'╝'}, {0xBF, U'┐'},
        {0xC0, U'└'}, {0xC4, U'─'}, {0xC8, U'╚'}, {0xC9, U'╔'}, {0xCD, U'═'}, {0xD9, U'┘'},
        {0xDA, U'┌'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE3, U'π'}, {0xF8, U'°'}, {0xFB, U'√'},
        {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (auto c : cases)
        EXPECT_EQ(cp437_codepoint(c.ch), c.cp) << std::hex << int(c.ch);
}

TEST(ScreenCp437, AllBytesDistinctAndPrintableAsciiUnchanged) {
    std::set<char32_t> seen;
    // The loop starts at 1 because byte 0x00 also maps to U+0020, like byte 0x20, so including it
    // would report a duplicate and make the reverse lookup ambiguous.
    for (int i = 1; i < 256; ++i) {
        char32_t cp = cp437_codepoint(static_cast<uint8_t>(i));
        EXPECT_GE(cp, 0x20u) << i;  // never a control character
        EXPECT_TRUE(seen.insert(cp).second) << "duplicate at " << i;
        if (i >= 0x20 && i < 0x7F) {
            EXPECT_EQ(cp, static_cast<char32_t>(i));
        }
        // Each code point the table gives for bytes 1 to 255 must map back to its own byte, while
        // a code point with no byte in the table, such as the euro sign, gives an empty optional.
        auto back = cp437_from_codepoint(cp);
        ASSERT_TRUE(back.has_value()) << i;
        EXPECT_EQ(*back, i);
    }
    EXPECT_FALSE(cp437_from_codepoint(U'€').has_value());
}

TEST(ScreenCp437, Utf8Text) {
    EXPECT_EQ(scr::cp437_to_utf8(std::string_view("\xC9\xCD\xBB")), "╔═╗");
    EXPECT_EQ(scr::cp437_to_utf8(std::string_view("ok \xFB")), "ok √");
    EXPECT_EQ(scr::cp437_to_utf8(uint8_t{0xFB}), "\xE2\x88\x9A");
    EXPECT_EQ(scr::cp437_to_utf8(uint8_t{0x82}), "\xC3\xA9");
    EXPECT_EQ(scr::cp437_to_utf8(uint8_t{'A'}), "A");
    // Plain ASCII before, between and after bytes that need the table.
    EXPECT_EQ(scr::cp437_to_utf8(std::string_view("")), "");
    EXPECT_EQ(scr::cp437_to_utf8(std::string_view(" C:\\DIR001\\F00001.TXT")), " C:\\DIR001\\F00001.TXT");
    EXPECT_EQ(scr::cp437_to_utf8(std::string_view("a\x01" "b\x7F" "~c")), "a☺b⌂~c");
    // The length 3 is given because a string_view built from a char pointer stops at the first
    // NUL; with it, the NUL byte reaches the converter and comes out as a blank.
    EXPECT_EQ(scr::cp437_to_utf8(std::string_view("x\0y", 3)), "x y");
    EXPECT_EQ(scr::cp437_to_utf8(std::string_view("\x1F")), "▼");
}

TEST(ScreenColours, PcOrderToCurses) {
    // curses: black 0, red 1, green 2, yellow 3, blue 4, magenta 5, cyan 6, white 7.
    const int want[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int pc = 0; pc < 16; ++pc)
        EXPECT_EQ(pc_to_curses_color(pc), want[pc]) << pc;
}

TEST(ScreenColours, AttributesOnTerminals) {
    struct Case {
        uint8_t attr; bool bright; int colors; bool mono;
        int fg, bg; bool bold, blink, reverse, underline;
    };
    // The low nibble is the foreground and the high nibble the background, each put through the
    // PC-to-curses order: 0x4E has background 4 (curses 1) and foreground 14 (curses 11). With
    // bright false, bit 7 of 0xF0 becomes blink and the background drops to 7; with 8 colours,
    // foreground 15 becomes 7 plus bold and background 9 simply falls to 4.
    const Case cases[] = {
        {0x1F, true, 256, false, 15, 4, false, false, false, false},  // white on blue
        {0x4E, true, 256, false, 11, 1, false, false, false, false},  // yellow on red
        {0xF0, true, 256, false, 0, 15, false, false, false, false},  // bright white background
        {0xF0, false, 256, false, 0, 7, false, true, false, false},   // bit 7 blinks instead
        {0x9F, true, 16, false, 15, 12, false, false, false, false},
        {0x9F, true, 8, false, 7, 4, true, false, false, false},      // 8 colours: bold, dim background
        {0x36, true, 8, false, 3, 6, false, false, false, false},     // brown on cyan
        {0x70, true, 256, true, 7, 0, false, false, true, false},     // monochrome: reverse
        {0x01, true, 256, true, 7, 0, false, false, false, true},     // monochrome: underline
        {0x0F, true, 256, true, 7, 0, true, false, false, false},     // monochrome: bright
        {0x07, true, 0, false, 7, 0, false, false, false, false},     // no colours: plain
    };
    for (const auto& c : cases) {
        TermColor t = map_attr(c.attr, c.bright, c.colors, c.mono);
        SCOPED_TRACE(testing::Message() << std::hex << int(c.attr) << " colors " << std::dec << c.colors);
        EXPECT_EQ(t.fg, c.fg);
        EXPECT_EQ(t.bg, c.bg);
        EXPECT_EQ(t.bold, c.bold);
        EXPECT_EQ(t.blink, c.blink);
        EXPECT_EQ(t.reverse, c.reverse);
        EXPECT_EQ(t.underline, c.underline);
    }
}

TEST(ScreenKeys, NamesGiveBiosWords) {
    struct Case { const char* name; uint16_t word; };
    // Each word has the scan code in the high byte and the character in the low byte: 'a' 0x1E61
    // and 'A' 0x1E41 share scan code 0x1E, and function and cursor keys carry character 0. Alt-x
    // and Alt-X give the same word, so the letter after Alt- may be in either case.
    const Case cases[] = {
        {"Enter", 0x1C0D}, {"Esc", 0x011B}, {"Space", 0x3920}, {"Comma", 0x332C},
        {"Tab", 0x0F09}, {"Backspace", 0x0E08},
        {"F1", 0x3B00}, {"F10", 0x4400}, {"F11", 0x8500}, {"PgUp", 0x4900}, {"PgDn", 0x5100},
        {"Up", 0x4800}, {"Down", 0x5000}, {"Left", 0x4B00}, {"Right", 0x4D00},
        {"Home", 0x4700}, {"End", 0x4F00}, {"Ins", 0x5200}, {"Del", 0x5300},
        {"Alt-X", 0x2D00}, {"Alt-x", 0x2D00}, {"Alt-Q", 0x1000}, {"Alt-P", 0x1900},
        {"Alt-A", 0x1E00}, {"Alt-G", 0x2200}, {"Alt-H", 0x2300}, {"Alt-M", 0x3200},
        {"Alt-1", 0x7800}, {"Alt-0", 0x8100},
        {"Alt-F1", 0x6800}, {"Shift-F1", 0x5400}, {"Ctrl-F4", 0x6100}, {"Ctrl-C", 0x2E03},
        {"a", 0x1E61}, {"A", 0x1E41}, {"x", 0x2D78}, {"X", 0x2D58}, {"1", 0x0231},
        {"0", 0x0B30}, {"/", 0x352F}, {"?", 0x353F}, {".", 0x342E}, {"\\", 0x2B5C},
    };
    for (const auto& c : cases) {
        std::string err;
        auto it = parse_key_name(c.name, err);
        ASSERT_TRUE(it.has_value()) << c.name << ": " << err;
        EXPECT_EQ(it->kind, ScriptItem::Kind::key) << c.name;
        EXPECT_EQ(it->key, c.word) << c.name;
        EXPECT_FALSE(it->poll);
    }
}

TEST(ScreenKeys, EventsAndPollItems) {
    std::string err;
    // Event positions are one-based; the refused list shows columns 1 to 80 and rows 1 to 25 are
    // allowed, so 80:25 is the bottom right corner.
    auto c = parse_key_name("click:80:25", err);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, ScriptItem::Kind::click);
    EXPECT_EQ(c->col, 80);
    EXPECT_EQ(c->row, 25);
    auto r = parse_key_name("rclick:1:1", err);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ScriptItem::Kind::rclick);
    auto m = parse_key_name("medium:B:3", err);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, ScriptItem::Kind::medium);
    EXPECT_EQ(m->drive, 1);
    EXPECT_EQ(m->medium, 3);
    auto p = parse_key_name("poll:Esc", err);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->poll);
    EXPECT_EQ(p->key, 0x011B);
    auto pc = parse_key_name("poll:click:3:4", err);
    ASSERT_TRUE(pc);
    EXPECT_TRUE(pc->poll);
    EXPECT_EQ(pc->kind, ScriptItem::Kind::click);
}

TEST(ScreenKeys, BadNamesAreRefusedWithAReason) {
    // Names are case-sensitive ("enter", "ESC"), events need exactly their fields and in range,
    // poll cannot nest, and a lone blank or a non-ASCII byte is no key; every refusal must leave a
    // message in err.
    for (const char* bad : {"enter", "ESC", "F13", "Alt-", "Alt-!", "click:0:1", "click:81:1",
                            "click:1:26", "click:1", "click:a:b", "rclick:5:5:5", "medium:1:2",
                            "medium:A:100", "medium:A:", "poll:", "poll:poll:Esc", "ab", " ",
                            "Ctrl-1", "\x82"}) {
        std::string err;
        EXPECT_FALSE(parse_key_name(bad, err).has_value()) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}

TEST(ScreenKeys, ScriptSplitsTrimsAndReports) {
    std::vector<std::string> errors;
    // Fields are split at commas and trimmed; empty fields, including the one after the last
    // comma, are dropped without an error, while an unknown name such as "nope" is left out and
    // reported and parsing goes on.
    auto items = parse_key_script(" a , Enter,,Comma,nope,poll:Esc, ", errors);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].key, 0x1E61);
    EXPECT_EQ(items[1].key, 0x1C0D);
    EXPECT_EQ(items[2].key, 0x332C);
    EXPECT_TRUE(items[3].poll);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("nope"), std::string::npos);
    errors.clear();
    EXPECT_TRUE(parse_key_script("", errors).empty());
    EXPECT_TRUE(errors.empty());
}

TEST(ScreenKeys, RunningOutAnswers) {
    using scr::WaitKind;
    struct Case { WaitKind kind; const char* hot; int repeat; uint16_t key; };
    // A prompt whose hot keys include X is answered with X whatever the repeat, and one with A (in
    // either case, as "ra" shows) with A; a single button gets its own key or Enter when it has
    // none. Several other buttons get Esc at repeat 0 and the first button, here Y, at repeat 1.
    // Every other wait kind answers Esc.
    const Case cases[] = {
        {WaitKind::prompt, "RX", 0, 0x2D58},    // exit confirmation: Exit
        {WaitKind::prompt, "CX", 0, 0x2D58},
        {WaitKind::prompt, "KDX", 0, 0x2D58},
        {WaitKind::prompt, "OSX", 3, 0x2D58},
        {WaitKind::prompt, "AR", 0, 0x1E41},    // critical error: Abort
        {WaitKind::prompt, "ra", 0, 0x1E41},
        {WaitKind::prompt, "C", 0, 0x2E43},     // only button
        {WaitKind::prompt, "", 0, 0x1C0D},      // only button, no hot key: Enter
        {WaitKind::prompt, "YN", 0, 0x011B},    // several, none Exit/Abort: Esc first...
        {WaitKind::prompt, "YN", 1, 0x1559},    // ...then the first button
        {WaitKind::any_key, "", 0, 0x011B},
        {WaitKind::loop, "", 5, 0x011B},
        {WaitKind::none, "", 0, 0x011B},
    };
    for (const auto& c : cases)
        EXPECT_EQ(running_out_key(c.kind, c.hot, c.repeat), c.key) << c.hot << " " << c.repeat;
}

} // namespace
