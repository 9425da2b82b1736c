// What kestrix hands to keshand, the display switches and the screen's
// rows: the six arguments, "/T" for a graphics request, "/M", "/C", and the
// key summary on tall screens.
#include "tests/e2e/test_kestrix_support.h"

namespace ksxtest {
namespace {

// Tests what kestrix passes to keshand and how it lays out its screen. SetUp writes JOB.KSX in the
// program directory, which is the job that kJob names. recording_launcher replaces kessave and
// keshand with shell scripts: keshand writes its own path and each argument on a line of its own
// to the file launch, then exits with 7. launch_args reads that file back, so the HandOver cases
// can compare the six arguments. The other tests check the changed flag on exit, the refusal of a
// backup to the root, monochrome output, terminal size checks, resizing, and the Rows cases for
// the key summary.
class Display : public KestrixScreen {
protected:
    void SetUp() override {
        KestrixScreen::SetUp();
        if (IsSkipped())
            return;
        TempMachine::write_file(file("JOB.KSX"), "D:\\BACKUP\\ /TF /M:0 /D \r\nC:\\DATA\\*.*/s\r\n");
    }
    // A keshand that only records how it was started.
    void recording_launcher() {
        // The keshand script ends with exit 7 so that ended(7) can tell that the hand-over took
        // place; kessave simply fails with 1.
        private_bin({{"kessave", "#!/bin/sh\nexit 1\n"},
                     {"keshand", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " +
                                     shell_quote((m.root() / "launch").string()) + "\nexit 7\n"}},
                    false);
    }
    std::vector<std::string> launch_args() {
        std::vector<std::string> out;
        std::string text = read(m.root() / "launch"), line;
        // The text is split at each newline, and a final piece with no newline is dropped; because
        // printf ends every argument with one, "a\nb\n" gives {"a", "b"}.
        for (char ch : text) {
            if (ch == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += ch;
            }
        }
        return out;
    }
};

// name labels the test, args is kestrix's command line, and display_switch is the third argument
// keshand is expected to receive.
struct SwitchCase {
    const char* name;
    std::vector<std::string> args;
    const char* display_switch;
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class HandOver : public Display, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(HandOver, KeshandGetsKestrixItsSwitchesTheEngineTheJobAndTheColours) {
    const SwitchCase& k = GetParam();
    recording_launcher();
    start(k.args);
    ASSERT_TRUE(at_main_screen());
    keys("p");
    // The session ends with the recording keshand's exit code 7.
    ASSERT_TRUE(ended(7));
    auto a = launch_args();
    ASSERT_EQ(a.size(), 6u) << read(m.root() / "launch");
    EXPECT_EQ(a[0], bin + "keshand");
    EXPECT_EQ(a[1], "KESTRIX.EXE");
    EXPECT_EQ(a[2], k.display_switch);
    EXPECT_EQ(a[3], "KESSAVE.EXE");
    EXPECT_EQ(a[4], "LAST.KSX");
    // The colour argument starts with /C: and holds eight colons in all, counting the one in that
    // prefix.
    EXPECT_EQ(a[5].rfind("/C:", 0), 0u) << a[5];
    EXPECT_EQ(std::count(a[5].begin(), a[5].end(), ':'), 8) << a[5];
    // The screen was given back before the hand-over.
    EXPECT_EQ(t.flags().substr(0, 3), "0 1");
}

// No extension is given; the name resolves to the JOB.KSX that SetUp writes in C:\KESTRIX.
const std::string kJob = "C:\\KESTRIX\\JOB";

// The expected switch is always the bare job name plus /T: /G still gives /T, /M and /C are
// appended in order, and /NVGA glued onto the job name is moved after /T.
INSTANTIATE_TEST_SUITE_P(
    Switches, HandOver,
    ::testing::Values(SwitchCase{"Plain", {kJob}, "JOB/T"},
                      SwitchCase{"GraphicsRequestFallsBackToText", {kJob, "/G"}, "JOB/T"},
                      SwitchCase{"MonoAndChanged", {kJob, "/M", "/C"}, "JOB/T/M/C"},
                      SwitchCase{"NvgaGlued", {kJob + "/NVGA"}, "JOB/T/NVGA"}),
    [](const ::testing::TestParamInfo<SwitchCase>& p) { return std::string{p.param.name}; });

// With /C and the real engines, the preview returns and kestrix starts a second time; the changed
// flag survives, so exit asks the unsaved-changes question before a second x ends it.
TEST_F(Display, TheChangedFlagComesBackFromTheRunAndTheExitAsks39) {
    TempMachine::write_file(c / "DATA" / "A.TXT", "x\r\n");
    fs::create_directories(d / "BACKUP");
    real_engines();
    start({kJob, "/C"});
    ASSERT_TRUE(started(1));
    keys("p");
    ASSERT_TRUE(started(2));
    ASSERT_TRUE(shows("Config File    JOB"));
    keys("x");
    ASSERT_TRUE(shows("Changes have been made to the configuration file without saving the changes."));
    keys("x");
    ASSERT_TRUE(ended(0));
}

TEST_F(Display, StartBackupToTheCurrentDrivesRootWithDeleteIsRefusedWith38) {
    TempMachine::write_file(file("ROOT.KSX"), "C:\\ /TF /M:0 /D \r\nC:\\DATA\\*.*/s\r\n");
    recording_launcher();
    start({"C:\\KESTRIX\\ROOT"});
    ASSERT_TRUE(at_main_screen());
    keys("b");
    ASSERT_TRUE(shows("root directory"));
    keys("Enter");
    ASSERT_TRUE(at_main_screen());
    // The refused backup wrote no LAST.KSX and did not hand over.
    EXPECT_FALSE(fs::exists(file("LAST.KSX")));
    // The check belongs to Start Backup only: a preview goes ahead.
    keys("p");
    ASSERT_TRUE(ended(7));
    EXPECT_EQ(launch_args().size(), 6u);
}

TEST_F(Display, MonochromeUsesNoColours) {
    // In colour the screen has blue in it.
    start({kJob});
    ASSERT_TRUE(at_main_screen());
    // \x1b[44m is a blue background.
    EXPECT_NE(t.screen_with_colours().find("\x1b[44m"), std::string::npos);
    keys("x");
    ASSERT_TRUE(ended(0));
    t.tmux("kill-session -t t");

    start({kJob, "/M"});
    ASSERT_TRUE(at_main_screen());
    std::string s = t.screen_with_colours();
    // These are the SGR foreground codes 31 to 36 and background codes 41 to 46.
    for (const char* colour : {"\x1b[41m", "\x1b[42m", "\x1b[43m", "\x1b[44m", "\x1b[45m", "\x1b[46m", "\x1b[31m",
                               "\x1b[32m", "\x1b[33m", "\x1b[34m", "\x1b[35m", "\x1b[36m"})
        EXPECT_EQ(s.find(colour), std::string::npos) << "colour " << colour + 1;
    keys("x");
    ASSERT_TRUE(ended(0));
}

TEST_F(Display, ASmallTerminalGetsAMessageUntilEnlarged) {
    // Starts with 60 columns and 20 rows, below the 80 by 25 the message asks for.
    start({kJob}, "", 60, 20);
    ASSERT_TRUE(shows("kestrix needs a terminal of at least 80 columns and 25 rows; this one has 60 x 20."));
    t.tmux("resize-window -t t -x 80 -y 25");
    ASSERT_TRUE(at_main_screen());
    EXPECT_EQ(t.screen().find("needs a terminal"), std::string::npos);
    keys("x");
    ASSERT_TRUE(ended(0));
}

TEST_F(Display, AResizedTerminalGetsTheScreenRebuiltToItsSize) {
    start({kJob});
    ASSERT_TRUE(at_main_screen());
    EXPECT_TRUE(never_shows("MENU COMMANDS"));
    t.tmux("resize-window -t t -x 100 -y 30");
    ASSERT_TRUE(shows("MENU COMMANDS"));
    // The status windows moved to the new right edge.
    std::string s = t.screen();
    size_t row = s.find("Backup/Restore Status");
    size_t line_start = s.rfind('\n', row) + 1;
    std::string line = s.substr(line_start, s.find('\n', row) - line_start);
    EXPECT_EQ(line.substr(line.size() - std::string("┐│").size()), "┐│") << line;
    // size() counts bytes, not columns, and each box character takes several bytes in UTF-8.
    EXPECT_GT(line.size(), std::string(80, ' ').size() + 40) << "the line is 100 columns of box characters";
    t.tmux("resize-window -t t -x 80 -y 25");
    EXPECT_TRUE(gone("MENU COMMANDS"));
    EXPECT_TRUE(at_main_screen());
    keys("x");
    ASSERT_TRUE(ended(0));
}

struct RowsCase {
    int rows;
    bool key_summary;
    // Each case gives the terminal height, whether the key summary appears, and how many
    // include/exclude rows are shown.
    int summary_rows;   // include/exclude rows shown
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.rows << " rows"; }

class Rows : public Display, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(Rows, TheKeySummaryShowsOnScreensOfTwentySixRowsOrMore) {
    // Twenty lines: more than any of the screens shows.
    std::string job = "D:\\BACKUP\\ /TF /M:0 /D \r\n";
    // Twenty include lines are more than any of the screens shows, so the rows shown equal the
    // room the layout leaves.
    for (int i = 0; i < 20; ++i)
        job += "C:\\DIR" + std::to_string(i) + "\\*.*/s\r\n";
    TempMachine::write_file(file("JOB.KSX"), job);
    start({kJob}, "", 80, GetParam().rows);
    ASSERT_TRUE(at_main_screen());
    std::string s = t.screen();
    for (const char* text : {"MENU COMMANDS", "EDIT COMMANDS", "↑   Prev Item", "↓   Next Item", "<Esc> Exit Level"})
        EXPECT_EQ(s.find(text) != std::string::npos, GetParam().key_summary) << text << "\n" << s;
    // The rows left over go to the include/exclude summary.
    int shown = 0;
    // Each occurrence of "Subdir" is counted once; starting the next search at at + 1 keeps the
    // same match from being counted again.
    for (size_t at = s.find("Subdir"); at != std::string::npos; at = s.find("Subdir", at + 1))
        ++shown;
    EXPECT_EQ(shown, GetParam().summary_rows) << s;
    // The window fills the terminal.
    size_t lines = static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
    // The newline count plus one is the number of lines, which must reach the terminal height.
    EXPECT_GE(lines + 1, static_cast<size_t>(GetParam().rows));
    EXPECT_NE(s.rfind("└"), std::string::npos);
    keys("x");
    ASSERT_TRUE(ended(0));
}

// At 25 rows there is no key summary and 4 list rows; at 26 the summary appears and leaves 1; each
// further row adds one, giving 15 at 40.
INSTANTIATE_TEST_SUITE_P(Heights, Rows, ::testing::Values(RowsCase{25, false, 4}, RowsCase{26, true, 1}, RowsCase{40, true, 15}),
                         [](const ::testing::TestParamInfo<RowsCase>& p) { return std::to_string(p.param.rows); });

} // namespace
} // namespace ksxtest
