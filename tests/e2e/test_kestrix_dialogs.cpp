// The Load and Save Configuration File dialogs: the file-name messages
// (-5, -8, -9, -3), the pick list and the Config File field.
#include "tests/e2e/test_kestrix_support.h"

namespace ksxtest {
namespace {

// Drives kestrix's Load and Save Configuration File dialogs through the terminal, then checks both
// the screen and the files left in the program directory. SetUp writes kJob as LAST.KSX before
// each start, so every test begins with that job loaded, and the save tests compare the written
// file with it byte for byte. The tests cover four cases: a name with an extension, saving over an
// existing file, a path whose directory does not exist, and loading from the pick list, including
// a name that is not there.
class Dialogs : public KestrixScreen {
protected:
    void SetUp() override {
        KestrixScreen::SetUp();
        if (IsSkipped())
            return;
        TempMachine::write_file(file("LAST.KSX"), kJob);
    }
    // An options line followed by one include line, each ending in CRLF, exactly as a saved file
    // is expected to hold it.
    static constexpr const char* kJob = "D:\\SETS\\ /TI /M:0 /D \r\nC:\\WORK\\*.*/s\r\n";
};

TEST_F(Dialogs, SaveWithAnExtensionWarnsAndWritesTheKsxInTheProgramDirectory) {
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("c");
    ASSERT_TRUE(shows("Please enter the Path and File Name for"));
    type_field("MYSET.TXT");
    keys("Enter");
    ASSERT_TRUE(shows("No file extensions are allowed. Kestrix is defaulting to .KSX."));
    keys("Enter");
    ASSERT_TRUE(shows("Config File    MYSET.KSX"));
    // The saved file is the loaded job unchanged, and nothing is written under the typed .TXT
    // name.
    EXPECT_EQ(read(file("MYSET.KSX")), kJob);
    EXPECT_FALSE(fs::exists(file("MYSET.TXT")));
    keys("x");
    ASSERT_TRUE(ended(0));
}

TEST_F(Dialogs, SavingOverAFileAsksAndOnlyContinueOverwrites) {
    const std::string old = "; keep me\r\nA: /TF /M:1 /F /D \r\n";
    TempMachine::write_file(file("MYSET.KSX"), old);
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("c");
    type_field("MYSET");
    keys("Enter");
    ASSERT_TRUE(shows("The current file exists."));
    // Exit Program cannot be chosen here.
    keys("x");
    // The x must not end the program here, so no EXIT= text may appear while the question is open.
    ASSERT_TRUE(never_shows("EXIT="));
    EXPECT_TRUE(shows("The current file exists."));
    // Answering r returns to the main screen and leaves the existing file as it was.
    keys("r");
    ASSERT_TRUE(at_main_screen());
    EXPECT_EQ(read(file("MYSET.KSX")), old);

    keys("c");
    type_field("MYSET");
    keys("Enter");
    ASSERT_TRUE(shows("The current file exists."));
    // Only the Continue answer overwrites, replacing the old contents with the current job.
    keys("c");
    ASSERT_TRUE(shows("Config File    MYSET.KSX"));
    EXPECT_EQ(read(file("MYSET.KSX")), kJob);
}

TEST_F(Dialogs, AFileThatCannotBeCreatedShows9AndTheDialogAgain) {
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("c");
    type_field("C:\\NODIR\\MYSET");
    keys("Enter");
    ASSERT_TRUE(shows("Kestrix could not create or write the file."));
    keys("Enter");
    ASSERT_TRUE(shows("Please enter the Path and File Name for"));
    keys("Escape");
    ASSERT_TRUE(at_main_screen());
    EXPECT_TRUE(shows("Config File    LAST"));
    // A failed create leaves no directory behind, and the loaded job's name stays on the screen.
    EXPECT_FALSE(fs::exists(c / "NODIR"));
}

TEST_F(Dialogs, LoadOffersThePickListReportsAMissingFileAndLoadsTheChosenOne) {
    TempMachine::write_file(file("MYSET.KSX"), "A: /TF /M:1 /F /D \r\n");
    TempMachine::write_file(file("OTHER.KSX"), "; other\r\nD:\\B\\ /TD /NV /M:0 /D \r\nNO C:\\TMP\\*.*/s\r\n");
    start({});
    ASSERT_TRUE(at_main_screen());
    keys("l");
    ASSERT_TRUE(shows("Existing Config Files"));
    std::string s = t.screen();
    for (const char* name : {"LAST", "MYSET", "OTHER"})
        EXPECT_NE(s.find(name), std::string::npos) << name << "\n" << s;
    // The field starts with the first entry.
    EXPECT_TRUE(shows("Enter the File  LAST"));
    type_field("NOPE");
    keys("Enter");
    ASSERT_TRUE(shows("The file specified cannot be found"));
    keys("Enter");
    ASSERT_TRUE(shows("Existing Config Files"));
    type_field("OTHER");
    keys("Enter");
    ASSERT_TRUE(shows("Config File    OTHER"));
    EXPECT_TRUE(shows("Type: DIFFERENTIAL"));
    EXPECT_TRUE(shows("Verify: OFF"));
    EXPECT_TRUE(shows("Exclude    C:\\TMP\\*.*"));
    keys("x");
    // After exit, LAST.KSX is expected to hold the loaded job without its comment line and with
    // /NCA added among the switches.
    ASSERT_TRUE(ended(0));
    // What was loaded is what LAST.KSX keeps.
    EXPECT_EQ(read(file("LAST.KSX")), "D:\\B\\ /TD /NCA /NV /M:0 /D \r\nNO C:\\TMP\\*.*/s\r\n");
}

} // namespace
} // namespace ksxtest
