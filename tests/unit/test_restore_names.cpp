// Name work of the restore engine: wildcard renaming, extensions, the date
// text, the path checks for backup-set input, status figures.
#include <gtest/gtest.h>

#include "engines/restore/restore.h"

// In the expected results, '?' copies the name's character at the same position, or a space once
// the name's part is used up. '*' copies the rest of that part, and anything after it in the same
// part is ignored. Other characters are taken literally. An empty pattern keeps the name. A
// pattern without an extension gives an empty one after the dot. Worked case: "AB.C" with
// "X?Z.?Q?" gives X, B, Z, then C, Q and a space.
TEST(RestoreNames, CreatNmPatterns) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* want;
    };
    const Case cases[] = {
        {"REPORT.TXT", "*.BAK", "REPORT.BAK"},
        {"REPORT.TXT", "??.*", "RE.TXT"},
        {"REPORT.TXT", "NEW", "NEW."},
        {"A.TXT", "???.TXT", "A  .TXT"},
        {"REPORT.TXT", "", "REPORT.TXT"},
        {"README", "*.*", "README."},
        {"README", "*.OLD", "README.OLD"},
        {"AB.C", "X?Z.?Q?", "XBZ.CQ "},
        {"LONGNAME.DOC", "*1.*", "LONGNAME.DOC"},
        {"A.B", "*.*X", "A.B"},
    };
    for (const auto& c : cases) {
        std::string out;
        // creat_nm fills the string passed as its first argument.
        creat_nm(out, c.name, c.pattern);
        EXPECT_EQ(out, c.want) << c.name << " with " << c.pattern;
    }
}

TEST(RestoreNames, ExtPartAndReplaceExt) {
    // The extension runs from the last dot after the last backslash and keeps that dot. A dot in a
    // directory name ("DIR.X") does not count, and a bare trailing dot gives ".".
    EXPECT_EQ(ext_part("A:\\SET.BKD"), ".BKD");
    EXPECT_EQ(ext_part("A:\\DIR.X\\NAME"), "");
    EXPECT_EQ(ext_part("NAME."), ".");
    EXPECT_EQ(ext_part(""), "");
    std::string p = "A:\\920315CC._??";
    replace_ext(p, ".BK?");
    EXPECT_EQ(p, "A:\\920315CC.BK?");
    p = "C:\\}H_DD_N{\\SET";
    // Only the argument's own extension part is used: "X.BK" contributes ".BK", and the leading
    // "X" is dropped.
    replace_ext(p, "X.BK");
    EXPECT_EQ(p, "C:\\}H_DD_N{\\SET.BK");
    p = "C:\\D.X\\SET";
    replace_ext(p, ".BK");
    EXPECT_EQ(p, "C:\\D.X\\SET.BK");
}

TEST(RestoreNames, DateText) {
    // The dates and times are packed in the DOS layout. Years since 1980 sit in bits 9 and up, the
    // month in bits 5 to 8 and the day in bits 0 to 4. Hours sit in bits 11 and up and minutes in
    // bits 5 to 10, with seconds left at zero. For example, 1992-03-15 packs to 12*512 + 3*32 + 15
    // = 6255.
    auto d = [](int y, int m, int day) { return static_cast<uint16_t>((y - 1980) * 512 + m * 32 + day); };
    auto t = [](int h, int m) { return static_cast<uint16_t>(h * 2048 + m * 32); };
    // The expected text has a space-padded month, a two-digit day and year, and a 12-hour clock
    // with a or p. Hour 14 shows as 2p, hour 0 shows as "0:05a" rather than 12, and noon shows as
    // "12:00p".
    EXPECT_EQ(dt_str(d(1992, 3, 15), t(14, 7)), " 3-15-92  2:07p");
    EXPECT_EQ(dt_str(d(2026, 12, 1), t(0, 5)), "12-01-26  0:05a");
    EXPECT_EQ(dt_str(d(2000, 1, 9), t(12, 0)), " 1-09-00 12:00p");
    EXPECT_EQ(dt_str(d(1980, 1, 1), t(11, 59)), " 1-01-80 11:59a");
}

// A null result means the path is accepted. Device names are rejected with or without an extension
// (NUL.TXT, COM3.DAT). Names that only start like a device are accepted, as are COM5 and
// CONFIG.SYS. One trailing backslash is allowed, but a doubled one is not.
TEST(RestoreNames, PathProblems) {
    const char* good[] = {"C:\\", "C:\\DATA\\", "C:\\DATA\\A.TXT", "D:\\A\\B\\C\\README", "C:\\}H_DD_N{\\X.BK",
                          "C:\\CONFIG.SYS", "C:\\COM5", "C:\\ABCDEFGH\\ABCDEFGH.TXT", "C:\\ABCDEFGH.ABC\\"};
    for (auto p : good)
        EXPECT_EQ(path_problem(p), nullptr) << p;
    const char* bad[] = {"",
                         "A.TXT",
                         "\\DATA\\A.TXT",
                         "C:DATA\\A.TXT",
                         "1:\\A",
                         "C:\\..\\A.TXT",
                         "C:\\DATA\\..\\..\\A.TXT",
                         "C:\\DATA\\.\\A.TXT",
                         "C:\\DATA\\\\A.TXT",
                         "C:\\DATA\\CON",
                         "C:\\DATA\\NUL.TXT",
                         "C:\\LPT1\\A",
                         "C:\\COM3.DAT",
                         "C:\\AUX",
                         "C:\\PRN\\",
                         "C:\\A*B",
                         "C:\\A?",
                         "C:\\A|B",
                         "C:\\A<B",
                         "C:\\A\"B",
                         "C:\\A/B",
                         "C:\\A:B",
                         "C:\\A\tB",
                         "C:\\.HIDDEN",
                         "C:\\A.B.C",
                         "C:\\DATA\\\\",
                         // longer than 8.3 in any component
                         "C:\\AUTOEXEC.BATX",
                         "C:\\LONGDIRNAME\\A.TXT",
                         "C:\\DATA\\NINECHARS.TXT",
                         "C:\\DATA\\A.",
                         "C:\\TOOLONGNAME\\",
                         "C:\\DATA\\A ",
                         "C:\\MY DIR\\A.TXT"};
    for (auto p : bad)
        EXPECT_NE(path_problem(p), nullptr) << p;
    // A single component of 91 characters is rejected.
    EXPECT_NE(path_problem(std::string("C:\\A") + std::string(90, 'B')), nullptr);
}

// In rooted paths, "." components are dropped, and ".." removes the previous component but never
// climbs above the drive root. Doubled backslashes collapse to one. A trailing "." or ".." leaves
// a trailing backslash.
TEST(RestoreNames, FoldDots) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:\\A\\..\\..\\B\\*.BAK", "D:\\B\\*.BAK"},
        {"D:\\OLD\\.\\NEW\\", "D:\\OLD\\NEW\\"},
        {"D:\\OLD\\..", "D:\\"},
        {"D:\\OLD\\X\\..", "D:\\OLD\\"},
        {"C:\\DOCS\\.", "C:\\DOCS\\"},
        {"D:\\..\\..\\", "D:\\"},
        {"C:\\", "C:\\"},
        {"C:\\X\\\\Y", "C:\\X\\Y"},
        {"C:\\DOCS\\*.TXT", "C:\\DOCS\\*.TXT"},
        {"C:..\\X", "C:..\\X"},       // not rooted: left for the caller
        {"..\\X", "..\\X"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(fold_dots(k.in), k.out) << k.in;
}

TEST(RestoreNames, ElapsedTimeAndPercent) {
    // The input is in milliseconds: 75500 is 1 minute, 15 seconds and 500 ms. Minutes are never
    // carried into hours, so two hours shows as 120:00.
    EXPECT_EQ(elapsed_text(75500), "01:15.500 elapsed time");
    EXPECT_EQ(elapsed_text(2LL * 3600 * 1000), "120:00.000 elapsed time");
    EXPECT_EQ(elapsed_text(7), "00:00.007 elapsed time");
    // Per the expected values, the done count is divided by one hundredth of the total: 50 /
    // (1000/100) = 5, and 1010 gives 101.
    EXPECT_EQ(status_percent(50, 1000), 5u);
    EXPECT_EQ(status_percent(1010, 1000), 101u);   // may pass 100 slightly
    // Below 100 bytes there is no divisor: nothing done shows 0, all 100.
    EXPECT_EQ(status_percent(0, 40), 0u);
    EXPECT_EQ(status_percent(40, 40), 100u);
    // An empty total with nothing done also shows 0.
    EXPECT_EQ(status_percent(0, 0), 0u);
}
