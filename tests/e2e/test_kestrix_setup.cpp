// The setup menus, their choice dialogs, the drive entry and the status
// windows: settings changed on the screen reach LAST.KSX.
#include "tests/e2e/test_kestrix_support.h"

#include <cstdio>

namespace ksxtest {
namespace {

class Setup : public KestrixScreen {
protected:
    void SetUp() override {
        KestrixScreen::SetUp();
        if (IsSkipped())
            return;
        TempMachine::write_file(file("LAST.KSX"), "D:\\BACKUP\\ /TF /M:0 /D \r\nC:\\WORK\\*.*/s\r\n");
    }
    // The first line of LAST.KSX after the program ended.
    std::string options_line() {
        std::string s = read(file("LAST.KSX"));
        return s.substr(0, s.find("\r\n"));
    }
    // From the main menu to the Backup/Restore Status window's first line:
    // Tab passes the Exit button.
    void to_status_window() {
        keys("Tab");
        keys("Tab");
    }
};

TEST_F(Setup, SteppingTheTypeLineMovesTheArchiveLineWithIt) {
    start({});
    ASSERT_TRUE(at_main_screen());
    ASSERT_TRUE(shows(" Type: FULL"));
    ASSERT_TRUE(shows(" Archive bit: CLEARED"));
    to_status_window();
    keys("Enter");
    ASSERT_TRUE(shows(" Type: INCREMENTAL"));
    EXPECT_TRUE(shows(" Archive bit: CLEARED"));
    keys("Enter");
    ASSERT_TRUE(shows(" Type: DIFFERENTIAL"));
    EXPECT_TRUE(shows(" Archive bit: UNCHANGED"));
    // The archive line refuses CLEARED while DIFFERENTIAL (-34).
    keys("Down");
    keys("Enter");
    ASSERT_TRUE(shows("Message Center"));
    keys("Enter");
    ASSERT_TRUE(gone("Message Center"));
    EXPECT_TRUE(shows(" Archive bit: UNCHANGED"));
    // Back on the type line: DIFFERENTIAL to FULL sets CLEARED again.
    keys("Up");
    keys("Enter");
    ASSERT_TRUE(shows(" Type: FULL"));
    EXPECT_TRUE(shows(" Archive bit: CLEARED"));
    keys("Enter");
    ASSERT_TRUE(shows(" Type: INCREMENTAL"));
    // Space steps as Enter does: compression OFF.
    keys("Down");
    keys("Down");
    keys("Space");
    ASSERT_TRUE(shows(" Compression: OFF"));
    keys("Escape");
    keys("x");
    ASSERT_TRUE(ended(0));
    std::string line = options_line();
    EXPECT_NE(line.find("/TI"), std::string::npos) << line;
    EXPECT_NE(line.find("/NCMP"), std::string::npos) << line;
    EXPECT_EQ(line.find("/NCA"), std::string::npos) << line;
}

TEST_F(Setup, TheMediaDialogTurnsADosTargetIntoItsDriveWithDeleteOn) {
    TempMachine::write_file(file("LAST.KSX"), "D:\\BACKUP\\ /TF /M:0 \r\nC:\\WORK\\*.*/s\r\n");
    start({});
    ASSERT_TRUE(at_main_screen());
    ASSERT_TRUE(shows(" Drive: D:\\BACKUP\\"));
    ASSERT_TRUE(shows(" Delete: OFF"));
    keys("s");
    ASSERT_TRUE(shows("Initialize Hardware Setup"));
    keys("i");
    ASSERT_TRUE(shows("Set Backup Media"));
    keys("m");
    ASSERT_TRUE(shows("Leave as is"));
    ASSERT_TRUE(shows("<F1>     ALT<F1>"));
    keys("4");
    ASSERT_TRUE(gone("Leave as is"));
    ASSERT_TRUE(shows(" Delete: ON"));
    EXPECT_TRUE(shows(" Drive: D:"));
    EXPECT_TRUE(never_shows(" Drive: D:\\BACKUP", 300));
    // Never Delete Files is refused with floppy media (-7).
    keys("r");
    ASSERT_TRUE(shows("Setup Advanced Backup Options"));
    keys("a");
    ASSERT_TRUE(shows("Set Auto Delete Option"));
    keys("d");
    ASSERT_TRUE(shows("Never Delete Files"));
    keys("n");
    ASSERT_TRUE(shows("Message Center"));
    keys("Enter");
    ASSERT_TRUE(gone("Message Center"));
    EXPECT_TRUE(shows(" Delete: ON"));
    keys("Escape");
    keys("Escape");
    ASSERT_TRUE(at_main_screen());
    keys("x");
    ASSERT_TRUE(ended(0));
    std::string line = options_line();
    EXPECT_EQ(line.substr(0, 3), "D: ") << line;
    EXPECT_NE(line.find("/M:4"), std::string::npos) << line;
    EXPECT_NE(line.find("/D"), std::string::npos) << line;
}

TEST_F(Setup, TheDriveEntryRefusesBadPathsAndStoresAGoodOne) {
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("s");
    keys("i");
    ASSERT_TRUE(shows("Set Backup Drive"));
    keys("d");
    ASSERT_TRUE(shows("You need not enter a colon."));
    struct Case {
        const char* entry;
        const char* shown;   // part of the message
    };
    // d:backup lacks the leading backslash, D:\MY.DIR holds a dot (-43);
    // Q lies beyond the drive map's last drive (-42).
    const Case cases[] = {{"d:backup", "Directory names must begin"},
                          {"D:\\MY.DIR", "Directory names must begin"},
                          {"Q", "The target must be a valid DOS drive"}};
    for (const Case& k : cases) {
        type_field(k.entry);
        keys("Enter");
        ASSERT_TRUE(shows("Message Center")) << k.entry;
        EXPECT_TRUE(shows(k.shown)) << k.entry;
        keys("Enter");
        ASSERT_TRUE(shows("You need not enter a colon.")) << k.entry;
        EXPECT_TRUE(shows(" Drive: D:\\BACKUP\\")) << k.entry;
    }
    type_field("d:\\sets");
    keys("Enter");
    ASSERT_TRUE(gone("You need not enter a colon."));
    ASSERT_TRUE(shows(" Drive: D:\\SETS\\"));
    keys("Escape");
    keys("Escape");
    ASSERT_TRUE(at_main_screen());
    keys("x");
    ASSERT_TRUE(ended(0));
    EXPECT_EQ(options_line().substr(0, 9), "D:\\SETS\\ ");
}

TEST_F(Setup, GraphicsModeFindsNoDisplayAndTheTextScreenStays) {
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("s");
    keys("i");
    keys("s");
    ASSERT_TRUE(shows("Graphics Mode"));
    keys("g");
    ASSERT_TRUE(gone("Graphics Mode"));
    ASSERT_TRUE(shows("Set Backup Media"));
    keys("Escape");
    keys("Escape");
    ASSERT_TRUE(at_main_screen());
    // The job is untouched: no question at the exit.
    keys("x");
    ASSERT_TRUE(ended(0));
}


TEST_F(Setup, AFirstStartBeginsWithTheTenFreshLines) {
    fs::remove(file("LAST.KSX"));
    start({});
    ASSERT_TRUE(shows("cannot be found in the current path"));
    keys("Enter");
    ASSERT_TRUE(at_main_screen());
    EXPECT_TRUE(shows("Include    C:\\*.*"));
    keys("x");
    ASSERT_TRUE(ended(0));
    std::string last = read(file("LAST.KSX"));
    EXPECT_EQ(last.substr(last.find("\r\n") + 2), "C:\\*.*/s\r\n") << last;
}

// --help and --version answer before any drive map is read.
TEST(KestrixCli, HelpAndVersionWorkWithoutADriveMap) {
    struct Case {
        const char* arg;
        const char* shown;
    };
    for (const Case& c : {Case{"--help", "Usage: kestrix"}, Case{"--version", "kestrix (Kestrix) "},
                          Case{"-h", "/SH no closing text"}}) {
        std::string cmd = "KSX_DRIVES=/nonexistent/drives " + shell_quote(bin_path("kestrix")) + " " + c.arg + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        int status = pclose(p);
        EXPECT_EQ(status, 0) << c.arg << "\n" << out;
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.arg << "\n" << out;
    }
}

// Started from a pipe, the menu program says it needs a terminal.
TEST(KestrixCli, WithoutATerminalItSaysSo) {
    std::string cmd = "KSX_DRIVES=/nonexistent/drives " + shell_quote(bin_path("kestrix")) + " </dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(out.find("needs a terminal"), std::string::npos) << out;
    EXPECT_EQ(out.find("Thank you"), std::string::npos) << out;
}

TEST_F(Setup, AClickOnAStatusLineStepsIt) {
    start({});
    ASSERT_TRUE(at_main_screen());
    ASSERT_TRUE(shows(" Verify: ON"));
    // The Verify line lies at screen column 52, row 7 (counted from 1).
    // A left press and release in xterm's SGR mouse report, sent as bytes.
    t.keys("-H 1b 5b 3c 30 3b 35 32 3b 37 4d");
    t.keys("-H 1b 5b 3c 30 3b 35 32 3b 37 6d");
    ASSERT_TRUE(shows(" Verify: OFF"));
}

} // namespace
} // namespace ksxtest
