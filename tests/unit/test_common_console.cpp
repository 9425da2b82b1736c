// The engines' console on the headless screen: prompts, wrapping, the exit
// confirmation, progress, keys, hot areas and paging.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engines/common/console.h"
#include "platform/dos.h"
#include "platform/screen.h"
#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

// Compares with tests/golden/<name>; KSX_UPDATE_GOLDEN=1 rewrites the file
// instead (then look at the change before committing it).
void expect_golden(const std::string& name, const std::string& actual) {
    fs::path p = fs::path(KSX_SOURCE_DIR) / "tests" / "golden" / name;
    const char* update = std::getenv("KSX_UPDATE_GOLDEN");
    if (update && std::string(update) == "1")
        TempMachine::write_file(p, actual);
    EXPECT_EQ(actual, TempMachine::read_file(p)) << name;
}

const char* const kTitle =
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD  Kessave,  version 2.0 \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB";

class Console : public testing::Test {
protected:
    void TearDown() override {
        scr::close();
        dos::shutdown();
        for (const char* k : {"KSX_KEYS", "KSX_SCREEN_ATTRS", "KSX_VIDEO"})
            unsetenv(k);
    }
    // Boots a machine and draws the engine screen; `keys` is the key script.
    void start(const std::string& keys, std::vector<std::string> args = {}, bool attrs = false) {
        m.add_drive('C', "c");
        setenv("KSX_DRIVES", m.map_file().c_str(), 1);
        setenv("KSX_CONSOLE", "headless", 1);
        setenv("KSX_SCREEN_DUMP", dump_path().c_str(), 1);
        setenv("KSX_KEYS", keys.c_str(), 1);
        if (attrs)
            setenv("KSX_SCREEN_ATTRS", "1", 1);
        std::vector<std::string> argv_s{"kessave"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_s)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        std::string err;
        ASSERT_TRUE(dos::boot(static_cast<int>(argv_s.size()), argv.data(), err)) << err;
        lower_top = 21;
        lower_bottom = 23;
        init_screen(kTitle);
    }
    std::string dump_path() const { return (dir.path() / "dump").string(); }
    std::vector<std::string> frames() const {
        return dump_frames(TempMachine::read_file(dump_path()));
    }
    // The last frame that shows `text`.
    std::string frame_with(const std::string& text) const {
        std::string found;
        for (const auto& f : frames())
            if (f.find(text) != std::string::npos)
                found = f;
        EXPECT_FALSE(found.empty()) << "no frame shows \"" << text << "\"";
        return found;
    }
    static std::string row_text(int row) {
        std::string s;
        for (int x = 1; x <= scr::COLS; ++x)
            s += static_cast<char>(scr::cell_at(x, row).ch);
        return s;
    }
    TempDir dir;
    TempMachine m;
};

TEST_F(Console, ThreeButtonPromptGolden) {
    start("Enter,k");
    std::string before = row_text(12);
    int k = message_prompt("  ~Keep files   ", "  ~Delete files ", "    E~xit   ",
                           "Disk currently contains files and %ldk of free space.", 1234L);
    EXPECT_EQ(k, 'K');   // Enter is no answer with three buttons
    expect_golden("common_prompt_three.txt", frame_with("Message Center"));
    // The box is gone again.
    EXPECT_EQ(row_text(12), before);
    EXPECT_EQ(button_bar.current, nullptr);
}

TEST_F(Console, PromptAnswers) {
    // Lower case, Alt with the letter, a click on a button; a right click
    // (Esc) and other keys are no answer.
    start("d,Alt-X,rclick:3:3,q,click:20:11");
    const char* b1 = "  ~Keep files   ";
    const char* b2 = "  ~Delete files ";
    const char* b3 = "    E~xit   ";
    EXPECT_EQ(message_prompt(b1, b2, b3, "one"), 'D');
    EXPECT_EQ(message_prompt(b1, b2, b3, "two"), 'X');
    // The first button covers columns 17-31 of row 11.
    int k = message_prompt(b1, b2, b3, "three");
    EXPECT_EQ(k, 'K');
}

TEST_F(Console, SingleButtonTakesEnter) {
    start("Enter");
    EXPECT_EQ(message_prompt(" ~Continue ", "", "", "Only one way on."), KEY_ENTER);
}

TEST_F(Console, WrappingAt49And50) {
    start("Enter,Enter,Enter");
    // 49 characters: written whole, not broken at a blank (with its leading
    // blank the last character reaches the window's next row).
    std::string m49 = "The quick brown fox jumps over the lazy dog again";
    ASSERT_EQ(m49.size(), 49u);
    message_prompt(" ~OK ", "", "", "%s", m49.c_str());
    expect_golden("common_wrap_49.txt", frame_with("lazy dog agai"));
    // 50 characters: broken at the last blank within the first 48.
    std::string m50 = "The quick brown fox jumps over the lazy dog again!";
    ASSERT_EQ(m50.size(), 50u);
    message_prompt(" ~OK ", "", "", "%s", m50.c_str());
    expect_golden("common_wrap_50.txt", frame_with("again!"));
    // A word longer than a line is cut at 48 characters, and the prompt
    // still answers.
    std::string word(100, 'W');
    EXPECT_EQ(message_prompt(" ~OK ", "", "", "%s", word.c_str()), KEY_ENTER);
    std::string f = frame_with("WWWW");
    EXPECT_NE(f.find("│ " + std::string(48, 'W') + "│"), std::string::npos) << f;
}

TEST_F(Console, ExitConfirmationGolden) {
    start("R,x");
    EXPECT_EQ(confirm_exit(), 0);
    expect_golden("common_confirm_exit.txt", frame_with("Exit requested"));
    EXPECT_EQ(confirm_exit(), 1);
}

TEST_F(Console, ProgressGoldenWithAttributes) {
    start("", {}, true);
    open_lower_window(1);
    close_lower_window();
    show_progress(0, 1000);          // a zero percentage, bar untouched
    scr::window(12, 22, 70, 22);
    show_text("%s", progress_bar_text);
    show_progress(555, 1000);
    scr::dump_frame();
    std::string last = frames().back();
    // Rows 20-24 of the text and of the attribute plane.
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < last.size()) {
        size_t e = last.find('\n', p);
        lines.push_back(last.substr(p, e - p));
        p = e + 1;
    }
    ASSERT_EQ(lines.size(), 50u);
    std::string part;
    for (int r : {19, 20, 21, 22, 23, 44, 45, 46, 47, 48})
        part += lines[static_cast<size_t>(r)] + "\n";
    expect_golden("common_progress.txt", part);
    // The bar text itself is never changed.
    EXPECT_STREQ(progress_bar_text, ".......20|.......40|.......60|.......80|......100|");
}

TEST_F(Console, ProgressEdges) {
    start("");
    // More done than the total stops at the end of the bar.
    scr::window(1, 1, 80, 25);
    scr::goto_xy(62, 22);
    show_text("#");
    show_progress(3000, 1000);
    EXPECT_EQ(scr::cell_at(61, 22).ch, '|');
    EXPECT_EQ(scr::cell_at(62, 22).ch, '#');
    // Large sizes do not wrap.
    show_progress(4000000000u, 4000000000u);
    EXPECT_EQ(row_text(21).substr(11, 5), "100.0");
    show_progress(1, 0);   // no total: no division
    EXPECT_EQ(row_text(21).substr(11, 5), "  0.0");
}

TEST_F(Console, TextsOfAnyLengthAreFormattedWhole) {
    start("");
    scr::window(1, 1, 80, 25);
    for (size_t len : {size_t{0}, size_t{1}, size_t{249}, size_t{250}, size_t{251}, size_t{260}, size_t{1000}}) {
        const std::string pad(len, 'x');
        scr::goto_xy(1, 1);
        EXPECT_EQ(show_text("%s%05d", pad.c_str(), 123), static_cast<int>(len + 5)) << len;
        // The number ends the text wherever the line wrapped to.
        const int end = static_cast<int>(len + 5) - 1;
        const int x = end % 80 + 1, y = (end / 80) % 25 + 1;
        if (len + 5 <= 80 * 25) {
            EXPECT_EQ(scr::cell_at(x, y).ch, '3') << len;
            EXPECT_EQ(scr::cell_at(x - 4 < 1 ? x : x - 4, y).ch, x - 4 < 1 ? '3' : '0') << len;
        }
    }
}

TEST_F(Console, AltLetterTable) {
    // Every Alt-letter: the letter itself, except Alt-G (Alt-F1) and Alt-H
    // (F1, help). Other extended keys are their scan code times 256.
    std::string script;
    std::vector<int> want;
    for (char c = 'A'; c <= 'Z'; ++c) {
        script += std::string("Alt-") + c + ",";
        want.push_back(c == 'G' ? KEY_ALT_F1 : c == 'H' ? KEY_F1 : c);
    }
    script += "Alt-1,F1,PgUp,PgDn,Alt-F1,a,Enter";
    for (int k : {0x7800, int{KEY_F1}, int{KEY_PGUP}, int{KEY_PGDN}, int{KEY_ALT_F1}, int{'a'}, int{KEY_ENTER}})
        want.push_back(k);
    start(script);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(get_key(0), want[i]) << "item " << i;
}

TEST_F(Console, RightClickIsEsc) {
    start("rclick:70:20");
    EXPECT_EQ(get_key(0), KEY_ESC);
}

TEST_F(Console, WaitAnyKey) {
    // Extended keys are passed over; a click anywhere counts.
    start("F1,b,c,click:5:5,d,Esc,R,e");
    wait_any_key(0);
    EXPECT_EQ(get_key(0), 'c');
    wait_any_key(0);
    EXPECT_EQ(get_key(0), 'd');
    wait_any_key(1);   // Esc, then Cancel Request
    EXPECT_EQ(get_key(0), 'e');
    EXPECT_EQ(button_bar.current, nullptr);
}

TEST_F(Console, WaitAnyKeyEscExit) {
    EXPECT_EXIT(
        {
            start("Esc,X");
            wait_any_key(1);
        },
        testing::ExitedWithCode(16), "");
}

TEST_F(Console, ButtonsAndHotAreas) {
    start("");
    scr::window(1, 1, 80, 25);
    scr::goto_xy(10, 5);
    add_button(&button_bar, " ", "~Hello");
    ASSERT_NE(button_bar.current, nullptr);
    hot_area* a = button_bar.current;
    EXPECT_EQ(a->key, 'H');
    EXPECT_EQ(a->x1, 10 * 8);
    EXPECT_EQ(a->x2, 10 * 8 + 4 * 8);
    EXPECT_EQ(a->y1, 4 * 8);
    EXPECT_EQ(a->y2, 4 * 8);
    EXPECT_EQ(scr::cell_at(11, 5).ch, 'H');
    EXPECT_EQ(scr::cell_at(11, 5).attr, 0x9B);
    EXPECT_EQ(scr::cell_at(12, 5).attr, 0x9F);
    EXPECT_EQ(scr::cell_at(10, 5).attr, 0xF0);
    add_key_button(&button_bar, "", " PgDn ", KEY_PGDN);
    EXPECT_EQ(button_bar.current->key, KEY_PGDN);
    EXPECT_EQ(button_bar.current->x2 - button_bar.current->x1, 5 * 8);
    EXPECT_EQ(button_bar.current->next, a);
    // A label without '~' writes nothing for add_button.
    add_button(&button_bar, "", "plain");
    EXPECT_EQ(scr::cell_at(22, 5).ch, ' ');
    push_areas(&button_bar);
    EXPECT_EQ(button_bar.current, nullptr);
    add_area(&button_bar, 29, 1, 1, 80, 25);
    pop_areas(&button_bar);
    EXPECT_EQ(button_bar.current->key, KEY_PGDN);
    EXPECT_EQ(button_bar.saved, nullptr);
    clear_areas(&button_bar);
    EXPECT_EQ(button_bar.current, nullptr);
}

TEST_F(Console, ListPaging) {
    start("PgDn,S,PgUp,S,C");
    list_long_page = 0;
    lines_to_show = 0;
    EXPECT_EQ(poll_list_keys(), KEY_PGDN);
    EXPECT_EQ(lines_to_show, 13);
    list_long_page = 1;
    lines_to_show = 0;
    poll_list_keys();   // S pauses again, then PgUp
    EXPECT_EQ(lines_to_show, -14);
    lines_to_show = 0;
    poll_list_keys();   // S, C
    EXPECT_EQ(lines_to_show, 0x7FFF);
    EXPECT_NE(row_text(21).find("Exit"), std::string::npos);
    EXPECT_NE(row_text(21).find("Stop"), std::string::npos);
}

TEST_F(Console, ListPagingExit) {
    EXPECT_EXIT(
        {
            start("X");
            lines_to_show = 0;
            poll_list_keys();
        },
        testing::ExitedWithCode(16), "");
}

TEST_F(Console, ColoursFromTheCommandTail) {
    start("", {"JOB.KSX", "/C:1:2:3:4:5:6:7:8"});
    const uint8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(color_slots[i], want[i]) << i;
    EXPECT_EQ(quiet_exit, 1);
}

TEST_F(Console, MonochromeWinsOverTheColourOption) {
    setenv("KSX_VIDEO", "mono", 1);
    start("", {"JOB.KSX", "/C:1:2:3:4:5:6:7:8"});
    const uint8_t want[8] = {0x07, 0x0F, 0x07, 0x07, 0x70, 0x0F, 0xF0, 0x70};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(color_slots[i], want[i]) << i;
}

TEST_F(Console, DefaultColours) {
    start("", {"JOB.KSX"});
    const uint8_t want[8] = {0x1F, 0x1F, 0xF0, 0xF0, 0x9F, 0x1B, 0xCF, 0x70};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(color_slots[i], want[i]) << i;
    EXPECT_EQ(quiet_exit, 0);
    EXPECT_EQ(scr::cursor_shape(), 0x2000);
}

// fatal_exit prints "\n %s\n" on standard error, also before init_screen,
// and nothing under the colour option.
TEST_F(Console, FatalExitText) {
    std::string out = (dir.path() / "out").string();
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stderr);
            fatal_exit(12, "Empty input file");
        },
        testing::ExitedWithCode(12), "");
    EXPECT_EQ(TempMachine::read_file(out), "\n Empty input file\n");
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stderr);
            start("", {"JOB.KSX", "/C:1:2:3:4:5:6:7:8"});
            fatal_exit(20, "Need to know backup type ( /TD, /TF, /TI)");
        },
        testing::ExitedWithCode(20), "");
    EXPECT_EQ(TempMachine::read_file(out), "");
}

// The user's screen, cursor and the exit handlers come back at the end.
void user_screen_then_fatal_exit(const TempMachine& m) {
    setenv("KSX_DRIVES", m.map_file().c_str(), 1);
    setenv("KSX_CONSOLE", "headless", 1);
    std::string err;
    std::vector<std::string> argv_s{"kessave"};
    std::vector<char*> argv{argv_s[0].data(), nullptr};
    if (!dos::boot(1, argv.data(), err))
        std::_Exit(99);
    scr::open();
    scr::window(1, 1, 80, 25);
    scr::goto_xy(1, 1);
    scr::put_text("USER");
    uint16_t shape = scr::cursor_shape();
    init_screen(kTitle);
    dos::add_exit_handler([shape] {
        bool same = scr::cell_at(1, 1).ch == 'U' && scr::cell_at(4, 1).ch == 'R' &&
                    scr::cursor_shape() == shape;
        std::fprintf(stderr, same ? "restored\n" : "not restored\n");
    });
    fatal_exit(16, "User requested exit");
}

TEST_F(Console, FatalExitRestoresTheScreen) {
    m.add_drive('C', "c");
    EXPECT_EXIT(user_screen_then_fatal_exit(m), testing::ExitedWithCode(16), "(^|\n)restored\n");
}

} // namespace
