// Files through the DOS layer: attributes and the archive rule, read-only,
// sharing, verify, critical errors, times.
#include "test_dos_fixture.h"
#include "platform/src/dos_machine.h"

#include <fstream>
#include <map>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dostest;
using ksxtest::TempMachine;

namespace {

class Files : public DosTest {
protected:
    fs::path c;
    void SetUp() override { c = m.add_drive('C', "c"); }
    static uint8_t attr(const std::string& p) {
        uint8_t a = 0xFF;
        EXPECT_EQ(dos::get_attr(p, a), dos::ok) << p;
        return a;
    }
    // Runs `check` in a child process with a machine of its own, where
    // only the host locks can tell what this process holds; true when it
    // passed.
    template <class Check>
    static bool in_another_process(Check check) {
        pid_t pid = fork();
        if (pid == 0) {
            dos::shutdown();
            std::string err;
            if (!dos::boot(0, nullptr, err)) _exit(2);
            _exit(check() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(Files, ReadWriteSeekAndTruncate) {
    must_boot();
    dos::Handle h;
    ASSERT_EQ(dos::create("C:\\F.BIN", 0, h), dos::ok);
    size_t w = 0;
    ASSERT_EQ(dos::write(h, "0123456789", 10, w), dos::ok);
    uint32_t pos = 0;
    ASSERT_EQ(dos::seek(h, -4, dos::Seek::end, pos), dos::ok);
    EXPECT_EQ(pos, 6u);
    char buf[16] = {};
    size_t got = 0;
    ASSERT_EQ(dos::read(h, buf, sizeof buf, got), dos::ok);
    EXPECT_EQ(std::string(buf, got), "6789");
    ASSERT_EQ(dos::read(h, buf, sizeof buf, got), dos::ok);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(dos::seek(h, 3, dos::Seek::set, pos), dos::ok);
    ASSERT_EQ(dos::truncate(h), dos::ok);
    EXPECT_EQ(dos::seek(h, -1, dos::Seek::set, pos), dos::invalid_function);
    ASSERT_EQ(dos::close(h), dos::ok);
    EXPECT_EQ(dos::close(h), dos::invalid_handle);
    EXPECT_EQ(TempMachine::read_file(c / "F.BIN"), "012");
    // Access modes are enforced on the handle.
    ASSERT_EQ(dos::open("C:\\F.BIN", dos::OPEN_READ, h), dos::ok);
    EXPECT_EQ(dos::write(h, "x", 1, w), dos::access_denied);
    dos::close(h);
    ASSERT_EQ(dos::open("C:\\F.BIN", dos::OPEN_WRITE, h), dos::ok);
    EXPECT_EQ(dos::read(h, buf, 1, got), dos::access_denied);
    dos::close(h);
    EXPECT_EQ(dos::open("C:\\F.BIN", 0x07, h), dos::invalid_access);
    EXPECT_EQ(dos::open("C:\\NONE.BIN", dos::OPEN_READ, h), dos::file_not_found);
    EXPECT_EQ(dos::open("C:\\NODIR\\F.BIN", dos::OPEN_READ, h), dos::path_not_found);
    EXPECT_EQ(dos::open("Q:\\F.BIN", dos::OPEN_READ, h), dos::invalid_drive);
}

// Each origin in turn, from a position the previous step left; a failing
// seek leaves the position alone.
TEST_F(Files, SeekFromEachOrigin) {
    must_boot();
    dos::Handle h;
    ASSERT_EQ(dos::create("C:\\S.BIN", 0, h), dos::ok);
    size_t w = 0;
    ASSERT_EQ(dos::write(h, "abcdefghij", 10, w), dos::ok);
    struct Step { int64_t offset; dos::Seek whence; dos::Err err; uint32_t pos; char at; };
    const Step steps[] = {
        {2, dos::Seek::set, dos::ok, 2, 'c'},
        {4, dos::Seek::cur, dos::ok, 7, 'h'},      // after reading 'c'
        {-3, dos::Seek::cur, dos::ok, 5, 'f'},     // after reading 'h'
        {-7, dos::Seek::cur, dos::invalid_function, 0, 'g'},
        {-1, dos::Seek::end, dos::ok, 9, 'j'},
        {0x100000000LL, dos::Seek::cur, dos::invalid_function, 0, 0},
        {5, dos::Seek::end, dos::ok, 15, 0},       // past the end: nothing to read
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.offset);
        uint32_t pos = 0;
        ASSERT_EQ(dos::seek(h, st.offset, st.whence, pos), st.err);
        if (st.err == dos::ok) {
            EXPECT_EQ(pos, st.pos);
        }
        char ch = 0;
        size_t got = 0;
        if (st.at == 0)
            continue;
        ASSERT_EQ(dos::read(h, &ch, 1, got), dos::ok);
        ASSERT_EQ(got, 1u);
        EXPECT_EQ(ch, st.at);
    }
    uint32_t pos = 0;
    ASSERT_EQ(dos::seek(h, 0, dos::Seek::cur, pos), dos::ok);
    EXPECT_EQ(pos, 15u);
    dos::close(h);
}

TEST_F(Files, CreateNewRenameAndRemove) {
    must_boot();
    put("C:\\A.TXT", "a");
    dos::Handle h;
    EXPECT_EQ(dos::create_new("C:\\A.TXT", 0, h), dos::file_exists);
    ASSERT_EQ(dos::create_new("C:\\B.TXT", 0, h), dos::ok);
    dos::close(h);
    EXPECT_EQ(dos::rename("C:\\A.TXT", "C:\\B.TXT"), dos::access_denied);  // target exists
    ASSERT_EQ(dos::make_dir("C:\\SUB"), dos::ok);
    ASSERT_EQ(dos::rename("C:\\A.TXT", "C:\\SUB\\moved.txt"), dos::ok);
    EXPECT_EQ(get("C:\\SUB\\MOVED.TXT"), "a");
    EXPECT_TRUE(fs::exists(c / "SUB" / "MOVED.TXT"));
    EXPECT_EQ(dos::rename("C:\\SUB\\MOVED.TXT", "D:\\X"), dos::not_same_device);
    EXPECT_EQ(dos::remove("C:\\SUB"), dos::access_denied);
    ASSERT_EQ(dos::make_dir("C:\\SUB\\IN"), dos::ok);
    ASSERT_EQ(dos::change_dir("C:\\SUB\\IN"), dos::ok);
    EXPECT_EQ(dos::rename("C:\\SUB", "C:\\OTHER"), dos::access_denied) << "holds the current directory";
    ASSERT_EQ(dos::change_dir("C:\\"), dos::ok);
    ASSERT_EQ(dos::rename("C:\\SUB\\IN", "C:\\SUB\\INNER"), dos::ok);
    EXPECT_EQ(dos::rename("C:\\SUB\\INNER", "C:\\INNER"), dos::access_denied) << "directories stay in their parent";
    EXPECT_TRUE(fs::is_directory(c / "SUB" / "INNER"));
    EXPECT_EQ(dos::remove("C:\\A.TXT"), dos::file_not_found);
    ASSERT_EQ(dos::remove("C:\\SUB\\MOVED.TXT"), dos::ok);
    EXPECT_FALSE(fs::exists(c / "SUB" / "MOVED.TXT"));
}

TEST_F(Files, ArchiveBitFollowsWritesAndHostChanges) {
    if (!xattrs_here()) GTEST_SKIP() << "no user extended attributes in " << m.root();
    TempMachine::write_file(c / "host.txt", "from the host");
    must_boot();
    EXPECT_EQ(attr("C:\\HOST.TXT"), dos::ATTR_ARCHIVE) << "a file with no record counts as changed";
    put("C:\\NEW.TXT", "new");
    EXPECT_EQ(attr("C:\\NEW.TXT"), dos::ATTR_ARCHIVE);
    for (const char* n : {"C:\\HOST.TXT", "C:\\NEW.TXT"}) {
        ASSERT_EQ(dos::set_attr(n, 0), dos::ok);
        EXPECT_EQ(attr(n), 0) << n;
    }
    // Samba's text form is what is stored.
    char buf[16] = {};
    ssize_t n = getxattr((c / "NEW.TXT").c_str(), "user.DOSATTRIB", buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(buf, "0x0");
    // Reading does not count as a change; writing through the layer does.
    EXPECT_EQ(get("C:\\NEW.TXT"), "new");
    EXPECT_EQ(attr("C:\\NEW.TXT"), 0);
    dos::Handle h;
    ASSERT_EQ(dos::open("C:\\NEW.TXT", dos::OPEN_WRITE, h), dos::ok);
    size_t w;
    ASSERT_EQ(dos::write(h, "N", 1, w), dos::ok);
    dos::close(h);
    EXPECT_EQ(attr("C:\\NEW.TXT"), dos::ATTR_ARCHIVE);
    // A program on the host changes the file behind the layer's back: same
    // size, a new modification time.
    {
        std::fstream f(c / "host.txt", std::ios::in | std::ios::out | std::ios::binary);
        f.write("F", 1);
    }
    timespec ts[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (c / "host.txt").c_str(), ts, 0), 0);
    EXPECT_EQ(attr("C:\\HOST.TXT"), dos::ATTR_ARCHIVE);
    // ...or only its size, keeping the stamp.
    ASSERT_EQ(dos::set_attr("C:\\HOST.TXT", 0), dos::ok);
    struct stat st{};
    stat((c / "host.txt").c_str(), &st);
    { std::ofstream f(c / "host.txt", std::ios::app); f << "more"; }
    timespec keep[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (c / "host.txt").c_str(), keep, 0), 0);
    EXPECT_EQ(attr("C:\\HOST.TXT"), dos::ATTR_ARCHIVE);
    // Hidden and system survive a new boot.
    ASSERT_EQ(dos::set_attr("C:\\HOST.TXT", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM), dos::ok);
    must_boot();
    EXPECT_EQ(attr("C:\\HOST.TXT"), dos::ATTR_HIDDEN | dos::ATTR_SYSTEM);
    EXPECT_EQ(dos::set_attr("C:\\HOST.TXT", dos::ATTR_DIRECTORY), dos::access_denied);
}

// A search reads each name's attributes beneath its directory with
// getxattrat, or through /proc/self/fd where the kernel lacks it: both
// ways give the same attributes, the archive rule's record included, and
// neither follows a link.
TEST_F(Files, AttributesOfASearchAreTheSameEitherWay) {
    if (!xattrs_here()) GTEST_SKIP() << "no user extended attributes in " << m.root();
    for (const char* n : {"plain.txt", "clear.txt", "hidden.txt", "changed.txt", "ro.txt"})
        TempMachine::write_file(c / n, n);
    fs::create_directory(c / "sub");
    TempMachine::write_file(m.root() / "target.txt", "outside");
    ASSERT_EQ(setxattr((m.root() / "target.txt").c_str(), "user.DOSATTRIB", "0x6", 4, 0), 0);
    fs::create_symlink(m.root() / "target.txt", c / "link.txt");
    must_boot();
    ASSERT_EQ(dos::set_attr("C:\\CLEAR.TXT", 0), dos::ok);
    ASSERT_EQ(dos::set_attr("C:\\CHANGED.TXT", 0), dos::ok);
    ASSERT_EQ(dos::set_attr("C:\\HIDDEN.TXT", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM), dos::ok);
    ASSERT_EQ(dos::set_attr("C:\\RO.TXT", dos::ATTR_READONLY), dos::ok);
    ASSERT_EQ(dos::set_attr("C:\\SUB", dos::ATTR_HIDDEN), dos::ok);
    std::ofstream(c / "changed.txt", std::ios::app) << "more";
    auto listing = [] {
        std::map<std::string, int> out;
        dos::FindData fd;
        const uint8_t all = dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY;
        for (dos::Err r = dos::find_first("C:\\*.*", all, fd); r == dos::ok; r = dos::find_next(fd))
            out[fd.name] = fd.attr;
        return out;
    };
    const std::map<std::string, int> want = {
        {"PLAIN.TXT", dos::ATTR_ARCHIVE},
        {"CLEAR.TXT", 0},
        {"CHANGED.TXT", dos::ATTR_ARCHIVE},
        {"HIDDEN.TXT", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM},
        {"RO.TXT", dos::ATTR_READONLY},
        {"SUB", dos::ATTR_HIDDEN | dos::ATTR_DIRECTORY},
    };
    for (bool proc : {false, true, false}) {
        dos::detail::use_proc_xattr_reads(proc);
        // Each way reads the host again, not what the other one saw.
        must_boot();
        EXPECT_EQ(listing(), want) << (proc ? "through /proc" : "getxattrat");
    }
    dos::detail::use_proc_xattr_reads(false);
}

// The record kept with a cleared archive bit stays small, so that it and
// user.DOSATTRIB fit in an ext4 inode's own xattr room (about 92 bytes of a
// 256-byte inode, each entry 16 bytes plus name and value rounded to 4);
// records of the older text form still count.
TEST_F(Files, ArchiveRecordFitsTheInodeAndOlderRecordsStillCount) {
    if (!xattrs_here()) GTEST_SKIP() << "no user extended attributes in " << m.root();
    TempMachine::write_file(c / "a.txt", "a");
    TempMachine::write_file(c / "old.txt", "old");
    must_boot();
    ASSERT_EQ(dos::set_attr("C:\\A.TXT", 0), dos::ok);
    auto entry = [](size_t name, size_t value) { return 16 + (name + 3) / 4 * 4 + (value + 3) / 4 * 4; };
    char buf[256];
    ssize_t dosattrib = getxattr((c / "a.txt").c_str(), "user.DOSATTRIB", buf, sizeof buf);
    ssize_t clean = getxattr((c / "a.txt").c_str(), "user.ksx.clean", buf, sizeof buf);
    ASSERT_GT(dosattrib, 0);
    ASSERT_GT(clean, 0);
    EXPECT_LE(4 + entry(9, static_cast<size_t>(dosattrib)) + entry(9, static_cast<size_t>(clean)), 92u);
    EXPECT_EQ(attr("C:\\A.TXT"), 0);
    // A record written by an earlier version: the text stamp.
    struct stat st{};
    ASSERT_EQ(stat((c / "old.txt").c_str(), &st), 0);
    std::string text = std::to_string(st.st_mtim.tv_sec) + "." + fmt::format("{:09d}", st.st_mtim.tv_nsec) + " " +
                       std::to_string(st.st_size) + " " + std::to_string(st.st_ino);
    ASSERT_EQ(setxattr((c / "old.txt").c_str(), "user.DOSATTRIB", "0x0", 4, 0), 0);
    ASSERT_EQ(setxattr((c / "old.txt").c_str(), "user.ksx.clean", text.data(), text.size(), 0), 0);
    EXPECT_EQ(attr("C:\\OLD.TXT"), 0);
    // Either form: a change on the host shows the bit again.
    for (const char* n : {"a.txt", "old.txt"}) {
        std::ofstream(c / n, std::ios::app) << "more";
        std::string dos = std::string("C:\\") + (n[0] == 'a' ? "A.TXT" : "OLD.TXT");
        EXPECT_EQ(attr(dos), dos::ATTR_ARCHIVE) << n;
    }
}

// The record is the 64-bit FNV-1a (little-endian) of the text stamp
// "SEC.NNNNNNNNN SIZE INODE": records written by earlier builds must keep
// matching, so its bytes are pinned here against an independent rendering,
// over stamps that exercise the zero padding and the widths.
TEST_F(Files, ArchiveRecordIsTheHashOfTheTextStamp) {
    if (!xattrs_here()) GTEST_SKIP() << "no user extended attributes in " << m.root();
    TempMachine::write_file(c / "e.txt", "");
    TempMachine::write_file(c / "s.txt", std::string(123457, 'x'));
    must_boot();
    struct Case {
        const char* name;
        const char* dos;
        int64_t sec;
        long nsec;
    };
    const Case cases[] = {
        {"e.txt", "C:\\E.TXT", 0, 0},
        {"s.txt", "C:\\S.TXT", 1, 7},
        {"e.txt", "C:\\E.TXT", 1700000000, 123456789},
        {"s.txt", "C:\\S.TXT", 4102444799, 999999999},
        {"e.txt", "C:\\E.TXT", 999999999, 100000000},
    };
    for (const Case& k : cases) {
        const fs::path host = c / k.name;
        timespec ts[2] = {{static_cast<time_t>(k.sec), k.nsec}, {static_cast<time_t>(k.sec), k.nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), ts, 0), 0) << k.sec;
        ASSERT_EQ(dos::set_attr(k.dos, dos::ATTR_ARCHIVE), dos::ok);
        ASSERT_EQ(dos::set_attr(k.dos, 0), dos::ok);
        struct stat st{};
        ASSERT_EQ(stat(host.c_str(), &st), 0);
        const std::string text = std::to_string(st.st_mtim.tv_sec) + "." + fmt::format("{:09d}", st.st_mtim.tv_nsec) +
                                 " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ino);
        uint64_t h = 1469598103934665603ull;
        for (unsigned char b : text) {
            h ^= b;
            h *= 1099511628211ull;
        }
        char want[8];
        for (int i = 0; i < 8; ++i) want[i] = static_cast<char>((h >> (8 * i)) & 0xFF);
        char got[64];
        ssize_t n = getxattr(host.c_str(), "user.ksx.clean", got, sizeof got);
        ASSERT_EQ(n, 8) << text;
        EXPECT_EQ(std::string(got, 8), std::string(want, 8)) << text;
        EXPECT_EQ(attr(k.dos), 0) << text;
    }
}

TEST_F(Files, ReadOnlyHoldsEvenForRoot) {
    must_boot();
    put("C:\\RO.TXT", "keep");
    ASSERT_EQ(dos::set_attr("C:\\RO.TXT", dos::ATTR_READONLY | dos::ATTR_ARCHIVE), dos::ok);
    struct stat st{};
    ASSERT_EQ(stat((c / "RO.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only is the host write bit";
    EXPECT_EQ(attr("C:\\RO.TXT"), dos::ATTR_READONLY | dos::ATTR_ARCHIVE);
    dos::Handle h;
    EXPECT_EQ(dos::open("C:\\RO.TXT", dos::OPEN_WRITE, h), dos::access_denied);
    EXPECT_EQ(dos::open("C:\\RO.TXT", dos::OPEN_READWRITE, h), dos::access_denied);
    EXPECT_EQ(dos::create("C:\\RO.TXT", 0, h), dos::access_denied);
    EXPECT_EQ(dos::remove("C:\\RO.TXT"), dos::access_denied);
    EXPECT_EQ(get("C:\\RO.TXT"), "keep");
    ASSERT_EQ(dos::set_attr("C:\\RO.TXT", 0), dos::ok);
    EXPECT_EQ(dos::remove("C:\\RO.TXT"), dos::ok);
    // Created read-only: the handle still writes, the file is read-only after.
    ASSERT_EQ(dos::create("C:\\MADE.TXT", dos::ATTR_READONLY, h), dos::ok);
    size_t w;
    EXPECT_EQ(dos::write(h, "x", 1, w), dos::ok);
    dos::close(h);
    EXPECT_EQ(attr("C:\\MADE.TXT") & dos::ATTR_READONLY, dos::ATTR_READONLY);
}

TEST_F(Files, ReadonlyDriveFailsEveryWriteAsWriteProtected) {
    fs::path r = m.add_drive('R', "r", "readonly");
    TempMachine::write_file(r / "f.txt", "data");
    must_boot();
    EXPECT_TRUE(dos::drive_readonly(17));
    dos::Handle h;
    EXPECT_EQ(dos::create("R:\\X", 0, h), dos::write_protected);
    EXPECT_EQ(dos::open("R:\\F.TXT", dos::OPEN_WRITE, h), dos::write_protected);
    EXPECT_EQ(dos::remove("R:\\F.TXT"), dos::write_protected);
    EXPECT_EQ(dos::make_dir("R:\\D"), dos::write_protected);
    EXPECT_EQ(dos::set_attr("R:\\F.TXT", 0), dos::write_protected);
    EXPECT_EQ(dos::rename("R:\\F.TXT", "R:\\G.TXT"), dos::write_protected);
    EXPECT_EQ(get("R:\\F.TXT"), "data");
    // With a handler, the error goes to it first; Retry repeats.
    std::vector<std::pair<int, uint16_t>> calls;
    dos::set_critical_handler([&](int code, uint16_t ax) {
        calls.push_back({code, ax});
        return calls.size() < 3 ? dos::CriticalAnswer::retry : dos::CriticalAnswer::abort;
    });
    EXPECT_EQ(dos::create("R:\\X", 0, h), dos::write_protected);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, 0);
    EXPECT_EQ(calls[0].second & 0xFF, 17);
    EXPECT_EQ(calls[0].second & 0x8000, 0);
}

TEST_F(Files, DenyAllBetweenHandlesAndProcesses) {
    must_boot();
    put("C:\\S.TXT", "s");
    dos::Handle a, b;
    ASSERT_EQ(dos::open("C:\\S.TXT", dos::OPEN_READ | dos::SHARE_DENY_ALL, a), dos::ok);
    EXPECT_EQ(dos::open("C:\\S.TXT", dos::OPEN_READ, b), dos::sharing_violation);
    EXPECT_EQ(dos::remove("C:\\S.TXT"), dos::sharing_violation);
    // Another process meets the host lock.
    EXPECT_TRUE(in_another_process([] {
        dos::Handle x;
        dos::Err e = dos::open("C:\\S.TXT", dos::OPEN_READ | dos::SHARE_DENY_NONE, x);
        dos::Err cr = dos::create("C:\\S.TXT", 0, x);
        return e == dos::sharing_violation && cr == dos::sharing_violation;
    }));
    EXPECT_EQ(TempMachine::read_file(c / "S.TXT"), "s") << "a refused create truncates nothing";
    dos::close(a);
    ASSERT_EQ(dos::open("C:\\S.TXT", dos::OPEN_READ | dos::SHARE_DENY_WRITE, a), dos::ok);
    EXPECT_EQ(dos::open("C:\\S.TXT", dos::OPEN_WRITE, b), dos::sharing_violation);
    ASSERT_EQ(dos::open("C:\\S.TXT", dos::OPEN_READ, b), dos::ok);
    dos::close(a);
    dos::close(b);
}

// A file just made exclusively counts for the sharing rules like any
// other: in this process and, through the host lock, in another.
TEST_F(Files, AFileJustMadeCountsForTheSharingRules) {
    must_boot();
    dos::Handle a, b;
    ASSERT_EQ(dos::create_new("C:\\NEW.TXT", 0, a), dos::ok);
    size_t w = 0;
    ASSERT_EQ(dos::write(a, "new", 3, w), dos::ok);
    EXPECT_EQ(dos::open("C:\\NEW.TXT", dos::OPEN_READ | dos::SHARE_DENY_ALL, b), dos::sharing_violation);
    EXPECT_EQ(dos::remove("C:\\NEW.TXT"), dos::sharing_violation);
    EXPECT_EQ(dos::create("C:\\NEW.TXT", 0, b), dos::sharing_violation);
    EXPECT_TRUE(in_another_process([] {
        dos::Handle x;
        return dos::open("C:\\NEW.TXT", dos::OPEN_READ | dos::SHARE_DENY_ALL, x) == dos::sharing_violation;
    }));
    dos::close(a);
    EXPECT_EQ(TempMachine::read_file(c / "NEW.TXT"), "new");
}

// A read ends at the end of the file, and sees what was added since it
// was opened.
TEST_F(Files, ReadsEndAtTheEndAndSeeWhatTheHostAdded) {
    TempMachine::write_file(c / "grow.txt", "0123456789");
    must_boot();
    dos::Handle h;
    ASSERT_EQ(dos::open("C:\\GROW.TXT", dos::OPEN_READ, h), dos::ok);
    char buf[64];
    size_t got = 0;
    ASSERT_EQ(dos::read(h, buf, 4, got), dos::ok);
    EXPECT_EQ(got, 4u);
    ASSERT_EQ(dos::read(h, buf, sizeof buf, got), dos::ok);
    EXPECT_EQ(std::string(buf, got), "456789");
    ASSERT_EQ(dos::read(h, buf, sizeof buf, got), dos::ok);
    EXPECT_EQ(got, 0u);
    { std::ofstream f(c / "grow.txt", std::ios::app); f << "abc"; }
    ASSERT_EQ(dos::read(h, buf, sizeof buf, got), dos::ok);
    EXPECT_EQ(std::string(buf, got), "abc");
    dos::close(h);
}

// The archive bit a backup clears goes only where the file is still as the
// backup read it; hidden, system and read-only stay as they are now.
TEST_F(Files, ClearArchiveOnlyWhereTheFileIsAsItWasRead) {
    if (!xattrs_here()) GTEST_SKIP() << "no user extended attributes in " << m.root();
    struct Case {
        const char* name;
        uint8_t attr_before;      // set through the layer (archive included)
        int size_delta, time_delta;  // what the backup saw, against the file now
        uint8_t attr_after;
    };
    const Case cases[] = {
        {"PLAIN.TXT", dos::ATTR_ARCHIVE, 0, 0, 0},
        {"HIDSYS.TXT", dos::ATTR_ARCHIVE | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM, 0, 0, dos::ATTR_HIDDEN | dos::ATTR_SYSTEM},
        {"RO.TXT", dos::ATTR_ARCHIVE | dos::ATTR_READONLY, 0, 0, dos::ATTR_READONLY},
        {"SIZE.TXT", dos::ATTR_ARCHIVE, 1, 0, dos::ATTR_ARCHIVE},
        {"TIME.TXT", dos::ATTR_ARCHIVE, 0, 2, dos::ATTR_ARCHIVE},
        {"CLEAN.TXT", 0, 0, 0, 0},
    };
    must_boot();
    for (const Case& k : cases) {
        std::string path = std::string("C:\\") + k.name;
        put(path, "content");
        ASSERT_EQ(dos::set_attr(path, k.attr_before), dos::ok) << k.name;
        dos::FindData fd;
        ASSERT_EQ(dos::find_first(path, 0x06, fd), dos::ok) << k.name;
        ASSERT_EQ(dos::clear_archive(path, fd.size + static_cast<uint32_t>(k.size_delta), fd.date,
                                     static_cast<uint16_t>(fd.time + k.time_delta)),
                  dos::ok)
            << k.name;
        EXPECT_EQ(attr(path), k.attr_after) << k.name;
    }
    // A host change after the clearing shows the bit again; a gone file is
    // nothing to clear.
    dos::FindData fd;
    ASSERT_EQ(dos::find_first("C:\\PLAIN.TXT", 0, fd), dos::ok);
    { std::ofstream f(c / "PLAIN.TXT", std::ios::app); f << "more"; }
    EXPECT_EQ(attr("C:\\PLAIN.TXT"), dos::ATTR_ARCHIVE);
    EXPECT_EQ(dos::clear_archive("C:\\PLAIN.TXT", fd.size, fd.date, fd.time), dos::ok);
    EXPECT_EQ(attr("C:\\PLAIN.TXT"), dos::ATTR_ARCHIVE);
    EXPECT_EQ(dos::clear_archive("C:\\NONE.TXT", 1, 0, 0), dos::ok);
}

TEST_F(Files, VerifyCatchesAChangedReadBack) {
    must_boot();
    dos::set_verify(true);
    EXPECT_TRUE(dos::get_verify());
    dos::Handle h;
    ASSERT_EQ(dos::create("C:\\V.BIN", 0, h), dos::ok);
    std::string data(70000, 'v');
    size_t w = 0;
    ASSERT_EQ(dos::write(h, data.data(), data.size(), w), dos::ok);
    EXPECT_EQ(w, data.size());
    // A read-back that differs: the piece is checked at the latest when
    // the file is closed, and without a handler close says so.
    dos::test_inject(2, dos::Fault::verify_mismatch, 1);
    EXPECT_EQ(dos::write(h, "abc", 3, w), dos::ok);
    EXPECT_EQ(dos::close(h), dos::write_fault);
    EXPECT_EQ(TempMachine::read_file(c / "V.BIN"), data + "abc");
    // With a handler: the write fault reaches it and Retry checks again.
    int calls = 0;
    dos::set_critical_handler([&](int code, uint16_t ax) {
        ++calls;
        EXPECT_EQ(code, 10);
        EXPECT_EQ(ax, 0x102) << "drive C, a write";
        return dos::CriticalAnswer::retry;
    });
    ASSERT_EQ(dos::open("C:\\V.BIN", dos::OPEN_WRITE, h), dos::ok);
    dos::test_inject(2, dos::Fault::verify_mismatch, 1);
    EXPECT_EQ(dos::write(h, "abc", 3, w), dos::ok);
    EXPECT_EQ(dos::close(h), dos::ok);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(TempMachine::read_file(c / "V.BIN"), "abc" + data.substr(3) + "abc");
    dos::set_critical_handler(nullptr);
    dos::set_verify(false);
    dos::test_inject(2, dos::Fault::verify_mismatch, 1);
    ASSERT_EQ(dos::open("C:\\V.BIN", dos::OPEN_WRITE, h), dos::ok);
    EXPECT_EQ(dos::write(h, "x", 1, w), dos::ok) << "no verify: no read-back";
    EXPECT_EQ(dos::close(h), dos::ok);
    dos::test_clear_faults();
}

// Verified writes are read back in pieces of about 1 MB while the next
// ones are written: a piece is written back when it is complete, settled
// and read from the device when the next one is, and compared when the one
// after that is. A write whose bytes the medium did not keep (one byte
// differs in the middle of it) is found by whichever call checks its piece:
// the write that completes the piece two later, a write elsewhere,
// set_file_time or close. That call reports the write fault with its
// position unchanged, and Retry writes the pieces again from the layer's
// copies, so the file ends right.
TEST_F(Files, VerifyInPiecesRewritesWhatTheMediumLost) {
    must_boot();
    dos::set_verify(true);
    constexpr size_t chunk = 20000;
    auto bytes = [](size_t n, unsigned seed) {
        std::string s(n, '\0');
        uint32_t x = seed * 2654435761u + 1;
        for (auto& ch : s) {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>(x >> 24);
        }
        return s;
    };
    enum class Then { nothing, seek_and_write, stamp, close, truncate, unverified_write };
    struct Case {
        const char* name;
        int writes;        // chunks written in a row
        int lost;          // the chunk the medium loses (0-based)
        Then then;         // what comes after the writes
        int reported_at;   // the call that reports it: a chunk's index, or -1 for `then`
    };
    const Case table[] = {
        // Pieces end on a 64 KB boundary once they hold 1 MB: the first
        // ends at 1,048,576 (within chunk 52), the second is complete at
        // chunk 104 and the third at chunk 157, which compares the first.
        {"a write in the first piece", 160, 9, Then::close, 157},
        {"the last write wholly in the first piece", 160, 51, Then::close, 157},
        {"a write whose middle lies in the second piece", 160, 52, Then::close, -1},
        {"the first piece, read from the device at close", 110, 9, Then::close, -1},
        {"the first piece, written back at close", 60, 9, Then::close, -1},
        {"the piece gathered at close", 60, 55, Then::close, -1},
        {"a piece in flight, then a write elsewhere", 60, 30, Then::seek_and_write, -1},
        {"a piece being read, then a stamp", 110, 30, Then::stamp, -1},
        // Checked before the size changes: read back after it, the cut
        // pieces would not be there to compare.
        {"pieces in every stage, then a truncation", 160, 130, Then::truncate, -1},
        {"a piece being read, then a write without verify", 110, 60, Then::unverified_write, -1},
        {"a write elsewhere after a seek", 10, 4, Then::seek_and_write, -1},
        {"set_file_time", 10, 4, Then::stamp, -1},
        {"close", 10, 0, Then::close, -1},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        std::string expect;
        int at = -2;      // the call in progress: a chunk's index, or -1
        int calls = 0;
        dos::set_critical_handler([&](int code, uint16_t ax) {
            ++calls;
            EXPECT_EQ(code, 10);
            EXPECT_EQ(ax, 0x102);
            EXPECT_EQ(at, t.reported_at);
            // A retry that does not mend it would ask for ever.
            return calls < 3 ? dos::CriticalAnswer::retry : dos::CriticalAnswer::abort;
        });
        dos::Handle h;
        ASSERT_EQ(dos::create("C:\\P.BIN", 0, h), dos::ok);
        dos::test_inject(2, dos::Fault::lost_write, 1, t.lost);
        for (int i = 0; i < t.writes; ++i) {
            std::string d = bytes(chunk, static_cast<unsigned>(i));
            at = i;
            size_t w = 0;
            ASSERT_EQ(dos::write(h, d.data(), d.size(), w), dos::ok);
            ASSERT_EQ(w, d.size());
            expect += d;
        }
        at = -1;
        if (t.then == Then::seek_and_write) {
            uint32_t pos = 0;
            ASSERT_EQ(dos::seek(h, 0, dos::Seek::set, pos), dos::ok);
            size_t w = 0;
            ASSERT_EQ(dos::write(h, "HEAD", 4, w), dos::ok);
            expect.replace(0, 4, "HEAD");
        }
        if (t.then == Then::stamp) {
            ASSERT_EQ(dos::set_file_time(h, 0x5A21, 0x6000), dos::ok);
        }
        if (t.then == Then::truncate) {
            uint32_t pos = 0;
            ASSERT_EQ(dos::seek(h, 100, dos::Seek::set, pos), dos::ok);
            size_t w = 1;
            ASSERT_EQ(dos::write(h, "", 0, w), dos::ok);
            expect.resize(100);
        }
        if (t.then == Then::unverified_write) {
            dos::set_verify(false);
            size_t w = 0;
            ASSERT_EQ(dos::write(h, "TAIL", 4, w), dos::ok);
            dos::set_verify(true);
            expect += "TAIL";
        }
        ASSERT_EQ(dos::close(h), dos::ok);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(TempMachine::read_file(c / "P.BIN") == expect) << "the file after Retry";
        if (t.then == Then::stamp) {
            // The rewrite came before the stamp, so it did not move it.
            ASSERT_EQ(dos::open("C:\\P.BIN", dos::OPEN_READ, h), dos::ok);
            uint16_t date = 0, time = 0;
            ASSERT_EQ(dos::get_file_time(h, date, time), dos::ok);
            EXPECT_EQ(date, 0x5A21);
            EXPECT_EQ(time, 0x6000);
            dos::close(h);
        }
    }
    dos::set_critical_handler(nullptr);

    // Without a handler: the call that checks fails, the position stays
    // where it began, and calling it again writes the pieces again.
    dos::Handle h;
    ASSERT_EQ(dos::create("C:\\Q.BIN", 0, h), dos::ok);
    // 1.5 MB in one call, a piece of its own, compared when the third
    // piece is complete.
    std::vector<std::string> bigs;
    for (unsigned i = 0; i < 3; ++i)
        bigs.push_back(bytes((size_t{3} << 19), 99 - i));
    dos::test_inject(2, dos::Fault::lost_write, 1);
    size_t w = 7;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(dos::write(h, bigs[i].data(), bigs[i].size(), w), dos::ok) << "checked with a later piece";
        EXPECT_EQ(w, bigs[i].size());
    }
    EXPECT_EQ(dos::write(h, bigs[2].data(), bigs[2].size(), w), dos::write_fault);
    EXPECT_EQ(w, 0u);
    uint32_t pos = 1;
    ASSERT_EQ(dos::seek(h, 0, dos::Seek::cur, pos), dos::ok);
    EXPECT_EQ(pos, 2 * bigs[0].size());
    ASSERT_EQ(dos::write(h, bigs[2].data(), bigs[2].size(), w), dos::ok);
    EXPECT_EQ(w, bigs[2].size());
    std::string big = bigs[0] + bigs[1] + bigs[2];
    std::string tail = bytes(chunk, 5);
    dos::test_inject(2, dos::Fault::lost_write, 1);
    ASSERT_EQ(dos::write(h, tail.data(), tail.size(), w), dos::ok);
    EXPECT_EQ(dos::close(h), dos::write_fault) << "the last piece is checked at close";
    EXPECT_FALSE(TempMachine::read_file(c / "Q.BIN") == big + tail) << "the lost byte is still lost";
    dos::set_verify(false);
    dos::test_clear_faults();
}

TEST_F(Files, CriticalErrorsRetryAndAbort) {
    must_boot();
    put("C:\\F.TXT", "f");
    dos::Handle h;
    struct Case { dos::Fault fault; int code; dos::Err err; bool write; };
    const Case table[] = {
        {dos::Fault::not_ready, 2, dos::not_ready, false},
        {dos::Fault::general_failure, 12, dos::general_failure, false},
        {dos::Fault::write_protected, 0, dos::write_protected, true},
    };
    for (const auto& t : table) {
        // No handler: the call fails with the DOS error.
        dos::set_critical_handler(nullptr);
        dos::test_inject(2, t.fault, 1);
        EXPECT_EQ(t.write ? dos::create("C:\\G.TXT", 0, h) : dos::open("C:\\F.TXT", dos::OPEN_READ, h), t.err);
        // Retry repeats the operation, which then succeeds.
        int seen = 0;
        dos::set_critical_handler([&](int code, uint16_t ax) {
            ++seen;
            EXPECT_EQ(code, t.code);
            EXPECT_EQ(ax & 0xFF, 2);
            return dos::CriticalAnswer::retry;
        });
        dos::test_inject(2, t.fault, 2);
        EXPECT_EQ(t.write ? dos::create("C:\\G.TXT", 0, h) : dos::open("C:\\F.TXT", dos::OPEN_READ, h), dos::ok);
        EXPECT_EQ(seen, 2);
        dos::close(h);
        // Abort fails the operation.
        dos::set_critical_handler([](int, uint16_t) { return dos::CriticalAnswer::abort; });
        dos::test_inject(2, t.fault, -1);
        EXPECT_EQ(t.write ? dos::create("C:\\G.TXT", 0, h) : dos::open("C:\\F.TXT", dos::OPEN_READ, h), t.err);
        dos::test_clear_faults();
    }
    // write_protected spares reads; skip lets operations through first.
    dos::set_critical_handler(nullptr);
    dos::test_inject(2, dos::Fault::write_protected, 1);
    EXPECT_EQ(get("C:\\F.TXT"), "f");
    dos::test_clear_faults();
    dos::test_inject(2, dos::Fault::general_failure, 1, 2);
    EXPECT_EQ(dos::open("C:\\F.TXT", dos::OPEN_READ, h), dos::ok);
    dos::close(h);
    EXPECT_EQ(dos::open("C:\\F.TXT", dos::OPEN_READ, h), dos::ok);
    dos::close(h);
    EXPECT_EQ(dos::open("C:\\F.TXT", dos::OPEN_READ, h), dos::general_failure);
}

// A quiet read (reading ahead) reads like any read, but a failure never
// reaches the critical-error handler and an injected fault is left for
// the program's own reads.
TEST_F(Files, AQuietReadLeavesErrorsToTheProgramsOwnReads) {
    must_boot();
    put("C:\\F.TXT", "hello world");
    int seen = 0;
    dos::set_critical_handler([&](int, uint16_t) {
        ++seen;
        return dos::CriticalAnswer::retry;
    });
    dos::Handle h;
    ASSERT_EQ(dos::open("C:\\F.TXT", dos::OPEN_READ, h), dos::ok);
    char buf[64] = {};
    size_t got = 0;
    ASSERT_EQ(dos::read_quiet(h, buf, 5, got), dos::ok);
    EXPECT_EQ(std::string(buf, got), "hello");
    ASSERT_EQ(dos::read_quiet(h, buf, sizeof buf, got), dos::ok);
    EXPECT_EQ(std::string(buf, got), " world") << "it reads on from the handle's position, to the end";
    uint32_t pos = 0;
    ASSERT_EQ(dos::seek(h, 0, dos::Seek::set, pos), dos::ok);
    dos::test_inject(2, dos::Fault::general_failure, 1);
    EXPECT_EQ(dos::read_quiet(h, buf, sizeof buf, got), dos::general_failure);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(seen, 0);
    ASSERT_EQ(dos::read(h, buf, sizeof buf, got), dos::ok);
    EXPECT_EQ(seen, 1) << "the fault was still there for the program's read";
    EXPECT_EQ(std::string(buf, got), "hello world");
    dos::test_clear_faults();
    dos::close(h);
    dos::set_critical_handler(nullptr);
}

TEST_F(Files, AbortThroughAHandlerThatExits) {
    must_boot();
    dos::add_exit_handler([] { std::fputs("cleanup ran\n", stderr); });
    dos::set_critical_handler([](int, uint16_t) -> dos::CriticalAnswer { dos::exit(16); });
    dos::test_inject(2, dos::Fault::not_ready, -1);
    dos::Handle h;
    EXPECT_EXIT(dos::open("C:\\X", dos::OPEN_READ, h), ::testing::ExitedWithCode(16), "cleanup ran");
}

TEST_F(Files, FileTimesAndDateWords) {
    must_boot();
    dos::Handle h;
    ASSERT_EQ(dos::create("C:\\T.TXT", 0, h), dos::ok);
    uint16_t d = dos::pack_date(1994, 5, 17), t = dos::pack_time(13, 45, 30);
    ASSERT_EQ(dos::set_file_time(h, d, t), dos::ok);
    size_t w;
    dos::write(h, "late", 4, w);  // the stamp set stays
    dos::close(h);
    dos::FindData fd;
    ASSERT_EQ(dos::find_first("C:\\T.TXT", 0, fd), dos::ok);
    EXPECT_EQ(fd.date, d);
    EXPECT_EQ(fd.time, t);
    EXPECT_EQ(fd.size, 4u);
    ASSERT_EQ(dos::open("C:\\T.TXT", dos::OPEN_READ, h), dos::ok);
    uint16_t d2 = 0, t2 = 0;
    ASSERT_EQ(dos::get_file_time(h, d2, t2), dos::ok);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(t2, t);
    dos::close(h);
}

TEST_F(Files, FreeSpaceNeverExceedsTwoGigabytesOrWraps) {
    must_boot();
    dos::DiskFree f;
    ASSERT_EQ(dos::disk_free(2, f), dos::ok);
    uint64_t bytes = uint64_t(f.available_clusters) * f.sectors_per_cluster * f.bytes_per_sector;
    EXPECT_LT(bytes, 0x80000000ull);
    EXPECT_LE(f.available_clusters, f.total_clusters);
    EXPECT_EQ(f.bytes_per_sector, 512);
    dos::DriveData dd;
    ASSERT_EQ(dos::drive_data(2, dd), dos::ok);
    EXPECT_EQ(dd.media_descriptor, 0xF8);
    EXPECT_EQ(dos::disk_free(7, f), dos::invalid_drive);
}

} // namespace

namespace {

TEST_F(Files, WithoutExtendedAttributesTheDefaultsApply) {
    setenv("KSX_XATTR", "off", 1);
    must_boot();
    unsetenv("KSX_XATTR");
    put("C:\\F.TXT", "f");
    EXPECT_EQ(attr("C:\\F.TXT"), dos::ATTR_ARCHIVE);
    ASSERT_EQ(dos::set_attr("C:\\F.TXT", dos::ATTR_HIDDEN), dos::ok);
    // Nothing to keep hidden or a cleared archive bit in: the file stays
    // visible and counts as changed, so no backup ever misses it.
    EXPECT_EQ(attr("C:\\F.TXT"), dos::ATTR_ARCHIVE);
    EXPECT_EQ(list("C:\\*.*", 0), std::vector<std::string>{"F.TXT"});
    ASSERT_EQ(dos::set_attr("C:\\F.TXT", dos::ATTR_READONLY), dos::ok);
    EXPECT_EQ(attr("C:\\F.TXT"), dos::ATTR_READONLY | dos::ATTR_ARCHIVE);
    char buf[8];
    EXPECT_LT(getxattr((c / "F.TXT").c_str(), "user.DOSATTRIB", buf, sizeof buf), 0);
}

} // namespace
