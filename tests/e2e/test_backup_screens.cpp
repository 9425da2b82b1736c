// kessave's screens: totals (/E), preview (/P) with paging, the file list
// filling up.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/test_backup_set.h"

using namespace ksxtest;

namespace {

// Splits a dumped frame into rows on newline characters. A frame with no text gives no rows.
std::vector<std::string> rows_of(const std::string& frame) {
    std::vector<std::string> rows;
    std::istringstream in(frame);
    std::string l;
    while (std::getline(in, l))
        rows.push_back(l);
    return rows;
}

// The text of an upper-window row (screen row 4..17), trailing blanks cut.
std::string upper_row(const std::vector<std::string>& rows, int screen_row) {
    // Rows hold UTF-8 box characters: cut at the frame characters.
    const std::string& r = rows.at(static_cast<size_t>(screen_row - 1));
    // This box character takes three bytes in UTF-8, so offsets below use bar.size() rather than
    // 1.
    const std::string bar = "\u2502";   // the upper box's side
    size_t a = r.find(bar);
    size_t b = r.rfind(bar);
    // With no pair of sides, the function returns "?" so the comparison fails and shows the row,
    // instead of substr throwing.
    if (a == std::string::npos || b == a)
        return "?";
    // The text taken is everything between the first and the last side character of the row.
    std::string t = r.substr(a + bar.size(), b - a - bar.size());
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// Reads screen row 19 (index 18), the status line, between its double-line sides, with trailing
// blanks cut.
std::string status_row(const std::vector<std::string>& rows) {
    std::string r = rows.at(18);
    const std::string side = "\u2551";
    size_t a = r.find(side);
    size_t b = r.rfind(side);
    std::string t = r.substr(a + side.size(), b - a - side.size());
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// Machine reuses TwoDiskMachine's m, c and d. run() can also set KSX_MEMORY, which the full-list
// tests set to 160.
struct Machine : TwoDiskMachine {
    RunResult run(const std::string& job, const std::string& keys = "", const std::string& memory = "") {
        TempMachine::write_file(m.root() / "JOB.KSX", job);
        RunOptions o;
        if (!keys.empty())
            o.env["KSX_KEYS"] = keys;
        if (!memory.empty())
            o.env["KSX_MEMORY"] = memory;
        return run_program(m, "kessave", {"JOB.KSX"}, o);
    }
};

// Thirty 1024-byte files are previewed with the keys PgDn, PgUp and C, and the preview must end
// with code 2.
TEST(BackupScreens, PreviewPagesForwardAndBack) {
    Machine t;
    for (int i = 1; i <= 30; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "P%02d.TXT", i);
        TempMachine::write_file(t.c / "PV" / n, std::string(1024, 'p'));
    }
    RunResult r = t.run("D:\\ /TF /P\r\nC:\\PV\\*.*\r\n", "PgDn,PgUp,C");
    ASSERT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.err.find(" 30 files, 00:00 elapsed time"), std::string::npos) << r.err;
    auto frames = dump_frames(r.dump);
    // There must be at least four frames: the first page paused, after PgDn, after PgUp, and the
    // end.
    ASSERT_GE(frames.size(), 4u);

    // page(from) gives the 14 lines expected from that file on. For example, page(15) gives
    // P15.TXT to P28.TXT.
    auto page = [](int from) {
        std::vector<std::string> rows;
        for (int i = from; i < from + 14; ++i) {
            char n[32];
            std::snprintf(n, sizeof n, " C:\\PV\\P%02d.TXT", i);
            rows.push_back(n);
        }
        return rows;
    };
    // Takes screen rows 4 to 17 of a frame, the upper window's 14 lines.
    auto shown = [&](const std::string& frame) {
        auto rows = rows_of(frame);
        std::vector<std::string> out;
        for (int row = 4; row <= 17; ++row)
            out.push_back(upper_row(rows, row));
        return out;
    };
    // Paused after 14 lines; PgDn shows 15-28; PgUp shows 1-14 again with
    // the counts recounted.
    EXPECT_EQ(shown(frames[0]), page(1));
    // Fourteen files of 1024 bytes each show as 14k.
    EXPECT_EQ(status_row(rows_of(frames[0])), "        Done:     14 files,     14k bytes");
    EXPECT_NE(frames[0].find("PgDn"), std::string::npos);
    EXPECT_EQ(shown(frames[1]), page(15));
    EXPECT_EQ(status_row(rows_of(frames[1])), "        Done:     28 files,     28k bytes");
    EXPECT_EQ(shown(frames[2]), page(1));
    EXPECT_EQ(status_row(rows_of(frames[2])), "        Done:     14 files,     14k bytes");
    // Continuous to the end, then the totals and the estimate.
    auto last = rows_of(frames[3]);
    EXPECT_EQ(upper_row(last, 17), " C:\\PV\\P30.TXT");
    EXPECT_EQ(status_row(last), "        Total:    30 files,      30k bytes");
    // last[2] is screen row 3, where the estimate of disks appears.
    EXPECT_NE(last[2].find(" Approx. 1 disks "), std::string::npos) << last[2];
    EXPECT_NE(frames[3].find("Preview is complete.  Press any key to continue"), std::string::npos);
    // A preview writes nothing and makes no set name.
    EXPECT_TRUE(fs::is_empty(t.d));
    EXPECT_FALSE(fs::exists(t.c / "KESTRIX"));
}

// The sizes are 10240 + 30720 + 0 = 40960 bytes, shown as 40k. The empty E.TXT still counts, which
// gives 3 files at 100%.
TEST(BackupScreens, TotalsShowDoneOverTotalAndTheBanner) {
    Machine t;
    TempMachine::write_file(t.c / "T" / "A.TXT", std::string(10240, 'a'));
    TempMachine::write_file(t.c / "T" / "B.TXT", std::string(30720, 'b'));
    TempMachine::write_file(t.c / "T" / "E.TXT", "");
    RunResult r = t.run("D:\\SET /TF /E\r\nC:\\T\\*.*\r\n");
    ASSERT_EQ(r.exit_code, 1) << r.out;
    auto frames = dump_frames(r.dump);
    ASSERT_FALSE(frames.empty());
    auto rows = rows_of(frames.back());
    EXPECT_EQ(status_row(rows), "        Done/Total:     3/    3 files,     40/    40k bytes,  100%");
    EXPECT_NE(rows[2].find(" Backup set 260314CA, Approx. 1 disks "), std::string::npos) << rows[2];
    // Row 4 stays blank, the files fill rows 5 to 7, and the closing message sits on row 9.
    EXPECT_EQ(upper_row(rows, 4), "");
    EXPECT_EQ(upper_row(rows, 5), " C:\\T\\A.TXT");
    EXPECT_EQ(upper_row(rows, 6), " C:\\T\\B.TXT");
    EXPECT_EQ(upper_row(rows, 7), " C:\\T\\E.TXT");
    EXPECT_EQ(upper_row(rows, 9), " All files read and compressed.");
    EXPECT_NE(frames.back().find("of disk 1 Written & Verified"), std::string::npos);
    ReadSet s = read_set({t.d});
    expect_file(s, "C:\\T\\B.TXT", std::string(30720, 'b'), 1);
}

// With /NCMP /NV, a 5000-byte file shows as 4k, since 5000 / 1024 = 4.88 is cut to 4. No
// "Verified" may appear.
TEST(BackupScreens, PlainRunShowsTheSetBannerAndCounters) {
    Machine t;
    TempMachine::write_file(t.c / "T" / "A.TXT", std::string(5000, 'a'));
    RunResult r = t.run("D:\\ /TF /NCMP /NV\r\nC:\\T\\*.*\r\n");
    ASSERT_EQ(r.exit_code, 1) << r.out;
    auto rows = rows_of(dump_frames(r.dump).back());
    EXPECT_EQ(status_row(rows), "        Done:     1 files,      4k bytes");
    EXPECT_NE(rows[2].find(" Backup set 260314CA "), std::string::npos) << rows[2];
    EXPECT_EQ(upper_row(rows, 5), " C:\\T\\A.TXT");
    EXPECT_EQ(upper_row(rows, 7), " All files read.");
    EXPECT_NE(dump_frames(r.dump).back().find("of disk 1 Written "), std::string::npos);
    EXPECT_EQ(dump_frames(r.dump).back().find("Verified"), std::string::npos);
}

// Four hundred small files with KSX_MEMORY set to 160 fill the file list. The run must end with
// code 44 and a set that holds only part of the files.
TEST(BackupScreens, FullFileListEndsTheBackupWithTheCompletedEntries) {
    Machine t;
    for (int i = 0; i < 400; ++i)
        TempMachine::write_file(t.c / "L" / ("F" + std::to_string(i) + ".TXT"), "content " + std::to_string(i));
    // Little memory: the list holds a few hundred entries.
    RunResult r = t.run("D:\\ /TF\r\nC:\\L\\*.*\r\n", "", "160");
    // Selected files were left out: done, with files not backed up.
    ASSERT_EQ(r.exit_code, 44) << r.out << r.err.substr(0, 1000);
    EXPECT_NE(r.err.find(" elapsed time, file list full"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("This backup's file list is full"), std::string::npos);
    ReadSet s = read_set({t.d});
    ASSERT_GT(s.entries.size(), 100u);
    ASSERT_LT(s.entries.size(), 400u);
    for (size_t i = 1; i < s.entries.size(); ++i) {
        // For a path like "C:\L\F123.TXT", substr(5) gives "F123.TXT", and then substr(1, 8 - 5)
        // gives "123", the number written into that file's content.
        std::string name = s.paths[i].substr(5);
        expect_file(s, s.paths[i], "content " + name.substr(1, name.size() - 5));
    }
    char files[32];
    // The closing message must report the number of files in the set, entries.size() - 1.
    std::snprintf(files, sizeof files, " %zu files, 00:", s.entries.size() - 1);
    EXPECT_NE(r.err.find(files), std::string::npos) << r.err;
}

// This repeats the full-list test with /E. Every entry in the list must still be readable from the
// data stream.
TEST(BackupScreens, FullFileListWithTotalsReadsEveryListedFile) {
    Machine t;
    for (int i = 0; i < 400; ++i)
        TempMachine::write_file(t.c / "L" / ("F" + std::to_string(i) + ".TXT"), "content " + std::to_string(i));
    RunResult r = t.run("D:\\ /TF /E\r\nC:\\L\\*.*\r\n", "", "160");
    ASSERT_EQ(r.exit_code, 44) << r.out << r.err.substr(0, 1000);
    EXPECT_NE(r.err.find(" elapsed time, file list full"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("This backup's file list is full"), std::string::npos);
    ReadSet s = read_set({t.d});   // every listed entry is in the stream
    ASSERT_GT(s.entries.size(), 100u);
    ASSERT_LT(s.entries.size(), 400u);
    for (size_t i = 1; i < s.entries.size(); ++i) {
        std::string name = s.paths[i].substr(5);
        expect_file(s, s.paths[i], "content " + name.substr(1, name.size() - 5));
    }
}

} // namespace
