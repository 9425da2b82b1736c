// kessave on removable media: a set spanning several media with the index
// split, log copies, the keep/delete question.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/test_backup_set.h"

using namespace ksxtest;

namespace {

// A thousand 100-byte files go to a removable E: of 49152 bytes. The set needs three data files on
// DISK01 to DISK03, and its index is split across DISK03 and DISK04.
TEST(BackupMedia, SpansThreeMediaWithTheIndexSplitOverTwo) {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    m.add_drive('E', "e", "removable capacity=49152");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.BIN", i);
        // Seeding with i gives each file its own content, and the map records it for expect_file.
        std::string content = random_bytes(100, static_cast<unsigned>(i));
        TempMachine::write_file(c / "R" / name, content);
        files[std::string("C:\\R\\") + name] = content;
    }
    TempMachine::write_file(m.root() / "JOB.KSX", "E:\\SET /TF\r\nC:\\R\\*.*\r\n");
    RunResult r = run_program(m, "kessave", {"JOB.KSX"});
    // This is ASSERT rather than EXPECT because everything below reads the finished set.
    ASSERT_EQ(r.exit_code, 1) << r.out << r.dump.substr(0, 4000);
    // The leading blank makes the match the whole count of 1000, not the tail of a longer number.
    EXPECT_NE(r.err.find(" 1000 files, 00:"), std::string::npos) << r.out;

    fs::path e = m.root() / "e";
    ReadSet s = read_set({e});
    ASSERT_EQ(s.data_files.size(), 3u);
    ASSERT_EQ(s.index_files.size(), 2u);
    // Each medium got the target directory and its own part of the set.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.data_files[static_cast<size_t>(i)].host.parent_path(),
                  e / ("DISK0" + std::to_string(i + 1)) / "SET");
    // The index starts on the third medium, after the last data, and its second piece is the only
    // thing written to the fourth.
    EXPECT_EQ(s.index_files[0].host.parent_path(), e / "DISK03" / "SET");
    EXPECT_EQ(s.index_files[1].host.parent_path(), e / "DISK04" / "SET");
    // The full media hold their capacity less the directory's cluster.
    EXPECT_EQ(fs::file_size(s.data_files[0].host), 49152u - 512u);
    EXPECT_EQ(fs::file_size(s.data_files[1].host), 49152u - 512u);
    // index_disk names the medium where the index starts, which here is 3.
    EXPECT_EQ(s.header.index_disk, 3);
    // There are 1001 entries, one more than the 1000 files written.
    EXPECT_EQ(s.entries.size(), 1001u);
    for (const auto& [path, content] : files)
        expect_file(s, path, content, 0);
    // Entries on each disk: headers move with their disk.
    int on_disk[4] = {};
    // Disk numbers count from 1, so on_disk[0] stays unused and slots 1 to 3 count the entries on
    // each data medium.
    for (const auto& en : s.entries)
        ++on_disk[en.disk];
    EXPECT_GT(on_disk[1], 300);
    EXPECT_GT(on_disk[2], 300);
    EXPECT_GT(on_disk[3], 100);

    // A set of several disks leaves a log copy of the index on the source
    // drive, stamped like the set.
    fs::path log = c / "}H_DD_N{" / (s.name + ".BK");
    ASSERT_TRUE(fs::exists(log));
    // Using == inside EXPECT_TRUE keeps a mismatch from printing both whole images.
    EXPECT_TRUE(TempMachine::read_file(log) == s.image);
    // The log copy's modification time must equal that of the first index piece.
    EXPECT_EQ(fs::last_write_time(log), fs::last_write_time(s.index_files[0].host));

    // Three prompts for the next medium were answered by the feeder.
    size_t prompts = 0;
    // Each search restarts one character past the last match, so every occurrence of the prompt is
    // counted once.
    for (size_t at = r.out.find("Please insert next disk"); at != std::string::npos;
         at = r.out.find("Please insert next disk", at + 1))
        ++prompts;
    // The count must be at least three, one for each change of medium.
    EXPECT_GE(prompts, 3u);

    // After the disk changes the file names still go to the upper window
    // and the lower one keeps only the progress display.
    std::vector<std::string> frames = dump_frames(r.dump);
    ASSERT_FALSE(frames.empty());
    std::vector<std::string> rows;
    std::istringstream in(frames.back());
    for (std::string row; std::getline(in, row);)
        rows.push_back(row);
    // The last frame must have at least 25 rows. Rows 3 to 16 (counted from 0) are screen rows 4
    // to 17, the upper window, and rows 20 to 22 are screen rows 21 to 23, the lower window.
    ASSERT_GE(rows.size(), 25u);
    std::string upper, lower;
    for (size_t i = 3; i <= 16; ++i)
        upper += rows[i];
    for (size_t i = 20; i <= 22; ++i)
        lower += rows[i];
    EXPECT_NE(upper.find("C:\\R\\F0999.BIN"), std::string::npos) << frames.back();
    // No file name may appear in the lower window after the last disk change.
    EXPECT_EQ(lower.find(".BIN"), std::string::npos) << frames.back();
}

TEST(BackupMedia, NoLogCopiesWithNl) {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    m.add_drive('E', "e", "removable capacity=8192");
    TempMachine::write_file(c / "R" / "BIG.BIN", random_bytes(20000, 1));
    TempMachine::write_file(m.root() / "JOB.KSX", "E:\\ /TF /NL\r\nC:\\R\\*.*\r\n");
    RunResult r = run_program(m, "kessave", {"JOB.KSX"});
    ASSERT_EQ(r.exit_code, 1) << r.out;
    ReadSet s = read_set({m.root() / "e"});
    EXPECT_EQ(s.data_files.size(), 3u);
    expect_file(s, "C:\\R\\BIG.BIN", random_bytes(20000, 1), 0);
    EXPECT_FALSE(fs::exists(c / "}H_DD_N{" / (s.name + ".BK")));
}

// A 1024-byte file already fills DISK01 of a 1024-byte medium. Without scripted keys, the no-space
// prompt ends both the /P run and the /E run with code 16.
TEST(BackupMedia, NoFreeSpaceOnTheTargetEndsPreviewAndTotalsWith16) {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path e = m.add_drive('E', "e", "removable capacity=1024");
    TempMachine::write_file(c / "S" / "A.TXT", "abc");
    TempMachine::write_file(e / "DISK01" / "FULL.BIN", std::string(1024, 'f'));
    for (const char* opt : {"/P", "/E"}) {
        TempMachine::write_file(m.root() / "JOB.KSX", std::string("E:\\ /TF ") + opt + "\r\nC:\\S\\*.*\r\n");
        RunResult r = run_program(m, "kessave", {"JOB.KSX"});
        EXPECT_EQ(r.exit_code, 16) << opt << r.out;
        EXPECT_NE(r.dump.find("No free space on drive E:.  Press any key to exit"), std::string::npos) << opt;
        EXPECT_NE(r.err.find("User requested exit"), std::string::npos) << opt;
    }
    // Neither run may leave a KESTRIX entry on C:.
    EXPECT_FALSE(fs::exists(c / "KESTRIX"));   // no set name was made
}

// D:\T starts with two files, so a /D run meets the keep-or-delete prompt. run() writes a job with
// the given options, and an empty key string leaves KSX_KEYS unset.
class KeepOrDelete : public ::testing::Test {
protected:
    TempMachine m;
    fs::path c, d;
    void SetUp() override {
        c = m.add_drive('C', "c");
        d = m.add_drive('D', "d");
        TempMachine::write_file(c / "S" / "A.TXT", "a");
        TempMachine::write_file(d / "T" / "OLD.TXT", "old");
        TempMachine::write_file(d / "T" / "OLDER.DAT", "older");
    }
    RunResult run(const std::string& options, const std::string& keys) {
        TempMachine::write_file(m.root() / "JOB.KSX", "D:\\T " + options + "\r\nC:\\S\\*.*\r\n");
        RunOptions o;
        if (!keys.empty())
            o.env["KSX_KEYS"] = keys;
        return run_program(m, "kessave", {"JOB.KSX"}, o);
    }
};

// The K key keeps both old files, and the new set is written into the same D:\T beside them.
TEST_F(KeepOrDelete, KeepLeavesTheFiles) {
    RunResult r = run("/TF /D", "K");
    ASSERT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.dump.find("Disk currently contains files and"), std::string::npos);
    EXPECT_TRUE(fs::exists(d / "T" / "OLD.TXT"));
    EXPECT_TRUE(fs::exists(d / "T" / "OLDER.DAT"));
    expect_file(read_set({d / "T"}), "C:\\S\\A.TXT", "a");
}

// The D key removes the old files before the set is written, and the set must still read back.
TEST_F(KeepOrDelete, DeleteRemovesThemFirst) {
    RunResult r = run("/TF /D", "D");
    ASSERT_EQ(r.exit_code, 1) << r.out;
    EXPECT_FALSE(fs::exists(d / "T" / "OLD.TXT"));
    EXPECT_FALSE(fs::exists(d / "T" / "OLDER.DAT"));
    expect_file(read_set({d / "T"}), "C:\\S\\A.TXT", "a");
}

// With no key, the prompt ends the run with code 16 and the files stay. Adding /O skips the prompt
// and ends with code 1, and OLD.TXT still remains.
TEST_F(KeepOrDelete, ExitEndsWith16AndOverwriteDoesNotAsk) {
    RunResult r = run("/TF /D", "");
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_NE(r.err.find("User requested exit"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(d / "T" / "OLD.TXT"));
    RunResult o = run("/TF /D /O", "");
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.dump.find("Disk currently contains files"), std::string::npos);
    EXPECT_TRUE(fs::exists(d / "T" / "OLD.TXT"));
}

} // namespace
