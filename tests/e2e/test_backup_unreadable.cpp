// kessave reports and counts what it selected but could not read (a
// directory that cannot be listed, a file that cannot be opened, a file of
// 4 GiB or more) and ends with 44, "done, with files not backed up".
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/e2e/test_backup_set.h"

using namespace ksxtest;

namespace {

struct Tree : TwoDiskMachine {
    void job(const std::string& text) { TempMachine::write_file(m.root() / "JOB.KSX", text); }
    RunResult run() { return run_program(m, "kessave", {"JOB.KSX"}); }
};

// Makes `dir` unreadable for the programs the test starts. Root reads any
// directory, so as root the programs are started without the capabilities
// that allow it (dropped from the bounding set, which only this test
// process's children inherit). False where that cannot be had.
bool make_unreadable(const fs::path& dir) {
    if (::chmod(dir.c_str(), 0) != 0)
        return false;
    if (::geteuid() == 0) {
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    std::string probe = "ls '" + dir.string() + "' >/dev/null 2>&1";
    return std::system(probe.c_str()) != 0;
}

TEST(BackupUnreadable, DirectoryThatCannotBeListedIsReportedAndCounted) {
    Tree t;
    TempMachine::write_file(t.c / "DATA" / "TOP.TXT", "top");
    TempMachine::write_file(t.c / "DATA" / "OK" / "A.TXT", "a");
    TempMachine::write_file(t.c / "DATA" / "LOCKED" / "SECRET.TXT", "secret");
    fs::path locked = t.c / "DATA" / "LOCKED";
    struct Restore {
        fs::path p;
        ~Restore() { ::chmod(p.c_str(), 0755); }
    } restore{locked};
    if (!make_unreadable(locked))
        GTEST_SKIP() << "cannot make a directory unreadable here";

    struct Case {
        const char* job;
        const char* out;   // closing line
    };
    const Case cases[] = {
        // Found in a search through subdirectories, with and without totals.
        {"D:\\OUT /TF\r\nC:\\DATA\\*.* /S\r\n", " 2 files, 00:00 elapsed time, 1 not backed up"},
        {"D:\\OUT /TF /E\r\nC:\\DATA\\*.* /S\r\n", " 2 files, 00:00 elapsed time, 1 not backed up"},
        // Named by the include line itself: reported, not taken for a spec
        // that matches nothing.
        {"D:\\OUT /TF\r\nC:\\DATA\\LOCKED\\*.*\r\nC:\\DATA\\TOP.TXT\r\n",
         " 1 files, 00:00 elapsed time, 1 not backed up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        fs::remove_all(t.d / "OUT");
        t.job(c.job);
        RunResult r = t.run();
        ASSERT_EQ(r.exit_code, 44) << r.err << r.out.substr(0, 3000);
        EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Unable to open C:\\DATA\\LOCKED\\"), std::string::npos) << r.out.substr(0, 3000);
        EXPECT_EQ(r.out.find("No file(s) match"), std::string::npos);
        EXPECT_NE(r.dump.find("1 files or directories not backed up."), std::string::npos);
        ReadSet s = read_set({t.d / "OUT"});
        expect_file(s, "C:\\DATA\\TOP.TXT", "top");
        EXPECT_EQ(std::find(s.paths.begin(), s.paths.end(), "C:\\DATA\\LOCKED\\SECRET.TXT"), s.paths.end());
    }
}

TEST(BackupUnreadable, FileOfFourGiBOrMoreIsReportedAndCounted) {
    Tree t;
    TempMachine::write_file(t.c / "BIG" / "A.TXT", "a");
    TempMachine::write_file(t.c / "BIG" / "HUGE.DAT", "");
    std::error_code ec;
    fs::resize_file(t.c / "BIG" / "HUGE.DAT", 0x100000001ull, ec);   // sparse
    if (ec)
        GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
    for (const char* opts : {"/TF", "/TF /E"}) {
        SCOPED_TRACE(opts);
        fs::remove_all(t.d / "OUT");
        t.job(std::string("D:\\OUT ") + opts + "\r\nC:\\BIG\\*.*\r\n");
        RunResult r = t.run();
        ASSERT_EQ(r.exit_code, 44) << r.err << r.out;
        EXPECT_NE(r.err.find(" 1 files, 00:00 elapsed time, 1 not backed up"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Unable to open C:\\BIG\\HUGE.DAT"), std::string::npos);
        ReadSet s = read_set({t.d / "OUT"});
        auto it = std::find(s.paths.begin(), s.paths.end(), "C:\\BIG\\HUGE.DAT");
        ASSERT_NE(it, s.paths.end());
        EXPECT_EQ(s.entries[static_cast<size_t>(it - s.paths.begin())].size, 0xFFFFFFFFu);
        expect_file(s, "C:\\BIG\\A.TXT", "a");
    }
}

TEST(BackupUnreadable, FileHeldByAnotherProgramIsCounted) {
    Tree t;
    TempMachine::write_file(t.c / "S" / "A.TXT", "a");
    TempMachine::write_file(t.c / "S" / "HELD.TXT", "held");
    TempMachine::write_file(t.c / "S" / "Z.TXT", "z");
    // Another program has it open with deny-all sharing.
    int fd = ::open((t.c / "S" / "HELD.TXT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    t.job("D:\\OUT /TF\r\nC:\\S\\*.*\r\n");
    RunResult r = t.run();
    ::close(fd);
    ASSERT_EQ(r.exit_code, 44) << r.err << r.out;
    EXPECT_NE(r.err.find(" 2 files, 00:00 elapsed time, 1 not backed up"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Unable to open C:\\S\\HELD.TXT"), std::string::npos);
    // With the colour option the code alone speaks.
    fs::remove_all(t.d / "OUT");
    fd = ::open((t.c / "S" / "HELD.TXT").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    RunResult q = run_program(t.m, "kessave", {"JOB.KSX", "/C:31:31:240:240:159:27:207:112"});
    ::close(fd);
    EXPECT_EQ(q.exit_code, 44);
    EXPECT_EQ(q.err.find("not backed up"), std::string::npos) << q.err;
}

} // namespace
