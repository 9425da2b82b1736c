// Medium keys in a real terminal: Ctrl-F3 / Ctrl-F4 at kesload's disk
// prompt show which medium is now in the drive, and the prompt no longer
// names the disk taken out. Runs in a private tmux server.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/machine.h"
#include "tests/support/tmux.h"

namespace {

using namespace ksxtest;

TEST(TerminalMedia, MediumKeysAtTheDiskPromptShowTheNewMedium) {
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path a = m.add_drive('A', "a", "removable capacity=40960 feed=auto");
    m.write();
    TempMachine::write_file(c / "DATA" / "R1.BIN", random_bytes(50000, 7));
    TempMachine::write_file(m.root() / "save.ksx", "A: /TF /NL\r\nC:\\DATA\\*.*\r\n");
    RunOptions o;
    o.dump = false;
    ASSERT_EQ(run_program(m, "kessave", {"save.ksx"}, o).exit_code, 1);
    ASSERT_TRUE(fs::exists(a / "DISK02")) << "the set should span two media";

    // Restore by hand: medium 2 (the index) is still in the drive.
    std::string map = "C: " + c.string() + "\nA: " + a.string() + " removable capacity=40960 feed=manual\n";
    TempMachine::write_file(m.root() / "manual.map", map);
    TempMachine::write_file(m.root() / "load.ksx", "A:\r\nC:\\DATA\\*.* C:\\OUT\\\r\n");
    std::string script = (m.root() / "run.sh").string();
    TempMachine::write_file(script, "cd " + shell_quote(m.root().string()) +
                                        "\nenv -u KSX_CONSOLE -u KSX_KEYS -u KSX_SCREEN_DUMP KSX_DRIVES=" +
                                        shell_quote((m.root() / "manual.map").string()) + " " +
                                        shell_quote(bin_path("kesload")) + " load.ksx\necho EXIT=$?\nread x\n");
    Tmux t;
    t.start(script, 100, 30);
    ASSERT_TRUE(t.wait_for("The current")) << t.screen();
    ASSERT_TRUE(t.wait_until([&] { return t.flat().find("insert disk 1") != std::string::npos &&
                                          t.flat().find("disk is 2.") != std::string::npos; }))
        << t.screen();
    t.keys("C-F3");
    // The note says which medium is in now; the prompt for disk 1 is gone,
    // and the restore goes on to ask for disk 2 while disk 1 is in.
    ASSERT_TRUE(t.wait_for("now holds medium 1")) << t.screen();
    ASSERT_TRUE(t.wait_until([&] { return t.flat().find("insert disk 2") != std::string::npos &&
                                          t.flat().find("disk is 1.") != std::string::npos; }))
        << t.screen();
    t.keys("C-F4");
    ASSERT_TRUE(t.wait_for("EXIT=3")) << t.screen();
    EXPECT_EQ(TempMachine::read_file(c / "OUT" / "R1.BIN"), TempMachine::read_file(c / "DATA" / "R1.BIN"));
}

} // namespace
