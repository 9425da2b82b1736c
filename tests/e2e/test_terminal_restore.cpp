// The terminal backend run for real inside a private tmux server: keys,
// clicks and colours reach the program, and the user's terminal comes back
// (main screen, visible cursor, mouse reporting off) after a normal end, a
// fatal-style exit, SIGTERM and Ctrl-C.
#include "tests/support/machine.h"
#include "tests/support/tmux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace ksxtest;

class TerminalRestore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
        demo_ = bin_path("tests/screen_demo");
        ASSERT_EQ(access(demo_.c_str(), X_OK), 0) << "build the screen_demo target first: " << demo_;
        machine_.add_drive('C', "c");
    }

    // Writes the pane's script: a marker line, the demo, its exit code, then
    // a wait so the pane stays alive for inspection.
    std::string script(const std::string& mode, const std::string& env = "") {
        std::string path = (machine_.root() / ("run-" + mode + ".sh")).string();
        std::ostringstream s;
        s << "trap '' INT\n"
          << "echo BEFORE-MARK\n"
          // A child shell notes its pid and becomes the demo.
          << "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " << shell_quote(pid_file())
          << " env -u KSX_CONSOLE -u KSX_KEYS -u KSX_SCREEN_DUMP -u KSX_VIDEO " << env
          << " KSX_DRIVES=" << shell_quote(machine_.map_file().string()) << " "
          << shell_quote(demo_) << " " << mode << "\n"
          << "echo EXIT=$?\n"
          << "read x\n";
        TempMachine::write_file(path, s.str());
        return path;
    }

    std::string pid_file() const { return (machine_.root() / "demo.pid").string(); }
    pid_t demo_pid() const { return std::atoi(TempMachine::read_file(pid_file()).c_str()); }

    void start(Tmux& t, const std::string& mode, const std::string& env = "") {
        t.start(script(mode, env), 100, 30);
        ASSERT_TRUE(t.wait_for("Press keys")) << t.screen();
        // The program's screen: alternate screen on, cursor hidden, mouse on.
        EXPECT_EQ(t.flags().substr(0, 3), "1 0") << t.flags();
    }

    static void expect_restored(Tmux& t) {
        std::string f = t.flags();
        EXPECT_EQ(f, "0 1 0 0 0") << "alternate cursor mouse-any mouse-std keypad";
        std::string s = t.screen();
        EXPECT_NE(s.find("BEFORE-MARK"), std::string::npos) << s;
        EXPECT_EQ(s.find("SCREEN DEMO"), std::string::npos) << s;
    }

    TempMachine machine_;
    std::string demo_;
};

TEST_F(TerminalRestore, NormalEndGivesBackTheTerminalAndKeysArriveAsBiosWords) {
    Tmux t;
    start(t, "keys");
    std::string coloured = t.screen_with_colours();
    // 4Eh: yellow on red; 1Fh: white on blue; F0h with bright backgrounds:
    // black on bright white.
    EXPECT_NE(coloured.find("93m"), std::string::npos);
    EXPECT_NE(coloured.find("41m"), std::string::npos);
    EXPECT_NE(coloured.find("44m"), std::string::npos);
    EXPECT_NE(coloured.find("107m"), std::string::npos);
    std::string s = t.screen();
    EXPECT_NE(s.find("╔════╗"), std::string::npos) << s;
    EXPECT_NE(s.find("√ ↑↓→←"), std::string::npos) << s;

    t.keys("F1 F10 PageUp PageDown Up M-x M-g a Enter");
    ASSERT_TRUE(t.wait_for("key 1C0D")) << t.screen();
    // A left press at column 5, row 3 as the terminal reports it (X10 mouse).
    t.tmux("send-keys -t t -l " + shell_quote("\x1b[M %#"));
    ASSERT_TRUE(t.wait_for("click 5 3")) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    expect_restored(t);
    EXPECT_NE(t.screen().find("demo log: [key 3B00] [key 4400] [key 4900] [key 5100] [key 4800] "
                              "[key 2D00] [key 2200] [key 1E61] [key 1C0D] [click 5 3] [key 1071]"),
              std::string::npos)
        << t.screen();
}

TEST_F(TerminalRestore, EightColourTerminalsShowBrightColoursAsBold) {
    Tmux t;
    start(t, "keys", "TERM=screen");
    std::string c = t.screen_with_colours();
    // 4Eh: bold brown (yellow) on red; F0h: black on light grey.
    EXPECT_NE(c.find("\x1b[1m\x1b[33m\x1b[41m SCREEN DEMO"), std::string::npos) << c;
    EXPECT_NE(c.find("\x1b[30m\x1b[47m"), std::string::npos) << c;
    EXPECT_EQ(c.find("107m"), std::string::npos) << c;
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    expect_restored(t);
}

TEST_F(TerminalRestore, CtrlF4ChangesTheMediumOfTheRequestedDrive) {
    machine_.add_drive('A', "a", "removable capacity=1474560 feed=manual");
    Tmux t;
    start(t, "keys");
    ASSERT_TRUE(t.wait_for("medium A:1")) << t.screen();
    t.keys("C-F4");
    ASSERT_TRUE(t.wait_for("medium A:2")) << t.screen();
    // Ctrl-F3 takes it back to the previous medium, never below the first.
    t.keys("C-F3");
    t.keys("C-F3");
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    // The medium keys are the platform's: the program never saw them.
    EXPECT_NE(t.screen().find("demo log: [medium A:1] [medium A:2] [medium A:1] [key 1071]"),
              std::string::npos)
        << t.screen();
}

TEST_F(TerminalRestore, FatalStyleExitGivesBackTheTerminal) {
    Tmux t;
    start(t, "fatal");
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=3")) << t.screen();
    expect_restored(t);
}

TEST_F(TerminalRestore, SigtermGivesBackTheTerminal) {
    Tmux t;
    start(t, "keys");
    pid_t pid = demo_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(t.wait_for("EXIT=16")) << t.screen();
    expect_restored(t);
}

TEST_F(TerminalRestore, CtrlCGivesBackTheTerminal) {
    Tmux t;
    start(t, "keys");
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("EXIT=16")) << t.screen();
    expect_restored(t);
}

TEST_F(TerminalRestore, SmallTerminalGetsAClearMessageUntilEnlarged) {
    Tmux t;
    t.start(script("keys"), 60, 20);
    ASSERT_TRUE(t.wait_until([&] {
        return t.flat().find("needs a terminal of at least 80 columns and 25 rows; this one has 60 x 20.") !=
               std::string::npos;
    })) << t.screen();
    t.tmux("resize-window -t t -x 100 -y 30");
    ASSERT_TRUE(t.wait_for("Press keys")) << t.screen();
    EXPECT_EQ(t.screen().find("at least 80 columns"), std::string::npos) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    expect_restored(t);
}

// Started too small and enlarged before the end: none of the program's
// coloured rows may stay on the shell's screen.
TEST_F(TerminalRestore, StartedSmallThenEnlargedLeavesNoColouredRows) {
    Tmux t;
    t.start(script("keys"), 60, 20);
    ASSERT_TRUE(t.wait_until([&] { return t.flat().find("needs a terminal of at least") != std::string::npos; }))
        << t.screen();
    t.tmux("resize-window -t t -x 100 -y 30");
    ASSERT_TRUE(t.wait_for("Press keys")) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
    std::string coloured = t.screen_with_colours();
    // The demo's screen is blue and grey (backgrounds 44 and 47).
    for (const char* bg : {"\x1b[44m", "\x1b[47m", "\x1b[104m"})
        EXPECT_EQ(coloured.find(bg), std::string::npos) << coloured;
    EXPECT_EQ(t.screen().find("SCREEN DEMO"), std::string::npos) << t.screen();
}

} // namespace
