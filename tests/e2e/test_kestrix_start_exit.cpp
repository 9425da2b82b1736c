// kestrix's start-up and exit: the first start without LAST.KSX, the exit
// questions (-46, -39) and LAST.KSX written at every exit.
#include "tests/e2e/test_kestrix_support.h"

namespace ksxtest {
namespace {

using StartExit = KestrixScreen;

TEST_F(StartExit, FirstStartReportsTheMissingJobKeepsTheDefaultsAndWritesLastKsx) {
    start({});
    ASSERT_TRUE(shows("cannot be found in the current path"));
    keys("Enter");
    ASSERT_TRUE(at_main_screen());
    std::string s = t.screen();
    for (const char* text : {"Kestrix, version 2.0", "Type: FULL", "Archive bit: CLEARED", "Media: 360k",
                             "Drive: A:", "Format: AUTO", "Delete: ON", "Exit Kestrix", "<F1>     ALT<F1>",
                             "Config File", "Inc/Exc        Path and File Name"})
        EXPECT_NE(s.find(text), std::string::npos) << text << "\n" << s;
    // Esc asks -46; Cancel Request keeps the program running.
    keys("Escape");
    ASSERT_TRUE(shows("Kestrix is about to exit."));
    keys("r");
    ASSERT_TRUE(never_shows("EXIT="));
    ASSERT_TRUE(never_shows("about to exit"));
    keys("Escape");
    ASSERT_TRUE(shows("Kestrix is about to exit."));
    keys("x");
    ASSERT_TRUE(ended(0));
    EXPECT_TRUE(shows("Thank you for using Kestrix"));
    // The defaults' options line; the list lines are the fresh list's.
    std::string last = read(file("LAST.KSX"));
    EXPECT_EQ(last.substr(0, last.find('\n') + 1), "A: /TF /M:1 /F /D \r\n") << last;
}

TEST_F(StartExit, ClosingTextIsLeftOutWithSh) {
    TempMachine::write_file(file("LAST.KSX"), "D: /TF /M:0 /D \r\nC:\\DATA\\*.*/s\r\n");
    start({"/SH"});
    ASSERT_TRUE(at_main_screen());
    EXPECT_TRUE(shows("Drive: D:"));
    keys("x");
    ASSERT_TRUE(ended(0));
    EXPECT_EQ(t.screen().find("Thank you"), std::string::npos) << t.screen();
}

// The exit paths with unsaved changes: a named job asks -39, a LAST job
// only -46; LAST.KSX is written whatever the answer.
struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    const char* exit_key;     // the Exit button or Esc
    const char* question;     // text of the question asked, "" for none
    const char* answer;       // hot key of the answer
    bool saves_job;           // MYSET.KSX rewritten
    bool exits;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitPaths : public KestrixScreen, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitPaths, AskAsTheJobRequiresAndAlwaysWriteLastKsx) {
    const ExitCase& k = GetParam();
    // The comment line shows whether a file was rewritten.
    const std::string job = "; my job\r\nD:\\SETS\\ /TI /M:0 /D \r\nC:\\WORK\\*.*/s\r\n";
    TempMachine::write_file(file("MYSET.KSX"), job);
    TempMachine::write_file(file("LAST.KSX"), job);
    start(k.args);
    ASSERT_TRUE(at_main_screen());
    ASSERT_TRUE(shows("Type: INCREMENTAL"));
    keys(k.exit_key);
    if (*k.question) {
        ASSERT_TRUE(shows(k.question));
        keys(k.answer);
    }
    if (!k.exits) {
        ASSERT_TRUE(never_shows("EXIT="));
        keys("x");
        if (*k.question) {
            ASSERT_TRUE(shows(k.question));
        }
        keys("x");
    }
    ASSERT_TRUE(ended(0));
    const std::string written = "D:\\SETS\\ /TI /M:0 /D \r\nC:\\WORK\\*.*/s\r\n";
    EXPECT_EQ(read(file("MYSET.KSX")), k.saves_job ? written : job);
    EXPECT_EQ(read(file("LAST.KSX")), written);
}

const std::string kMyset = "C:\\KESTRIX\\MYSET";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitPaths,
    ::testing::Values(
        ExitCase{"UnchangedExitButtonEndsAtOnce", {kMyset}, "x", "", "", false, true},
        ExitCase{"UnchangedEscAsks46", {kMyset}, "Escape", "Kestrix is about to exit.", "c", false, true},
        ExitCase{"ChangedContinueSaves", {kMyset, "/C"}, "x", "Changes have been made", "c", true, true},
        ExitCase{"ChangedExitProgramDoesNotSave", {kMyset, "/C"}, "x", "Changes have been made", "x", false, true},
        ExitCase{"ChangedCancelStays", {kMyset, "/C"}, "x", "Changes have been made", "r", false, false},
        ExitCase{"ChangedGluedSwitch", {kMyset + "/C"}, "Escape", "Changes have been made", "x", false, true},
        ExitCase{"ChangedLastAsksOnly46", {"C:\\KESTRIX\\LAST", "/C"}, "Escape", "Kestrix is about to exit.", "x",
                 false, true}),
    [](const ::testing::TestParamInfo<ExitCase>& p) { return std::string{p.param.name}; });

} // namespace
} // namespace ksxtest
