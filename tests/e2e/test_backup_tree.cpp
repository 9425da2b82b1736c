// kessave backs up a tree to a DOS drive; the set is read back byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <random>

#include "tests/e2e/test_backup_set.h"

using namespace ksxtest;

namespace {

// Hidden and system bits live in an extended attribute; false where the
// file system has none (the cases that need them are then skipped).
bool set_dos_attr(const fs::path& p, const char* value) {
    const char* off = std::getenv("KSX_XATTR");
    if (off && std::string(off) == "off")
        return false;
    return setxattr(p.c_str(), "user.DOSATTRIB", value, std::strlen(value) + 1, 0) == 0;
}

// Archive bits that stay cleared need the extended attributes too.
bool archive_bits_kept(const fs::path& dir) {
    fs::path probe = dir / ".xattr-probe";
    TempMachine::write_file(probe, "");
    bool ok = set_dos_attr(probe, "0x0");
    fs::remove(probe);
    return ok;
}

struct Tree : TwoDiskMachine {
    std::map<std::string, std::string> files;   // DOS path -> content
    void file(const std::string& dos_rel, const std::string& content, const std::string& host_rel = "") {
        std::string host = host_rel.empty() ? dos_rel : host_rel;
        std::replace(host.begin(), host.end(), '\\', '/');
        TempMachine::write_file(c / host, content);
        files["C:\\" + dos_rel] = content;
    }
    void job(const std::string& text) { TempMachine::write_file(m.root() / "JOB.KSX", text); }
    RunResult run(const RunOptions& o = {}) { return run_program(m, "kessave", {"JOB.KSX"}, o); }
};

TEST(BackupTree, NestedTreeWithSubdirectoriesByteForByte) {
    Tree t;
    t.file("DATA\\README.TXT", text_of(3000, 1));
    t.file("DATA\\EMPTY.DAT", "");
    t.file("DATA\\B2048.BIN", text_of(2048, 2));
    t.file("DATA\\B2049.BIN", text_of(2049, 3));
    t.file("DATA\\RANDOM.BIN", random_bytes(10000, 4));
    t.file("DATA\\PACK.ZIP", text_of(5000, 5));
    t.file("DATA\\ONE.TXT", "x");
    t.file("DATA\\A\\HIDDEN.TXT", text_of(100, 6));
    t.file("DATA\\A\\SYSTEM.TXT", text_of(200, 7));
    t.file("DATA\\A\\RO.TXT", text_of(300, 8));
    t.file("DATA\\A\\B\\BIG.TXT", text_of(300000, 9));
    TempMachine::write_file(t.c / "DATA/A/B/Long file name.text", "long");
    bool xattrs = set_dos_attr(t.c / "DATA/A/HIDDEN.TXT", "0x22") &&
                  set_dos_attr(t.c / "DATA/A/SYSTEM.TXT", "0x24");
    chmod((t.c / "DATA/A/RO.TXT").c_str(), 0444);
    t.job("D:\\BAK /TF\r\nC:\\DATA\\*.* /S\r\n");

    RunResult r = t.run();
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(" 12 files, 00:"), std::string::npos) << r.err;

    ReadSet s = read_set({t.d});
    EXPECT_EQ(s.name, "260314CA");
    ASSERT_EQ(s.data_files.size(), 1u);
    EXPECT_EQ(s.data_files[0].host.parent_path(), t.d / "BAK");
    for (const auto& [path, content] : t.files)
        expect_file(s, path, content);

    // Breadth-first through the list: DATA's files and A, then A's files
    // and B, then B's files.
    std::vector<std::string> expect_order = {
        "C:\\DATA\\",       "C:\\DATA\\A",          "C:\\DATA\\B2048.BIN", "C:\\DATA\\B2049.BIN",
        "C:\\DATA\\EMPTY.DAT", "C:\\DATA\\ONE.TXT",  "C:\\DATA\\PACK.ZIP",  "C:\\DATA\\RANDOM.BIN",
        "C:\\DATA\\README.TXT", "C:\\DATA\\A\\B",    "C:\\DATA\\A\\HIDDEN.TXT", "C:\\DATA\\A\\RO.TXT",
        "C:\\DATA\\A\\SYSTEM.TXT"};
    ASSERT_GE(s.paths.size(), expect_order.size() + 2);
    for (size_t i = 0; i < expect_order.size(); ++i)
        EXPECT_EQ(s.paths[i], expect_order[i]) << i;
    EXPECT_EQ(s.paths[13], "C:\\DATA\\A\\B\\BIG.TXT");
    // The long host name is listed under its short name.
    const std::string& alias = s.paths[14];
    EXPECT_EQ(alias.rfind("C:\\DATA\\A\\B\\", 0), 0u);
    std::string short_name = alias.substr(12);
    EXPECT_LE(short_name.size(), 12u);
    EXPECT_NE(short_name.find('~'), std::string::npos) << short_name;
    expect_file(s, alias, "long");
    EXPECT_EQ(s.entries.size(), 15u);

    // Methods: the first block decides; archives are stored as they are.
    auto method = [&](const std::string& p) { return s.entries[static_cast<size_t>(entry_index(s, p))].method; };
    EXPECT_EQ(method("C:\\DATA\\README.TXT"), 1);
    EXPECT_EQ(method("C:\\DATA\\B2048.BIN"), 1);
    EXPECT_EQ(method("C:\\DATA\\RANDOM.BIN"), 0);
    EXPECT_EQ(method("C:\\DATA\\PACK.ZIP"), 0);
    EXPECT_EQ(method("C:\\DATA\\ONE.TXT"), 0);   // 4 bytes of code for 1 byte
    EXPECT_EQ(method("C:\\DATA\\A\\B\\BIG.TXT"), 1);
    EXPECT_LT(s.entries[static_cast<size_t>(entry_index(s, "C:\\DATA\\A\\B\\BIG.TXT"))].stored_size, 300000u / 2);

    // Empty file: header, no data, CRC 00 00 00 00.
    int e = entry_index(s, "C:\\DATA\\EMPTY.DAT");
    EXPECT_EQ(s.entries[static_cast<size_t>(e)].stored_size, 0u);
    EXPECT_EQ(s.stream_crc[static_cast<size_t>(e)], 0u);

    // Attributes travel with the files (archive bits as they were found).
    auto attr = [&](const std::string& p) { return s.entries[static_cast<size_t>(entry_index(s, p))].attr; };
    if (xattrs) {
        EXPECT_EQ(attr("C:\\DATA\\A\\HIDDEN.TXT") & 0x02, 0x02);
        EXPECT_EQ(attr("C:\\DATA\\A\\SYSTEM.TXT") & 0x04, 0x04);
    }
    EXPECT_EQ(attr("C:\\DATA\\A\\RO.TXT") & 0x01, 0x01);
    EXPECT_EQ(attr("C:\\DATA\\") & 0x10, 0x10);
    EXPECT_EQ(attr("C:\\DATA\\A") & 0x10, 0x10);

    // Data and index files carry the set's date and time (the clock is
    // fixed at 2026-03-14 10:20:30).
    struct stat st{};
    ASSERT_EQ(stat(s.data_files[0].host.c_str(), &st), 0);
    struct stat si{};
    ASSERT_EQ(stat(s.index_files[0].host.c_str(), &si), 0);
    EXPECT_EQ(st.st_mtime, si.st_mtime);
    struct tm tmv{};
    time_t mt = st.st_mtime;
    gmtime_r(&mt, &tmv);
    EXPECT_EQ(tmv.tm_year + 1900, 2026);
    EXPECT_EQ(tmv.tm_mon + 1, 3);
    EXPECT_EQ(tmv.tm_mday, 14);
    EXPECT_EQ(tmv.tm_hour, 10);
    EXPECT_EQ(tmv.tm_min, 20);

    // One disk: no log copies.
    EXPECT_FALSE(fs::exists(t.c / "}H_DD_N{" / "260314CA.BK"));
}

TEST(BackupTree, HiddenAndSystemFilesLeftOutWithNhNs) {
    Tree t;
    t.file("A\\PLAIN.TXT", "plain");
    TempMachine::write_file(t.c / "A/HID.TXT", "h");
    TempMachine::write_file(t.c / "A/SYS.TXT", "s");
    if (!set_dos_attr(t.c / "A/HID.TXT", "0x22") || !set_dos_attr(t.c / "A/SYS.TXT", "0x24"))
        GTEST_SKIP() << "no extended attributes on this file system";
    t.job("D:\\ /TF /NH /NS\r\nC:\\A\\*.*\r\n");
    RunResult r = t.run();
    ASSERT_EQ(r.exit_code, 1) << r.out;
    ReadSet s = read_set({t.d});
    EXPECT_EQ(s.paths, (std::vector<std::string>{"C:\\A\\", "C:\\A\\PLAIN.TXT"}));
    expect_file(s, "C:\\A\\PLAIN.TXT", "plain");
}

TEST(BackupTree, ExclusionsAllLinesAndSingleFileSpecs) {
    Tree t;
    t.file("AUTOEXEC.BAT", "@echo off");
    t.file("W\\A.TXT", "a");
    t.file("W\\B.BAK", "b");
    t.file("W\\TEMP\\T.TXT", "t");
    t.file("W\\TEMP\\U.BAK", "u");
    t.file("V\\C.BAK", "c");
    t.job(
        "D:\\OUT /TF\r\n"
        "NO *.BAK\r\n"
        "NO C:\\W\\TEMP\\*.*/S\r\n"
        "C:\\AUTOEXEC.BAT\r\n"      // a single file is never excluded...
        "NO *.BAT\r\n"
        "C:\\W\\*.* /S\r\n"
        "ALL C:\\V\\*.BAK\r\n"      // ...nor are the files of an ALL line
        "C:\\*.BAT\r\n");           // now excluded: nothing matches
    RunOptions o;
    o.env["KSX_KEYS"] = "C";        // Continue at the no-match prompt
    RunResult r = t.run(o);
    ASSERT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.dump.find("No file(s) match: C:\\*.BAT."), std::string::npos);
    ReadSet s = read_set({t.d});
    EXPECT_EQ(s.paths, (std::vector<std::string>{"C:\\", "C:\\AUTOEXEC.BAT", "C:\\W\\", "C:\\W\\A.TXT",
                                                 "C:\\W\\TEMP", "C:\\V\\", "C:\\V\\C.BAK"}));
    expect_file(s, "C:\\AUTOEXEC.BAT", "@echo off");
    expect_file(s, "C:\\V\\C.BAK", "c");
}

TEST(BackupTree, NoMatchPromptExitEndsWith16) {
    Tree t;
    t.file("A\\X.TXT", "x");
    t.job("D:\\ /TF\r\nC:\\A\\*.DOC\r\n");
    RunResult r = t.run();   // the prompt takes Exit when no key is scripted
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_NE(r.err.find("User requested exit"), std::string::npos);
}

TEST(BackupTree, IncrementalTakesOnlyFilesChangedOnTheHost) {
    Tree t;
    if (!archive_bits_kept(t.m.root()))
        GTEST_SKIP() << "no extended attributes on this file system";
    t.file("P\\ONE.TXT", "one");
    t.file("P\\TWO.TXT", "two");
    t.file("P\\Q\\THREE.TXT", "three");
    t.job("D:\\FULL /TF\r\nC:\\P\\*.* /S\r\n");
    ASSERT_EQ(t.run().exit_code, 1);
    // Changed on the host after the full backup cleared the archive bits.
    TempMachine::write_file(t.c / "P/TWO.TXT", "two, changed");
    t.job("D:\\INC /TI\r\nC:\\P\\*.* /S\r\n");
    RunResult r = t.run();
    ASSERT_EQ(r.exit_code, 1) << r.out << r.dump;
    EXPECT_NE(r.err.find(" 1 files,"), std::string::npos) << r.err;
    ReadSet s = read_set({t.d / "INC"});
    EXPECT_EQ(s.paths, (std::vector<std::string>{"C:\\P\\", "C:\\P\\Q", "C:\\P\\TWO.TXT"}));
    expect_file(s, "C:\\P\\TWO.TXT", "two, changed");
    EXPECT_EQ(s.name, "260314CB");   // the second set of the day

    // A differential backup keeps the archive bits: it finds the file again.
    TempMachine::write_file(t.c / "P/ONE.TXT", "one, changed");
    t.job("D:\\DIF1 /TD\r\nC:\\P\\*.TXT\r\n");
    ASSERT_EQ(t.run().exit_code, 1);
    t.job("D:\\DIF2 /TD\r\nC:\\P\\*.TXT\r\n");
    ASSERT_EQ(t.run().exit_code, 1);
    ReadSet s2 = read_set({t.d / "DIF2"});
    EXPECT_EQ(s2.paths, (std::vector<std::string>{"C:\\P\\", "C:\\P\\ONE.TXT"}));
}

TEST(BackupTree, SingleFileSpecWithSubdirectoriesFindsItEverywhere) {
    Tree t;
    t.file("DATA\\README.TXT", "top");
    t.file("DATA\\OTHER.TXT", "other");
    t.file("DATA\\X\\README.TXT", "x");
    t.file("DATA\\X\\Y\\README.TXT", "y");
    t.file("DATA\\Z\\NOTE.TXT", "z");
    t.job("D:\\ /TF\r\nNO README.TXT\r\nC:\\DATA\\README.TXT /S\r\n");
    RunResult r = t.run();
    ASSERT_EQ(r.exit_code, 1) << r.out;
    ReadSet s = read_set({t.d});
    // Every directory is listed; the exclusion does not apply to a spec
    // without wildcards.
    EXPECT_EQ(s.paths, (std::vector<std::string>{"C:\\DATA\\", "C:\\DATA\\README.TXT", "C:\\DATA\\X",
                                                 "C:\\DATA\\Z", "C:\\DATA\\X\\README.TXT", "C:\\DATA\\X\\Y",
                                                 "C:\\DATA\\X\\Y\\README.TXT"}));
    expect_file(s, "C:\\DATA\\X\\Y\\README.TXT", "y");
}

// A host file of 4 GiB - 1 bytes carries the index's "could not be opened"
// size: it is refused like an unreadable file, in a plain run and in totals.
// An exclusion naming a directory that does not exist yet is accepted.
TEST(BackupTree, FileOfTheUnreadableSizeIsRefusedAtSelection) {
    Tree t;
    t.file("BIG\\A.TXT", "a");
    {
        std::error_code ec;
        TempMachine::write_file(t.c / "BIG" / "HUGE.DAT", "");
        fs::resize_file(t.c / "BIG" / "HUGE.DAT", 0xFFFFFFFFull, ec);   // sparse
        if (ec)
            GTEST_SKIP() << "no sparse 4 GiB file here: " << ec.message();
    }
    for (const char* opts : {"/TF", "/TF /E"}) {
        SCOPED_TRACE(opts);
        fs::remove_all(t.d / "OUT");
        t.job(std::string("D:\\OUT ") + opts + "\r\nNO C:\\LATER\\*.TXT\r\nC:\\BIG\\*.*\r\n");
        RunResult r = t.run();
        // Done, with a file not backed up: code 44, and the closing line
        // says how many.
        ASSERT_EQ(r.exit_code, 44) << r.out << r.err;
        EXPECT_NE(r.err.find(" 1 files, 00:00 elapsed time, 1 not backed up"), std::string::npos) << r.err;
        EXPECT_NE(r.dump.find("Unable to open C:\\BIG\\HUGE.DAT"), std::string::npos);
        ReadSet s = read_set({t.d / "OUT"});
        int i = entry_index(s, "C:\\BIG\\HUGE.DAT");
        ASSERT_GE(i, 0);
        EXPECT_EQ(s.entries[static_cast<size_t>(i)].size, 0xFFFFFFFFu);
        EXPECT_EQ(s.headers[static_cast<size_t>(i)].size, 0xFFFFFFFFu);
        EXPECT_TRUE(s.stored[static_cast<size_t>(i)].empty());
        expect_file(s, "C:\\BIG\\A.TXT", "a");
    }
}

TEST(BackupTree, DirectoryTooDeepForDosIsReportedNotSkippedSilently) {
    // Host trees can nest deeper than a DOS path can name (63 characters).
    Tree t;
    t.file("DEEP\\TOP.TXT", "top");
    t.file("DEEP\\DIRNUM1\\DIRNUM2\\DIRNUM3\\DIRNUM4\\DIRNUM5\\DIRNUM6\\DIRNUM7\\DIRNUM8\\FILE.TXT", "x");
    for (const char* opts : {"/TF", "/TF /E"}) {
        SCOPED_TRACE(opts);
        fs::remove_all(t.d / "OUT");
        t.job(std::string("D:\\OUT ") + opts + "\r\nC:\\DEEP\\*.* /S\r\n");
        RunResult r = t.run();
        ASSERT_EQ(r.exit_code, 44) << r.out << r.err;
        EXPECT_NE(r.err.find(" 1 files, 00:00 elapsed time, 1 not backed up"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Unable to open C:\\D...\\DIRNUM5\\DIRNUM6\\DIRNUM7\\DIRNUM8\\"),
                  std::string::npos) << r.err;
        ReadSet s = read_set({t.d / "OUT"});
        expect_file(s, "C:\\DEEP\\TOP.TXT", "top");
    }
}

TEST(BackupTree, NothingSelectedWritesNothing) {
    Tree t;
    t.job("D:\\BAK /TF\r\n");
    RunResult r = t.run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(" 0 files, 00:00 elapsed time"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(t.d / "BAK"));
}

TEST(BackupTree, StoredWithoutCompression) {
    Tree t;
    t.file("S\\TEXT.TXT", text_of(9000, 11));
    t.job("D:\\ /TF /NCMP /NCA\r\nC:\\S\\*.*\r\n");
    ASSERT_EQ(t.run().exit_code, 1);
    ReadSet s = read_set({t.d});
    expect_file(s, "C:\\S\\TEXT.TXT", text_of(9000, 11), 0);
    // /NCA: the archive bit stays, so an incremental backup takes it again.
    t.job("D:\\I\\ /TI\r\nC:\\S\\*.*\r\n");
    ASSERT_EQ(t.run().exit_code, 1);
    ReadSet s2 = read_set({t.d / "I"});
    EXPECT_EQ(s2.paths.size(), 2u);
}

} // namespace
