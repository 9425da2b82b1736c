// The include/exclude editors on the screen: the list editor's rows and
// buttons with the commit rules, the editable summary, the directory tree,
// and a job made entirely through the menus that backs up and restores.
#include "tests/e2e/test_kestrix_support.h"

#include <regex>

namespace ksxtest {
namespace {

class Lists : public KestrixScreen {
protected:
    void SetUp() override {
        KestrixScreen::SetUp();
        if (IsSkipped())
            return;
        TempMachine::write_file(file("LAST.KSX"), kJob);
    }
    static constexpr const char* kJob = "D:\\BACKUP\\ /TF /M:0 /D \r\nC:\\WORK\\*.*/s\r\n";
    // The list lines of LAST.KSX (its options line dropped).
    std::string list_lines() {
        std::string s = read(file("LAST.KSX"));
        auto eol = s.find("\r\n");
        return eol == std::string::npos ? std::string{} : s.substr(eol + 2);
    }
    void exit_program() {
        keys("x");
        ASSERT_TRUE(ended(0));
    }
    // The list editor on the job's own list.
    void open_current_list() {
        keys("e");
        ASSERT_TRUE(shows("Kestrix allows you two methods"));
        keys("u");
        ASSERT_TRUE(shows("Include/"));
        ASSERT_TRUE(shows("Setup Ok"));
    }
    // Replaces the text of the focused row (the cursor is in its text).
    void type_row(const std::string& text) {
        keys("End");
        for (int i = 0; i < 30; ++i)
            t.keys("BSpace");
        keys("-l " + shell_quote(text));
    }
};

TEST_F(Lists, TheListEditorInsertsDeletesAndCommitsRowsOnlyWithSetupOk) {
    start({});
    ASSERT_TRUE(at_main_screen());
    open_current_list();
    ASSERT_TRUE(shows("Include    C:\\WORK\\*.*"));
    // Insert Line copies the current line above itself.
    keys("M-i");
    keys("Down");
    type_row("C:\\TMP\\*.*");
    ASSERT_TRUE(shows("C:\\TMP\\*.*"));
    // The kind button (left of the text) steps Include to Exclude; the
    // subdirectory button (right of the text) toggles to No Sub.
    keys("Home");
    keys("Left");
    keys("Enter");
    ASSERT_TRUE(shows("Exclude    C:\\TMP\\*.*"));
    // A letter on a button is not the Cancel button's hot key.
    keys("c");
    EXPECT_TRUE(never_shows("Kestrix allows you two methods", 300));
    keys("Right");
    keys("End");
    keys("Right");
    keys("Enter");
    ASSERT_TRUE(shows("No Sub"));
    // A third line, then Delete Line takes it away again.
    keys("Down");
    keys("M-i");
    keys("Left");
    type_row("C:\\GONE\\*.*");
    ASSERT_TRUE(shows("C:\\GONE\\*.*"));
    keys("M-d");
    ASSERT_TRUE(gone("C:\\GONE\\*.*"));
    keys("M-o");
    ASSERT_TRUE(shows("Kestrix allows you two methods"));

    // A second visit: edits then Cancel leave the list as committed.
    keys("u");
    ASSERT_TRUE(shows("Exclude    C:\\TMP\\*.*"));
    type_row("C:\\CANCELLED\\*.*");
    keys("M-i");
    ASSERT_TRUE(shows("C:\\CANCELLED\\*.*"));
    keys("M-c");
    ASSERT_TRUE(shows("Kestrix allows you two methods"));
    keys("r");
    ASSERT_TRUE(at_main_screen());
    EXPECT_TRUE(shows("Exclude    C:\\TMP\\*.*"));
    EXPECT_TRUE(never_shows("CANCELLED", 300));
    exit_program();
    // Exclusions are written first.
    EXPECT_EQ(list_lines(), "NO C:\\TMP\\*.*\r\nC:\\WORK\\*.*/s\r\n");
}

TEST_F(Lists, AnEditInTheSummaryFollowedByExitReachesLastKsx) {
    start({});
    ASSERT_TRUE(at_main_screen());
    // Shift+Tab from the main menu reaches the summary rows (the last
    // element that takes the focus).
    keys("BTab");
    keys("End");
    keys("-l 'DOC'");
    ASSERT_TRUE(shows("C:\\WORK\\*.*DOC"));
    keys("Home");
    keys("Left");
    keys("Enter");
    ASSERT_TRUE(shows("Exclude    C:\\WORK\\*.*DOC"));
    keys("BTab");
    exit_program();
    EXPECT_EQ(list_lines(), "NO C:\\WORK\\*.*DOC/s\r\n");
}

TEST_F(Lists, DefineANewListFromAParentListsItsDirectoriesDepthFirst) {
    fs::create_directories(c / "USER" / "A" / "B");
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("e");
    ASSERT_TRUE(shows("Kestrix allows you two methods"));
    keys("d");
    ASSERT_TRUE(shows("Enter the Parent Directory"));
    type_field("C:\\USER");
    keys("Enter");
    ASSERT_TRUE(shows("C:\\USER\\A\\B\\*.*"));
    keys("M-o");
    keys("Escape");
    ASSERT_TRUE(at_main_screen());
    exit_program();
    EXPECT_EQ(list_lines(), "C:\\USER\\*.*\r\nC:\\USER\\A\\*.*\r\nC:\\USER\\A\\B\\*.*\r\n");
}

// C:\DATA holds TOP.TXT, A (X.TXT, and B with Y.TXT) and C (Z.TXT).
class Tree : public Lists {
protected:
    void SetUp() override {
        Lists::SetUp();
        if (IsSkipped())
            return;
        TempMachine::write_file(c / "DATA" / "TOP.TXT", "top\r\n");
        TempMachine::write_file(c / "DATA" / "A" / "X.TXT", "x\r\n");
        TempMachine::write_file(c / "DATA" / "A" / "B" / "Y.TXT", random_bytes(5000, 3));
        TempMachine::write_file(c / "DATA" / "C" / "Z.TXT", random_bytes(3000, 4));
    }
    void new_tree(const std::string& parent) {
        keys("e");
        ASSERT_TRUE(shows("Kestrix allows you two methods"));
        keys("n");
        ASSERT_TRUE(shows("Enter the Parent Directory"));
        type_field(parent);
        keys("Enter");
        ASSERT_TRUE(shows("Files in Current"));
    }
};

TEST_F(Tree, UntickingADirectoryTakesItsSubtreeAndOneFileCanBeTickedBack) {
    start({});
    ASSERT_TRUE(at_main_screen());
    new_tree("C:\\DATA");
    // The box characters and the check mark of every item.
    ASSERT_TRUE(shows("\u221a \u00a0C:\\DATA\\"));
    EXPECT_TRUE(shows("\u221a \u00a0\u251c\u2500\\A"));
    EXPECT_TRUE(shows("\u221a \u00a0\u2502  \u2514\u2500\\B"));
    EXPECT_TRUE(shows("\u221a \u00a0\u2514\u2500\\C"));
    EXPECT_TRUE(shows("TOP.TXT"));
    // Unticking A unticks B below it.
    keys("Down");
    ASSERT_TRUE(shows("X.TXT"));
    keys("Space");
    ASSERT_TRUE(shows("  \u00a0\u251c\u2500\\A"));
    EXPECT_TRUE(shows("  \u00a0\u2502  \u2514\u2500\\B"));
    EXPECT_TRUE(shows("\u221a \u00a0\u2514\u2500\\C"));
    // B's one file is ticked back in the files window.
    keys("Down");
    ASSERT_TRUE(shows("Y.TXT"));
    keys("Tab");
    keys("Space");
    ASSERT_TRUE(shows("\u221a Y.TXT"));
    keys("M-o");
    ASSERT_TRUE(shows("Kestrix allows you two methods"));
    keys("Escape");
    ASSERT_TRUE(at_main_screen());
    EXPECT_TRUE(shows("Include    C:\\DATA\\*.*"));
    EXPECT_TRUE(shows("Include    C:\\DATA\\A\\B\\Y.TXT"));
    EXPECT_TRUE(shows("Include    C:\\DATA\\C\\*.*"));
    // The job saved under a name of its own holds the same lines.
    keys("c");
    type_field("TREEJOB");
    keys("Enter");
    ASSERT_TRUE(shows("Config File    TREEJOB"));
    exit_program();
    std::string saved = read(file("TREEJOB.KSX"));
    EXPECT_EQ(saved.substr(saved.find("\r\n") + 2), "C:\\DATA\\*.*\r\nC:\\DATA\\A\\B\\Y.TXT\r\nC:\\DATA\\C\\*.*\r\n");
}

TEST_F(Tree, AListWithSubdirectoriesCannotBeATreeAndContinueOpensTheListEditor) {
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("e");
    ASSERT_TRUE(shows("Kestrix allows you two methods"));
    keys("c");
    ASSERT_TRUE(shows("In order to use a previous definition"));
    keys("Enter");
    ASSERT_TRUE(shows("Include/"));
    EXPECT_TRUE(shows("Include    C:\\WORK\\*.*"));
    keys("M-c");
    ASSERT_TRUE(shows("Kestrix allows you two methods"));
    keys("Escape");
    ASSERT_TRUE(at_main_screen());
}

TEST_F(Tree, AJobMadeThroughTheMenusBacksUpAndRestoresByteForByte) {
    fs::remove(file("LAST.KSX"));
    fs::create_directories(d / "BACKUP");
    real_engines();
    start({});
    // First start: no LAST.KSX (-3), the defaults.
    ASSERT_TRUE(shows("Message Center"));
    keys("Enter");
    ASSERT_TRUE(at_main_screen());
    keys("s");
    keys("i");
    ASSERT_TRUE(shows("Set Backup Media"));
    keys("m");
    ASSERT_TRUE(shows("DOS Drive specified by a Letter"));
    keys("d");
    ASSERT_TRUE(shows(" Media: DOS Drive"));
    keys("d");
    ASSERT_TRUE(shows("You need not enter a colon."));
    type_field("D:\\BACKUP");
    keys("Enter");
    ASSERT_TRUE(shows(" Drive: D:\\BACKUP\\"));
    keys("r");
    ASSERT_TRUE(shows("Setup Backup/Restore Options"));
    keys("b");
    ASSERT_TRUE(shows("Set Backup Type"));
    keys("t");
    ASSERT_TRUE(shows("Differential"));
    keys("f");
    ASSERT_TRUE(shows(" Type: FULL"));
    // Set Files to backup: the method menu, a new tree of C:\DATA as it is.
    keys("f");
    ASSERT_TRUE(shows("Kestrix allows you two methods"));
    keys("n");
    ASSERT_TRUE(shows("Enter the Parent Directory"));
    type_field("C:\\DATA");
    keys("Enter");
    ASSERT_TRUE(shows("Files in Current"));
    keys("M-o");
    ASSERT_TRUE(shows("Kestrix allows you two methods"));
    keys("Escape");
    // Back in the options menu it came from.
    ASSERT_TRUE(shows("Set Backup Type"));
    keys("Escape");
    keys("Escape");
    ASSERT_TRUE(at_main_screen());
    keys("b");
    ASSERT_TRUE(shows("Kestrix has successfully performed the Backup requested.", 30));
    keys("Enter");
    ASSERT_TRUE(started(2));

    // The set restores, headless, into C:\NEW byte for byte.
    RunOptions o;
    o.dump = false;
    TempMachine::write_file(m.root() / "RESTORE.KSX", "D:\\BACKUP\\\r\nC:\\DATA\\*.* C:\\NEW\\ /S\r\n");
    RunResult r = run_program(m, "kesload", {"RESTORE.KSX"}, o);
    ASSERT_EQ(r.exit_code, 3) << r.out;
    for (const char* f : {"TOP.TXT", "A/X.TXT", "A/B/Y.TXT", "C/Z.TXT"})
        EXPECT_EQ(read(c / "NEW" / f), read(c / "DATA" / f)) << f;
    EXPECT_FALSE(read(c / "NEW" / "A" / "B" / "Y.TXT").empty());
    keys("x");
}

} // namespace
} // namespace ksxtest
