// kessave leaves nothing behind that looks better than it is: archive bits
// are cleared only once the set is complete, a failed index write leaves no
// index file, and a full medium left in the drive is asked for again
// instead of receiving empty data files.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <regex>
#include <set>

#include "platform/dos.h"
#include "tests/e2e/test_backup_set.h"

using namespace ksxtest;

namespace {

// Archive bits as the machine layer reports them (it keeps them in
// extended attributes; without those every file reports the bit set).
std::map<std::string, bool> archive_bits(const TempMachine& m, const std::vector<std::string>& paths) {
    std::map<std::string, bool> bits;
    std::string err;
    if (!boot_in_process(m, "probe", err)) {
        ADD_FAILURE() << err;
        return bits;
    }
    for (const auto& p : paths) {
        uint8_t a = 0;
        EXPECT_EQ(dos::get_attr(p, a), dos::ok) << p;
        bits[p] = (a & dos::ATTR_ARCHIVE) != 0;
    }
    dos::shutdown();
    return bits;
}

bool xattrs_here(const fs::path& dir) {
    fs::path probe = dir / ".xattr-probe";
    TempMachine::write_file(probe, "");
    bool ok = setxattr(probe.c_str(), "user.ksx.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return ok;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every host file below `dir`, as paths relative to it.
std::set<std::string> host_files(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::exists(dir))
        return names;
    for (const auto& f : fs::recursive_directory_iterator(dir))
        if (f.is_regular_file() && f.path().filename().string()[0] != '.')
            names.insert(fs::relative(f.path(), dir).string());
    return names;
}

// A source tree on C: and a removable E: with media of `capacity` bytes
// that a person changes (feed=manual), so a key at a prompt for the next
// disk leaves the full medium in the drive.
struct Media {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path e;
    std::vector<std::string> paths;   // DOS paths of the source files
    std::map<std::string, std::string> content;
    explicit Media(int capacity) {
        e = m.add_drive('E', "e", "removable capacity=" + std::to_string(capacity) + " feed=manual");
    }
    void files(int n, size_t size) {
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%02d.BIN", i);
            std::string data = random_bytes(size, static_cast<unsigned>(i + 7));
            TempMachine::write_file(c / "S" / name, data);
            std::string p = std::string("C:\\S\\") + name;
            paths.push_back(p);
            content[p] = data;
        }
    }
    RunResult run(const std::string& keys) {
        TempMachine::write_file(m.root() / "JOB.KSX", "E:\\ /TF\r\nC:\\S\\*.*\r\n");
        RunOptions o;
        if (!keys.empty())
            o.env["KSX_KEYS"] = keys;
        return run_program(m, "kessave", {"JOB.KSX"}, o);
    }
};

// Twenty incompressible files of 1000 bytes: about 20.6 KB of stream, three
// media of 8 KB; the index fits on the third.
constexpr int kDataCapacity = 8192;
// Sixty files of 10 bytes: the data fits on one medium of 4 KB, the index
// does not fit beside it.
constexpr int kIndexCapacity = 4096;

struct FailCase {
    const char* name;
    int capacity;
    int files;
    size_t size;
    const char* keys;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailedBackup : public ::testing::TestWithParam<FailCase> {};

// However the run ends early, every archive bit stays as it was and no
// index file is left behind.
TEST_P(FailedBackup, LeavesArchiveBitsAndNoIndex) {
    const FailCase& fc = GetParam();
    Media t(fc.capacity);
    if (!xattrs_here(t.m.root()))
        GTEST_SKIP() << "no extended attributes: archive bits cannot stay cleared here";
    t.files(fc.files, fc.size);
    RunResult r = t.run(fc.keys);
    EXPECT_EQ(r.exit_code, 16) << r.err << r.out.substr(0, 3000);
    EXPECT_GE(count_of(r.out, "Please insert next disk"), 1u);
    for (const auto& [p, set] : archive_bits(t.m, t.paths))
        EXPECT_TRUE(set) << p << " lost its archive bit in a backup that did not finish";
    for (const auto& f : host_files(t.e))
        EXPECT_TRUE(std::regex_match(f, std::regex(".*\\._[0-9][0-9]$"))) << "left behind: " << f;
}

INSTANTIATE_TEST_SUITE_P(
    Safety, FailedBackup,
    ::testing::Values(
        // The first medium is full; the prompt for the next one is answered
        // with Exit (no scripted key), with Ctrl-Break, or with Esc and Exit.
        FailCase{"ExitWhileWritingData", kDataCapacity, 20, 1000, ""},
        FailCase{"BreakWhileWritingData", kDataCapacity, 20, 1000, "Ctrl-Break"},
        FailCase{"EscExitWhileWritingData", kDataCapacity, 20, 1000, "Esc,X"},
        FailCase{"ExitOnTheSecondMedium", kDataCapacity, 20, 1000, "medium:E:2,Enter"},
        // The medium fills while the index is written.
        FailCase{"ExitWhileWritingTheIndex", kIndexCapacity, 60, 10, ""},
        FailCase{"SameMediumThenExitWhileWritingTheIndex", kIndexCapacity, 60, 10, "Enter,Enter"},
        FailCase{"BreakWhileWritingTheIndex", kIndexCapacity, 60, 10, "Ctrl-Break"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

TEST(BackupSafety, CompleteSetClearsTheArchiveBits) {
    Media t(kDataCapacity);
    if (!xattrs_here(t.m.root()))
        GTEST_SKIP() << "no extended attributes: archive bits cannot stay cleared here";
    t.files(20, 1000);
    RunResult r = t.run("medium:E:2,Enter,medium:E:3,Enter");
    ASSERT_EQ(r.exit_code, 1) << r.err << r.out.substr(0, 3000);
    for (const auto& [p, set] : archive_bits(t.m, t.paths))
        EXPECT_FALSE(set) << p;
}

// A key at "Please insert next disk" with the full medium still in the
// drive asks again; every medium gets the data file of its own number.
TEST(BackupSafety, SameFullMediumIsAskedForAgain) {
    Media t(kDataCapacity);
    t.files(20, 1000);
    RunResult r = t.run("Enter,Enter,medium:E:2,Enter,Enter,medium:E:3,Enter");
    ASSERT_EQ(r.exit_code, 1) << r.err << r.out.substr(0, 3000);
    EXPECT_GE(count_of(r.out, "Please insert next disk"), 5u);
    EXPECT_EQ(host_files(t.e / "DISK01"), (std::set<std::string>{"260314CA._01"}));
    EXPECT_EQ(host_files(t.e / "DISK02"), (std::set<std::string>{"260314CA._02"}));
    EXPECT_EQ(host_files(t.e / "DISK03"), (std::set<std::string>{"260314CA._03", "260314CA.BK1"}));
    ReadSet s = read_set({t.e});
    ASSERT_EQ(s.data_files.size(), 3u);
    for (const auto& [p, data] : t.content)
        expect_file(s, p, data);
}

// The index does not fit beside the data: the same medium is asked for
// again, then the next one takes the second piece.
TEST(BackupSafety, IndexContinuesOnTheNextMediumOnly) {
    Media t(kIndexCapacity);
    t.files(60, 10);
    RunResult r = t.run("Enter,medium:E:2,Enter");
    ASSERT_EQ(r.exit_code, 1) << r.err << r.out.substr(0, 3000);
    EXPECT_GE(count_of(r.out, "Please insert next disk"), 2u);
    EXPECT_EQ(host_files(t.e / "DISK01"), (std::set<std::string>{"260314CA._01", "260314CA.BK1"}));
    EXPECT_EQ(host_files(t.e / "DISK02"), (std::set<std::string>{"260314CA.BK2"}));
    ReadSet s = read_set({t.e});
    EXPECT_EQ(s.header.index_disk, 1);
    for (const auto& [p, data] : t.content)
        expect_file(s, p, data);
}

} // namespace

namespace {

// A log copy cut short (Abort at a critical error while it is written)
// never carries the log copy's name: with the set's stamp a restore would
// take it for the index.
TEST(BackupSafety, LogCopyCutShortLeavesNoCopy) {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    m.add_drive('E', "e", "removable capacity=98304");
    fs::path f = m.add_drive('F', "f");
    // About 35 KB of index: the copy is written in two pieces; the set
    // spans two media, so it gets a log copy.
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.BIN", i);
        TempMachine::write_file(c / "R" / name, random_bytes(100, static_cast<unsigned>(i)));
    }
    TempMachine::write_file(m.root() / "JOB.KSX", "E:\\ /TF /NV\r\nC:\\R\\*.*\r\n");
    // Write-protected errors on the log drive: the first piece or the
    // second one.
    for (int skip : {1, 2}) {
        SCOPED_TRACE(skip);
        fs::remove_all(m.root() / "e");
        fs::create_directories(m.root() / "e");
        RunOptions o;
        o.env["KSX_LOG"] = "F:\\";
        o.env["KSX_FAULTS"] = "F:write_protected:1:" + std::to_string(skip);
        o.env["KSX_KEYS"] = "A";
        RunResult r = run_program(m, "kessave", {"JOB.KSX"}, o);
        EXPECT_EQ(r.exit_code, 16) << r.err << r.out.substr(0, 2000);
        EXPECT_NE(r.dump.find("Write-protected"), std::string::npos);
        EXPECT_EQ(host_files(f), std::set<std::string>{}) << "a log copy cut short was left";
    }
    // Without the fault the copy is whole and stamped like the set.
    fs::remove_all(m.root() / "e");
    fs::create_directories(m.root() / "e");
    RunOptions o;
    o.env["KSX_LOG"] = "F:\\";
    RunResult r = run_program(m, "kessave", {"JOB.KSX"}, o);
    ASSERT_EQ(r.exit_code, 1) << r.err;
    ReadSet s = read_set({m.root() / "e"});
    EXPECT_EQ(host_files(f), std::set<std::string>{s.name + ".BK"});
    EXPECT_TRUE(TempMachine::read_file(f / (s.name + ".BK")) == s.image);
    EXPECT_EQ(fs::last_write_time(f / (s.name + ".BK")), fs::last_write_time(s.index_files[0].host));
}

} // namespace
