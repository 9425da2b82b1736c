// Drive, path and time services.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engines/common/console.h"
#include "engines/common/paths.h"
#include "platform/dos.h"
#include "platform/screen.h"
#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

// Copies into a PATH_SIZE buffer because shorten_path works on a writable char array, so every
// input must fit PATH_SIZE with its terminator.
std::string shortened(const std::string& path, int max) {
    char buf[PATH_SIZE];
    std::strcpy(buf, path.c_str());
    return shorten_path(buf, max);
}

TEST(ShortenPath, Table) {
    struct Case { std::string in; int max; std::string out; };
    const std::string p = "C:\\ONE\\TWO\\THREE\\FOUR\\FILE.TXT";   // 30 characters
    // The expected texts keep four leading characters, then "...", then as much of the end as
    // fits, moved forward to its first backslash if it has one. At max 20 the end gets 13
    // characters, "FOUR\FILE.TXT", which becomes "\FILE.TXT", 16 in all. At max 15 the 8 left hold
    // no backslash and stay whole. At max 5 not even head and dots fit, so the path is just cut.
    const Case cases[] = {
        {p, 30, p},                                  // exactly max: unchanged
        {p, 40, p},
        {p, 29, "C:\\O...\\THREE\\FOUR\\FILE.TXT"},
        {p, 20, "C:\\O...\\FILE.TXT"},
        {p, 16, "C:\\O...\\FILE.TXT"},
        {p, 15, "C:\\O...FILE.TXT"},                 // no backslash in the tail
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 12, "ABCD...VWXYZ"},
        {p, 5, "C:\\ON"},
    };
    for (const auto& c : cases) {
        std::string r = shortened(c.in, c.max);
        EXPECT_EQ(r, c.out) << c.in << " max " << c.max;
        // Checked apart from the exact text, since moving to a backslash often leaves the result
        // shorter than max.
        EXPECT_LE(r.size(), static_cast<size_t>(c.max)) << c.in << " max " << c.max;
    }
}

// Dots in a directory name are no extension, and the base stops at the first dot of the name, so
// "A.B.C" gives "A".
TEST(PathParts, Table) {
    struct Case { const char* path; const char* dir; const char* name; const char* base; };
    const Case cases[] = {
        {"C:\\DATA\\REPORT.DOC", "C:\\DATA\\", "REPORT.DOC", "REPORT"},
        {"C:\\DATA.OLD\\README", "C:\\DATA.OLD\\", "README", "README"},
        {"C:REPORT.DOC", "C:", "REPORT.DOC", "REPORT"},
        {"REPORT.DOC", "", "REPORT.DOC", "REPORT"},
        {"C:\\", "C:\\", "", ""},
        {"A.B.C", "", "A.B.C", "A"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        char out[PATH_SIZE];
        dir_part(out, c.path);
        EXPECT_STREQ(out, c.dir) << c.path;
        file_name_part(out, c.path);
        EXPECT_STREQ(out, c.name) << c.path;
        base_name_part(out, c.path);
        EXPECT_STREQ(out, c.base) << c.path;
    }
}

// replace_file_name takes only the name of source, dropping its drive and directory.
// replace_base_name takes that name's base and keeps the path's own extension, so
// "C:\DATA\REPORT.DOC" with "D:\X\NEW.TXT" gives "C:\DATA\NEW.DOC".
TEST(PathParts, Replacements) {
    struct Case { const char* path; const char* source; const char* file; const char* base; };
    const Case cases[] = {
        {"C:\\DATA\\REPORT.DOC", "D:\\X\\NEW.TXT", "C:\\DATA\\NEW.TXT", "C:\\DATA\\NEW.DOC"},
        {"C:\\DATA\\A", "LONGNAME.EXT", "C:\\DATA\\LONGNAME.EXT", "C:\\DATA\\LONGNAME"},
        {"C:X.BAK", "Y", "C:Y", "C:Y.BAK"},
        {"C:\\D.IR\\FILE", "E:\\Q.R\\S.T", "C:\\D.IR\\S.T", "C:\\D.IR\\S"},
    };
    for (const auto& c : cases) {
        char buf[PATH_SIZE];
        std::strcpy(buf, c.path);
        replace_file_name(buf, c.source);
        EXPECT_STREQ(buf, c.file) << c.path;
        std::strcpy(buf, c.path);
        replace_base_name(buf, c.source);
        EXPECT_STREQ(buf, c.base) << c.path;
    }
    // The result is cut to the buffer, never past it.
    char small[12];
    std::strcpy(small, "C:\\D\\A.B");
    // The third argument is the buffer size: 12 bytes leave room for 11 characters, "C:\D\" uses
    // 5, so the name is cut to "VERYLO".
    replace_file_name(small, "VERYLONGNAME.EXT", sizeof small);
    EXPECT_STREQ(small, "C:\\D\\VERYLO");
}

// When to is earlier in the day than from, as across midnight, the difference counts on into the
// next day instead of going negative.
TEST(Time, Difference) {
    struct Case { dos::Time from, to, want; };
    const Case cases[] = {
        {{23, 59, 59, 50}, {0, 0, 1, 60}, {0, 0, 2, 10}},   // across midnight
        {{10, 0, 0, 0}, {10, 0, 1, 99}, {0, 0, 1, 99}},
        {{10, 0, 0, 0}, {11, 2, 3, 4}, {1, 2, 3, 4}},
        {{12, 0, 0, 0}, {12, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        dos::Time t = time_difference(c.from, c.to);
        EXPECT_EQ(t.hour, c.want.hour);
        EXPECT_EQ(t.minute, c.want.minute);
        EXPECT_EQ(t.second, c.want.second);
        EXPECT_EQ(t.hundredths, c.want.hundredths);
    }
}

// C holds A\B, A\DIR.X and the file A\X, and D is empty. C's current directory is A\B while D is
// the current drive, so relative paths resolve differently per drive.
class Drives : public testing::Test {
protected:
    void SetUp() override {
        fs::path c = m.add_drive('C', "c");
        m.add_drive('D', "d");
        fs::create_directories(c / "A" / "B");
        fs::create_directories(c / "A" / "DIR.X");
        TempMachine::write_file(c / "A" / "X", "x");
        // Set before dos::boot so the boot sees this drive map and console, with no screen dump
        // left from another test.
        setenv("KSX_DRIVES", m.map_file().c_str(), 1);
        setenv("KSX_CONSOLE", "headless", 1);
        unsetenv("KSX_SCREEN_DUMP");
        std::string err;
        std::vector<std::string> argv_s{"kessave"};
        // The char* array points into argv_s, which must outlive the boot call, and ends in a null
        // as a C argv does.
        std::vector<char*> argv{argv_s[0].data(), nullptr};
        ASSERT_TRUE(dos::boot(1, argv.data(), err)) << err;
        ASSERT_EQ(dos::change_dir("C:\\A\\B"), dos::ok);
        // Drive numbers here count A as 0, so 2 is C and 3 is D.
        dos::set_current_drive(3);   // D:
    }
    void TearDown() override { dos::shutdown(); }
    static std::string expanded(const char* path) {
        char buf[PATH_SIZE];
        std::strcpy(buf, path);
        full_path(buf);
        return buf;
    }
    // Returns the directory without drive or leading backslash, as "A\B".
    static std::string cwd(int drive) {
        std::string d;
        dos::get_current_dir(drive, d);
        return d;
    }
    TempMachine m;
};

TEST_F(Drives, FullPath) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"c:..\\x", "C:\\A\\X"},              // a file in the parent
        {"c:..", "C:\\A\\"},                  // a directory ends in a backslash
        {"c:..\\dir.x", "C:\\A\\DIR.X\\"},
        {"C:\\A\\B\\", "C:\\A\\B\\"},
        {"c:", "C:\\A\\B\\"},
        {"c:\\", "C:\\"},
        {"c:new.txt", "C:\\A\\B\\NEW.TXT"},   // a file that does not exist yet
        {"c:\\none\\x.txt", "C:\\NONE\\X.TXT"},   // no such directory: kept, upper case
        {"c:\\a\\new\\", "C:\\A\\NEW"},        // a directory not made yet reads as a name
        {"c:\\new\\sub\\", "C:\\NEW\\SUB\\"},   // its parent missing too: kept as given
        {"none\\x", "NONE\\X"},                // kept, still relative
        {"d:sub", "D:\\SUB"},
        {"sub", "D:\\SUB"},                   // the current drive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expanded(c.in), c.out) << c.in;
        // Expanding "c:.." works from C's directory but must leave it, and the current drive, as
        // they were.
        EXPECT_EQ(cwd(2), "A\\B") << c.in;
        EXPECT_EQ(dos::current_drive(), 3) << c.in;
    }
}

TEST_F(Drives, FullPathNeverOverflows) {
    // An expansion that does not fit the buffer leaves the path as given
    // (upper-cased).
    std::string deep = "C:\\A";
    fs::path host = m.root() / "c" / "A";
    // The current directory becomes C:\A\LEVEL0\LEVEL1\LEVEL2, 25 characters; with "\FILE.TXT" the
    // expansion needs 34, more than the 24-byte buffer.
    for (int i = 0; i < 3; ++i) {
        host /= "LEVEL" + std::to_string(i);
        deep += "\\LEVEL" + std::to_string(i);
    }
    fs::create_directories(host);
    ASSERT_EQ(dos::change_dir(deep), dos::ok);
    char buf[24];
    std::strcpy(buf, "c:file.txt");
    full_path(buf, sizeof buf);
    EXPECT_STREQ(buf, "C:FILE.TXT");
    EXPECT_EQ("C:\\" + cwd(2), deep);
}

// Letter case does not matter. A is not configured here, so it exits with 60 like any unknown
// letter.
TEST_F(Drives, CheckDriveRefusesUnconfiguredLetters) {
    check_drive('c');   // returns
    check_drive('D');
    EXPECT_EXIT(check_drive('Q'), testing::ExitedWithCode(60), "");
    EXPECT_EXIT(check_drive('A'), testing::ExitedWithCode(60), "");
}

TEST_F(Drives, InvalidDriveText) {
    std::string out = (m.root() / "out").string();
    // EXPECT_EXIT runs the block in a child process, so stderr is redirected there and the file
    // read back here once the child has exited.
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stderr);
            check_drive('q');
        },
        testing::ExitedWithCode(60), "");
    EXPECT_EQ(TempMachine::read_file(out), "\n Invalid drive, Q:\n\n");
}

TEST_F(Drives, FreeBytes) {
    dos::DiskFree df;
    ASSERT_EQ(dos::disk_free(2, df), dos::ok);
    // free_bytes takes the letter where disk_free takes number 2 for the same drive. The product
    // starts as uint32_t.
    EXPECT_EQ(free_bytes('c'),
              uint32_t{df.available_clusters} * df.sectors_per_cluster * df.bytes_per_sector);
}

TEST_F(Drives, TwoSecondsPassedAtStart) {
    // The mark is midnight until it is first set, so the first test passes
    // and sets it.
    EXPECT_EQ(two_seconds_passed(), 1);
    EXPECT_EQ(two_seconds_passed(), 0);
}

// One physical floppy drive answering to A: and B:: checking the letter it
// is not known under asks for the disk and switches it; the letter it is
// known under asks nothing.
class SingleFloppy : public testing::Test {
protected:
    // KSX_KEYS is removed so keys queued here are not left for a later test.
    void TearDown() override {
        scr::close();
        dos::shutdown();
        unsetenv("KSX_KEYS");
    }
    TempDir dir;
    TempMachine m;
};

TEST_F(SingleFloppy, AsksForTheDiskUnderTheOtherLetter) {
    m.add_drive('C', "c");
    m.add_drive('A', "a", "removable capacity=1457664");
    m.add("B: alias A");
    fs::path dump = dir.path() / "dump";
    setenv("KSX_DRIVES", m.map_file().c_str(), 1);
    setenv("KSX_CONSOLE", "headless", 1);
    setenv("KSX_SCREEN_DUMP", dump.c_str(), 1);
    // One Enter for each prompt this test expects, B and then A.
    setenv("KSX_KEYS", "Enter,Enter", 1);
    std::string err;
    std::vector<std::string> argv_s{"kessave"};
    std::vector<char*> argv{argv_s[0].data(), nullptr};
    ASSERT_TRUE(dos::boot(1, argv.data(), err)) << err;
    lower_top = 21;
    lower_bottom = 23;
    init_screen("Kessave");
    // Counts dump frames containing the prompt, each frame at most once, so an expected 1 means it
    // showed in a single frame.
    auto asked = [&](char letter) {
        std::string text = std::string(" Insert Disk ") + letter + ", Press any key when ready";
        size_t n = 0;
        for (const auto& f : dump_frames(TempMachine::read_file(dump)))
            n += f.find(text) != std::string::npos;
        return n;
    };
    uint8_t active = 0;
    check_drive('a');   // known as A: nothing to ask
    EXPECT_EQ(asked('A'), 0u);
    check_drive('b');
    EXPECT_EQ(asked('B'), 1u);
    // The map reports the letter the floppy answers to, 2 for B and 1 for A.
    ASSERT_EQ(dos::get_logical_drive_map(0, active), dos::ok);
    EXPECT_EQ(active, 2) << "known as B now";
    check_drive('B');   // no second question
    EXPECT_EQ(asked('B'), 1u);
    check_drive('A');
    EXPECT_EQ(asked('A'), 1u);
    ASSERT_EQ(dos::get_logical_drive_map(1, active), dos::ok);
    EXPECT_EQ(active, 1);
    // The prompt is gone and the upper window is selected again.
    EXPECT_EQ(scr::text_info().left, 10);
    EXPECT_EQ(scr::text_info().top, 4);
}

} // namespace
