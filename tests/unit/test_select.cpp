// File selection: the 8.3 match, the directory and exclude tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "engines/backup/driver.h"
#include "engines/backup/options.h"
#include "engines/backup/select.h"
#include "engines/common/get_buf.h"
#include "platform/dos.h"
#include "tests/support/machine.h"

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    int expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " ~ " << c.name; }

class MatchName : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchName, Table) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(match_name(c.pattern, c.name), c.expected) << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchName,
    ::testing::Values(
        MatchCase{"*.*", "README.TXT", 1}, MatchCase{"*.*", "README", 1},
        MatchCase{"*", "README", 1}, MatchCase{"*", "README.TXT", 0},
        MatchCase{"A*B.TXT", "AXXXX.TXT", 1}, MatchCase{"A*B.TXT", "BA.TXT", 0},
        MatchCase{"A*B.TXT", "A.DOC", 0}, MatchCase{"?.TXT", "A.TXT", 1},
        MatchCase{"?.TXT", "AB.TXT", 0}, MatchCase{"??.TXT", "A.TXT", 1},
        MatchCase{"*.BAT", "AUTOEXEC.BAT", 1}, MatchCase{"*.BAT", "AUTOEXEC.BAK", 0},
        MatchCase{"*.B?", "X.B", 1}, MatchCase{"*.B?", "X.BA", 1}, MatchCase{"*.B?", "X.BAT", 0},
        MatchCase{"*.B*", "X.BAT", 1}, MatchCase{"README.TXT", "README.TXT", 1},
        MatchCase{"README.TXT", "README.TXU", 0}, MatchCase{"README", "README.TXT", 0},
        MatchCase{"READ", "README", 0}, MatchCase{"READMEXX", "README", 0},
        MatchCase{"READ????", "README", 1}, MatchCase{"*.", "README", 1},
        MatchCase{"*.", "README.TXT", 0}, MatchCase{"ABCDEFGH.*", "ABCDEFGH.X", 1},
        MatchCase{"A?C.*", "ABC.DOC", 1}, MatchCase{"A?C.*", "AC.DOC", 0}));

// Packed archives are stored: the last four characters of the header's
// path anywhere in ".ZIP.ARC.PAK.LZS.LZH.ZOO", even across two of its
// names, and names shorter than four characters as a whole.
TEST(CompressionWanted, LastFourCharactersAgainstThePackedList) {
    // compress_flag is a global, so the test saves it and restores it at the end so that later
    // tests see the value they started with.
    const int saved = compress_flag;
    compress_flag = 1;
    // "C:\P.AR" ends in "P.AR", found across ZIP and ARC, and "K.L" lies across PAK and LZS, so
    // both are stored; "C.L" is not found because ARC is followed by PAK. The list is upper case,
    // so "A.zip" is compressed.
    const std::pair<const char*, bool> cases[] = {
        {"C:\\DATA\\PACK.ZIP", false}, {"C:\\A.ARC", false}, {"C:\\A.PAK", false},
        {"C:\\A.LZS", false},          {"C:\\A.LZH", false}, {"C:\\A.ZOO", false},
        {"C:\\P.AR", false},           {"C:\\A\\C.LZ", true}, {"C:\\A.TXT", true},
        {"C:\\A.ZI", true},            {"C:\\ZIP", true},   {"C:\\A.zip", true},
        {"ZIP", false},                {"C.L", true},       {".", false},
        {"", false},                   {"X", true},         {"H.ZOO", false},    {"K.L", false},
        {"C:\\.ZOOM", true},           {"C:\\A.Z", true},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(compression_wanted(name), want) << name;
    compress_flag = 0;
    EXPECT_FALSE(compression_wanted("C:\\A.TXT"));
    compress_flag = saved;
}

TEST(DirectoryTable, FindOrAddNewestFirst) {
    // After a reset slot 0 holds the empty path, so dir_count starts at 1 and slot 1 has no path
    // yet.
    reset_selection();
    EXPECT_EQ(dir_count, 1);
    EXPECT_STREQ(dir_path(0), "");
    EXPECT_EQ(dir_path(1), nullptr);
    // find_directory takes the directory part up to the last backslash and returns 0 when it has
    // just added it, or its slot when already known; dir_length(1) is 8 for "C:\DATA\".
    EXPECT_EQ(find_directory("C:\\DATA\\A.TXT"), 0);   // added
    EXPECT_EQ(dir_count, 2);
    EXPECT_STREQ(dir_path(1), "C:\\DATA\\");
    EXPECT_EQ(dir_length(1), 8);
    EXPECT_EQ(find_directory("C:\\DATA\\B.TXT"), 1);
    // "D:\X\" ends in a backslash, so its whole text is the directory and it is added; "D:\X\Y"
    // then finds it in slot 2. Each new directory marks its drive in drive_used.
    EXPECT_EQ(find_directory("D:\\X\\"), 0);
    EXPECT_EQ(find_directory("D:\\X\\Y"), 2);
    EXPECT_EQ(find_directory("C:\\DATA\\"), 1);
    EXPECT_TRUE(drive_used['C' - 'A']);
    EXPECT_TRUE(drive_used['D' - 'A']);
    EXPECT_FALSE(drive_used['E' - 'A']);
    EXPECT_EQ(dir_path(3), nullptr);

    // Output directories live in a second region starting at OUTPUT_DIR_FIRST; unlike
    // find_directory, find_output_directory returns the slot also when it adds the entry.
    EXPECT_EQ(find_output_directory("E:\\OUT\\"), OUTPUT_DIR_FIRST);
    EXPECT_EQ(find_output_directory("E:\\OUT2\\"), OUTPUT_DIR_FIRST + 1);
    EXPECT_EQ(find_output_directory("E:\\OUT\\"), OUTPUT_DIR_FIRST);
    EXPECT_STREQ(dir_path(OUTPUT_DIR_FIRST + 1), "E:\\OUT2\\");
    EXPECT_TRUE(drive_used['E' - 'A']);

    // Freeing empties both regions back to the state after a reset, so the next lookup adds again;
    // the second free leaves nothing behind for the next test.
    free_selection_tables();
    EXPECT_EQ(dir_count, 1);
    EXPECT_EQ(output_dir_count, OUTPUT_DIR_FIRST);
    EXPECT_EQ(dir_path(1), nullptr);
    EXPECT_EQ(find_directory("C:\\DATA\\A.TXT"), 0);
    free_selection_tables();
}

// Files of one directory come one after another, and the table may be
// emptied and filled again in another order: each path keeps its own slot.
TEST(DirectoryTable, FindsTheRightSlotAfterTheTableIsFilledAgain) {
    reset_selection();
    EXPECT_EQ(find_directory("C:\\A\\F"), 0);   // slot 1
    EXPECT_EQ(find_directory("C:\\B\\F"), 0);   // slot 2
    EXPECT_EQ(find_directory("C:\\B\\G"), 2);
    EXPECT_EQ(find_directory("C:\\A\\G"), 1);
    EXPECT_EQ(find_directory("C:\\B\\H"), 2);
    free_selection_tables();
    EXPECT_EQ(find_directory("C:\\B\\F"), 0);   // slot 1 now
    EXPECT_EQ(find_directory("C:\\Z\\F"), 0);   // slot 2
    EXPECT_EQ(find_directory("C:\\B\\G"), 1);
    EXPECT_EQ(find_directory("C:\\Z\\G"), 2);
    EXPECT_EQ(find_directory("C:\\Z\\H"), 2);
    EXPECT_EQ(find_directory("C:\\B\\H"), 1);
    free_selection_tables();
    EXPECT_EQ(find_directory("C:\\B\\G"), 0);   // gone with the table: added again
    EXPECT_EQ(dir_count, 2);
    free_selection_tables();
}

TEST(DirectoryTable, SecondRegionHasALimit) {
    reset_selection();
    int last = 0;
    for (int i = 0; i < 600; ++i) {
        int r = find_output_directory("E:\\D" + std::to_string(i) + "\\");
        if (r < 0)
            break;
        last = r;
    }
    // Slots 501 to 999: 499 targets, one for each directory the first
    // region can hold.
    EXPECT_EQ(last, DIR_TABLE_SLOTS - 1);
    EXPECT_EQ(last - OUTPUT_DIR_FIRST + 1, DIR_LIMIT - 1);
    EXPECT_EQ(find_output_directory("E:\\NEW\\"), -1);
    EXPECT_STREQ(dir_path(DIR_TABLE_SLOTS - 1), "E:\\D498\\");
    EXPECT_EQ(dir_path(DIR_TABLE_SLOTS), nullptr);
    free_selection_tables();
}

TEST(ExcludeTable, NamesEverywhereAndTrailingBlank) {
    reset_selection();
    add_exclude("*.BAK");
    add_exclude("*.TMP /S");   // the blank before "/S" must not spoil the match
    ASSERT_EQ(exclude_count, 2);
    // A pattern without a directory has dir_len 0 and is tested against the name in any directory;
    // /S sets subdirs and is cut from text together with the blank before it.
    EXPECT_EQ(exclude_table[0].dir_len, 0);
    EXPECT_EQ(exclude_table[1].subdirs, 1);
    EXPECT_EQ(exclude_table[1].text, "*.TMP");
    EXPECT_EQ(is_excluded("C:\\A\\B\\X.BAK"), 1);
    EXPECT_EQ(is_excluded("C:\\X.TMP"), 1);
    EXPECT_EQ(is_excluded("C:\\X.TXT"), 0);
    free_selection_tables();
    EXPECT_EQ(exclude_count, 0);
}

// Exclusions with a directory need the machine (full_path).
class ExcludeOnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        m.add_drive('C', "c");
        // A failed boot stops SetUp through the ASSERT, and the test body is then not run.
        ksxtest::TempMachine::write_file(m.root() / "c" / "TEMP" / "X.TXT", "x");
        ksxtest::TempMachine::write_file(m.root() / "c" / "TEMP" / "SUB" / "Y.TXT", "y");
        std::string err;
        ASSERT_TRUE(ksxtest::boot_in_process(m, "test", err)) << err;
        reset_selection();
    }
    void TearDown() override {
        free_selection_tables();
        dos::shutdown();
    }
    ksxtest::TempMachine m;
};

TEST_F(ExcludeOnMachine, DirectoryAndBelow) {
    add_exclude("C:\\TEMP\\*.*/S");
    add_exclude("C:\\TEMP\\SUB\\Y.TXT");
    EXPECT_EQ(exclude_table[0].dir_len, 8);
    EXPECT_EQ(is_excluded("C:\\TEMP\\X.TXT"), 1);
    EXPECT_EQ(is_excluded("C:\\TEMP\\SUB\\Z.TXT"), 1);
    EXPECT_EQ(is_excluded("C:\\TEMPO\\X.TXT"), 0);
    EXPECT_EQ(is_excluded("C:\\X.TXT"), 0);
}

TEST_F(ExcludeOnMachine, ThatDirectoryOnly) {
    add_exclude("C:\\TEMP\\*.TXT");
    EXPECT_EQ(is_excluded("C:\\TEMP\\X.TXT"), 1);
    EXPECT_EQ(is_excluded("C:\\TEMP\\SUB\\Y.TXT"), 0);
    EXPECT_EQ(is_excluded("C:\\TEMP\\X.DOC"), 0);
}

TEST_F(ExcludeOnMachine, PathWithoutDriveEndsWith15) {
    EXPECT_EXIT(add_exclude("\\TEMP\\*.*"), ::testing::ExitedWithCode(15), "");
}

// Whether a line is accepted must not depend on whether its directory
// exists yet: C:\TEMP exists, C:\DATA and C:\NEW\DEEP do not.
TEST_F(ExcludeOnMachine, DriveAndPathOrNeither) {
    struct Case {
        const char* spec;
        bool accepted;
    };
    // Only a drive letter with a path from the root is accepted, in either case; a missing drive,
    // a path relative to the drive's current directory and a ".." step all end the program with
    // code 15.
    const Case cases[] = {
        {"C:\\TEMP\\*.TXT", true},
        {"C:\\DATA\\*.TXT", true},
        {"c:\\data\\*.txt /S", true},
        {"C:\\NEW\\DEEP\\*.*", true},
        {"C:\\*.TMP", true},
        {"\\TEMP\\*.*", false},
        {"\\DATA\\*.*", false},
        {"C:TEMP\\*.*", false},
        {"C:DATA\\*.*", false},
        {"C:*.TXT", false},
        {"TEMP\\*.*", false},
        {"DATA\\*.*", false},
        {"C:\\TEMP\\..\\TEMP\\*.*", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // Each accepted line is freed at once so that exclude_count counts just that line;
        // EXPECT_EXIT runs each refused line in a child process, so its exit leaves the table here
        // untouched.
        if (c.accepted) {
            add_exclude(c.spec);
            EXPECT_EQ(exclude_count, 1);
            free_selection_tables();
        } else {
            EXPECT_EXIT(add_exclude(c.spec), ::testing::ExitedWithCode(15), "");
        }
    }
}

TEST_F(ExcludeOnMachine, MissingDirectoryStillExcludesLater) {
    add_exclude("C:\\DATA\\*.TXT");
    EXPECT_EQ(exclude_table[0].dir_len, 8);
    EXPECT_EQ(is_excluded("C:\\DATA\\X.TXT"), 1);
    EXPECT_EQ(is_excluded("C:\\DATA\\X.DOC"), 0);
}

TEST_F(ExcludeOnMachine, HundredAndFirstEndsWith13) {
    for (int i = 0; i < MAX_EXCLUDES; ++i)
        add_exclude("*.X" + std::to_string(i % 10));
    EXPECT_EXIT(add_exclude("*.Y"), ::testing::ExitedWithCode(13), "");
}

TEST_F(ExcludeOnMachine, FiveHundredthDirectoryEndsWith57) {
    // The loop starts at 1 because slot 0 already holds the empty path, so 499 additions bring
    // dir_count to DIR_LIMIT; a known directory is still found once the table is full, while a new
    // one ends with code 57.
    for (int i = 1; i < DIR_LIMIT; ++i)
        find_directory("C:\\D" + std::to_string(i) + "\\F");
    EXPECT_EQ(dir_count, DIR_LIMIT);
    EXPECT_EQ(find_directory("C:\\D7\\F"), 7);
    EXPECT_EXIT(find_directory("C:\\NEW\\F"), ::testing::ExitedWithCode(57), "");
}

} // namespace
