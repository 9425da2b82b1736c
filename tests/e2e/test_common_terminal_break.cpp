// kessave on a real terminal (a private tmux server): Ctrl-C at its Keep /
// Delete prompt ends the run with 16, the user's terminal comes back (main
// screen, visible cursor, mouse reporting off) and "User requested exit" is
// printed on it afterwards. Skipped where tmux is not installed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <unistd.h>

#include "tests/support/machine.h"
#include "tests/support/tmux.h"

using namespace ksxtest;

namespace {

TEST(TerminalBreak, CtrlCAtAPromptEndsWith16AndGivesTheTerminalBack) {
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    std::string exe = bin_path("kessave");
    ASSERT_EQ(access(exe.c_str(), X_OK), 0) << exe;
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path d = m.add_drive('D', "d");
    TempMachine::write_file(c / "X" / "ONE.TXT", "one");
    TempMachine::write_file(d / "T" / "OLD.TXT", "old");
    TempMachine::write_file(m.root() / "JOB.KSX", "D:\\T /TF /D\r\nC:\\X\\*.*\r\n");

    // The pane's shell ignores the interrupt, so only kessave gets it.
    std::ostringstream s;
    s << "trap '' INT\n"
      << "cd " << shell_quote(m.root().string()) << "\n"
      << "echo BEFORE-MARK\n"
      << "env -u KSX_CONSOLE -u KSX_KEYS -u KSX_SCREEN_DUMP -u KSX_VIDEO -u KSX_LOG"
      << " KSX_DRIVES=" << shell_quote(m.map_file().string()) << " TZ=UTC"
      << " KSX_CLOCK=2026-03-14T10:20:30 " << shell_quote(exe) << " JOB.KSX\n"
      << "echo EXIT=$?\n"
      << "read x\n";
    fs::path script = m.root() / "run.sh";
    TempMachine::write_file(script, s.str());

    Tmux t("ksxbreak");
    t.start(script.string(), 100, 30);
    ASSERT_TRUE(t.wait_for("Disk currently contains files")) << t.screen();
    EXPECT_EQ(t.flags().substr(0, 3), "1 0") << "program screen: alternate on, cursor off";
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("EXIT=16")) << t.screen();
    EXPECT_EQ(t.flags(), "0 1 0 0 0") << "alternate cursor mouse-any mouse-standard keypad";
    std::string after = t.screen();
    EXPECT_NE(after.find("BEFORE-MARK"), std::string::npos) << after;
    EXPECT_NE(after.find(" User requested exit"), std::string::npos) << after;
    EXPECT_EQ(after.find("Message Center"), std::string::npos) << after;
    // Nothing past the prompt ran: the old file is still alone there.
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "T"), fs::directory_iterator{}), 1);
}

} // namespace
