// Nothing outside the drive map: links inside and around a drive, races that
// swap directories for links, unreadable directories, huge files, the
// media directories and the state file of a removable drive.
#include "test_dos_fixture.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace dostest;
using ksxtest::TempMachine;

namespace {

// What a host tree holds, down to the bits an escape could change.
struct NodeState {
    std::string content;  // files
    mode_t mode = 0;
    int64_t mtime_ns = 0;
    std::string dosattrib;
    std::string clean;
    bool operator==(const NodeState&) const = default;
};

std::string xattr_of(const fs::path& p, const char* key) {
    char buf[256];
    ssize_t n = lgetxattr(p.c_str(), key, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::map<std::string, NodeState> snapshot(const fs::path& root) {
    std::map<std::string, NodeState> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st{};
        lstat(e.path().c_str(), &st);
        NodeState n;
        n.mode = st.st_mode;
        n.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        n.dosattrib = xattr_of(e.path(), "user.DOSATTRIB");
        n.clean = xattr_of(e.path(), "user.ksx.clean");
        if (S_ISREG(st.st_mode)) n.content = TempMachine::read_file(e.path());
        out[fs::relative(e.path(), root).string()] = n;
    }
    return out;
}

class Safety : public DosTest {
protected:
    fs::path c;
    fs::path outside;
    void SetUp() override {
        c = m.add_drive('C', "c");
        outside = m.root() / "outside";
        TempMachine::write_file(outside / "in.txt", "SECRET");
        TempMachine::write_file(outside / "IN.TXT", "SECRET");
        TempMachine::write_file(outside / "deep" / "f.txt", "SECRET");
    }
    void host(const std::string& rel, const std::string& data = "x") { TempMachine::write_file(c / rel, data); }
};

// A symbolic link is not shown at all, wherever it points: like tar and
// rsync, the layer does not follow one into a second copy of a tree, and a
// link never counts as a directory.
TEST_F(Safety, LinksInsideADriveAreNotShown) {
    host("real/a.txt", "a");
    host("real/sub/b.txt", "b");
    host("plain.txt", "p");
    struct Case { const char* name; fs::path target; bool dir; };
    const Case table[] = {
        {"DIRLINK", c / "real", true},        // inside the drive: would show the tree twice
        {"FILELINK.TXT", c / "plain.txt", false},
        {"OUT", outside, true},               // out of the drive
        {"OUTFILE.TXT", outside / "in.txt", false},
        {"LOOP", c, true},                    // back up the tree
        {"DANGLING", c / "nothing", false},
    };
    for (const auto& t : table) {
        if (t.dir) fs::create_directory_symlink(t.target, c / t.name);
        else fs::create_symlink(t.target, c / t.name);
    }
    must_boot();
    EXPECT_EQ(list("C:\\*.*"), (std::vector<std::string>{"PLAIN.TXT", "REAL"}));
    dos::Handle h;
    uint8_t a = 0;
    for (const auto& t : table) {
        std::string dos = std::string("C:\\") + t.name;
        SCOPED_TRACE(dos);
        EXPECT_NE(dos::open(dos, dos::OPEN_READ, h), dos::ok);
        EXPECT_NE(dos::open(dos + "\\A.TXT", dos::OPEN_READ, h), dos::ok);
        EXPECT_NE(dos::change_dir(dos), dos::ok);
        EXPECT_NE(dos::get_attr(dos, a), dos::ok);
        EXPECT_NE(dos::set_attr(dos, 0), dos::ok);
        // The name is taken on the host: neither created over nor renamed onto.
        EXPECT_EQ(dos::create(dos, 0, h), dos::access_denied);
        EXPECT_EQ(dos::create_new(dos, 0, h), dos::access_denied);
        EXPECT_NE(dos::rename("C:\\PLAIN.TXT", dos), dos::ok);
        EXPECT_NE(dos::make_dir(dos), dos::ok);
        EXPECT_TRUE(fs::is_symlink(c / t.name));
    }
    // Every file of the tree is found exactly once by a full walk.
    std::vector<std::string> seen;
    std::vector<std::string> todo{"C:"};
    while (!todo.empty()) {
        std::string dir = todo.back();
        todo.pop_back();
        dos::FindData fd;
        for (dos::Err e = dos::find_first(dir + "\\*.*", dos::ATTR_DIRECTORY, fd); e == dos::ok; e = dos::find_next(fd)) {
            std::string n = fd.name;
            if (n == "." || n == "..") continue;
            if (fd.attr & dos::ATTR_DIRECTORY) todo.push_back(dir + "\\" + n);
            else seen.push_back(dir + "\\" + n);
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"C:\\PLAIN.TXT", "C:\\REAL\\A.TXT", "C:\\REAL\\SUB\\B.TXT"}));
    EXPECT_EQ(TempMachine::read_file(outside / "in.txt"), "SECRET");
}

// A second thread swaps a directory of the drive for a link out of it and
// back, again and again, while the layer creates, writes, stamps, changes
// attributes, reads, lists, renames and deletes in that directory. Nothing
// outside may change, and nothing outside may be read.
TEST_F(Safety, DirectorySwappedForALinkNeverLeadsOutOfTheDrive) {
    host("sub/in.txt", "inside");
    host("sub/deep/f.txt", "inside");
    auto before = snapshot(outside);
    must_boot();

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const fs::path sub = c / "sub", aside = c / "sub.aside";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int i = 0; i < 20000 && !stop && std::chrono::steady_clock::now() < until; ++i) {
            if (::rename(sub.c_str(), aside.c_str()) != 0) continue;
            ::symlink(outside.c_str(), sub.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ::unlink(sub.c_str());
            ::rename(aside.c_str(), sub.c_str());
            ++swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });

    int succeeded = 0;
    bool read_secret = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < until; ++i) {
        std::string name = "C:\\SUB\\N" + std::to_string(i % 50) + ".TXT";
        dos::Handle h;
        if (dos::create(name, 0, h) == dos::ok) {
            size_t w = 0;
            dos::write(h, "written", 7, w);
            dos::set_file_time(h, dos::pack_date(1999, 1, 2), 0);
            dos::close(h);
            ++succeeded;
        }
        dos::set_attr("C:\\SUB\\IN.TXT", dos::ATTR_READONLY | dos::ATTR_HIDDEN);
        dos::set_attr("C:\\SUB\\IN.TXT", 0);
        dos::set_attr("C:\\SUB\\DEEP", dos::ATTR_HIDDEN);
        if (dos::open("C:\\SUB\\IN.TXT", dos::OPEN_READWRITE, h) == dos::ok) {
            char buf[16] = {};
            size_t got = 0;
            dos::read(h, buf, sizeof buf, got);
            read_secret |= std::string(buf, got) == "SECRET";
            uint32_t pos = 0;
            dos::seek(h, 0, dos::Seek::set, pos);
            size_t w = 0;
            dos::write(h, "inside", 6, w);
            dos::close(h);
        }
        // Outside, "in.txt" and "IN.TXT" lie side by side: one of them would
        // show under a generated name.
        dos::FindData fd;
        for (dos::Err e = dos::find_first("C:\\SUB\\*.*", 0x16, fd); e == dos::ok; e = dos::find_next(fd))
            read_secret |= std::string(fd.name).find('~') != std::string::npos;
        dos::rename(name, "C:\\SUB\\DEEP\\MOVED.TXT");
        dos::remove("C:\\SUB\\DEEP\\MOVED.TXT");
        dos::remove(name);
        dos::make_dir("C:\\SUB\\MD");
        dos::remove_dir("C:\\SUB\\MD");
    }
    stop = true;
    swapper.join();
    dos::shutdown();
    EXPECT_GT(swaps.load(), 20) << "the race was not run";
    EXPECT_GT(succeeded, 0) << "the layer never got through";
    EXPECT_FALSE(read_secret);
    EXPECT_EQ(snapshot(outside), before) << "a file outside the drive was changed";
}

// The layer reaches names it knows without looking at each directory on
// the way again; a directory moved out of the drive, or a file swapped for
// a link out of it, between two calls must still lead nowhere.
TEST_F(Safety, WhatTheLayerKnewLeadsNowhereOnceMovedOutOfTheDrive) {
    host("sub/in.txt", "inside");
    host("sub/keep.txt", "inside");
    host("other/F.TXT", "inside");
    must_boot();
    dos::Handle h;
    ASSERT_EQ(dos::open("C:\\SUB\\IN.TXT", dos::OPEN_READ, h), dos::ok);
    dos::close(h);
    ASSERT_EQ(dos::open("C:\\OTHER\\F.TXT", dos::OPEN_READ, h), dos::ok);
    dos::close(h);
    uint8_t a = 0;
    ASSERT_EQ(dos::get_attr("C:\\SUB\\KEEP.TXT", a), dos::ok);
    // As a backup found them: clearing the bit would change them.
    dos::FindData keep, f;
    ASSERT_EQ(dos::find_first("C:\\SUB\\KEEP.TXT", 0, keep), dos::ok);
    ASSERT_EQ(dos::find_first("C:\\OTHER\\F.TXT", 0, f), dos::ok);

    fs::rename(c / "sub", outside / "moved");
    fs::remove(c / "other" / "F.TXT");
    fs::create_symlink(outside / "in.txt", c / "other" / "F.TXT");
    auto before = snapshot(outside);

    EXPECT_NE(dos::create("C:\\SUB\\NEW.TXT", 0, h), dos::ok);
    EXPECT_NE(dos::create_new("C:\\SUB\\NEW2.TXT", 0, h), dos::ok);
    EXPECT_NE(dos::open("C:\\SUB\\IN.TXT", dos::OPEN_READWRITE, h), dos::ok);
    EXPECT_NE(dos::set_attr("C:\\SUB\\IN.TXT", dos::ATTR_READONLY | dos::ATTR_HIDDEN), dos::ok);
    EXPECT_NE(dos::get_attr("C:\\SUB\\KEEP.TXT", a), dos::ok);
    EXPECT_NE(dos::remove("C:\\SUB\\KEEP.TXT"), dos::ok);
    dos::clear_archive("C:\\SUB\\KEEP.TXT", keep.size, keep.date, keep.time);
    EXPECT_NE(dos::open("C:\\OTHER\\F.TXT", dos::OPEN_READWRITE, h), dos::ok);
    EXPECT_NE(dos::set_attr("C:\\OTHER\\F.TXT", dos::ATTR_HIDDEN), dos::ok);
    EXPECT_NE(dos::get_attr("C:\\OTHER\\F.TXT", a), dos::ok);
    EXPECT_NE(dos::remove("C:\\OTHER\\F.TXT"), dos::ok);
    dos::clear_archive("C:\\OTHER\\F.TXT", f.size, f.date, f.time);
    EXPECT_NE(dos::create_new("C:\\OTHER\\F.TXT", 0, h), dos::ok);
    dos::shutdown();
    EXPECT_EQ(snapshot(outside), before) << "a file outside the drive was changed";
    EXPECT_TRUE(fs::is_symlink(c / "other" / "F.TXT"));
}

// Clears the capabilities that let root read any directory, for this thread
// only, so that permission bits count in tests that run as root.
class NoDacOverride {
public:
    NoDacOverride() {
        hdr_.version = _LINUX_CAPABILITY_VERSION_3;
        hdr_.pid = 0;
        if (syscall(SYS_capget, &hdr_, saved_) != 0) return;
        __user_cap_data_struct d[2] = {saved_[0], saved_[1]};
        d[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &hdr_, d) == 0;
    }
    ~NoDacOverride() {
        if (active_) syscall(SYS_capset, &hdr_, saved_);
    }
    NoDacOverride(const NoDacOverride&) = delete;
    NoDacOverride& operator=(const NoDacOverride&) = delete;

private:
    __user_cap_header_struct hdr_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// A directory that cannot be listed answers find-first with access denied:
// a backup must not take it for an empty one.
TEST_F(Safety, UnreadableDirectoryIsNotAnEmptyOne) {
    host("locked/a.txt", "a");
    fs::create_directory(c / "empty");
    must_boot();
    NoDacOverride no_dac;
    ASSERT_EQ(::chmod((c / "locked").c_str(), 0), 0);
    int probe = ::open((c / "locked").c_str(), O_RDONLY | O_DIRECTORY);
    if (probe >= 0) {
        ::close(probe);
        ::chmod((c / "locked").c_str(), 0755);
        GTEST_SKIP() << "permission bits are not enforced here";
    }
    dos::FindData fd;
    EXPECT_EQ(dos::find_first("C:\\LOCKED\\*.*", 0x16, fd), dos::access_denied);
    EXPECT_EQ(dos::find_first("C:\\LOCKED\\A.TXT", 0x16, fd), dos::access_denied);
    EXPECT_EQ(dos::find_first("C:\\EMPTY\\*.*", 0x06, fd), dos::no_more_files);
    // The directory itself is still listed in its parent.
    EXPECT_EQ(list("C:\\*.*"), (std::vector<std::string>{"EMPTY", "LOCKED"}));
    // Readable again, it lists again (a failed reading is not kept).
    ::chmod((c / "locked").c_str(), 0755);
    EXPECT_EQ(list("C:\\LOCKED\\*.*", 0x06), (std::vector<std::string>{"A.TXT"}));
}

class RemovableSafety : public Safety {
protected:
    fs::path e;
    void SetUp() override {
        Safety::SetUp();
        e = m.add_drive('E', "e", "removable capacity=64K");
    }
};

// A medium directory that is a link out of the drive is no medium: nothing
// is written through it, and the feeder does not count it.
TEST_F(RemovableSafety, MediumDirectoryThatIsALinkReceivesNothing) {
    fs::create_directory(e / "DISK01");
    fs::create_directory_symlink(outside, e / "DISK02");
    auto before = snapshot(outside);
    must_boot();
    ASSERT_EQ(dos::insert_medium(4, 2), dos::ok);
    dos::Handle h;
    EXPECT_NE(dos::create("E:\\SET._02", 0, h), dos::ok);
    EXPECT_NE(dos::make_dir("E:\\BACKUP"), dos::ok);
    EXPECT_NE(dos::open("E:\\IN.TXT", dos::OPEN_READ, h), dos::ok);
    dos::FindData fd;
    EXPECT_NE(dos::find_first("E:\\*.*", 0x16, fd), dos::ok);
    EXPECT_TRUE(fs::is_symlink(e / "DISK02"));
    // The feeder looks for a set's disk only on real media.
    TempMachine::write_file(outside / "SET._03", "x");
    EXPECT_FALSE(dos::request_medium(4, 3, dos::MediumPurpose::restore_disk, "SET"));
    fs::remove(outside / "SET._03");
    dos::shutdown();
    EXPECT_EQ(snapshot(outside), before);
}

// The state file is replaced by a fresh file and a rename: links planted
// under its name or its temporary name are replaced, not written through,
// and a link is not read as the state at start.
TEST_F(RemovableSafety, StateFileIsNeverWrittenOrReadThroughALink) {
    TempMachine::write_file(outside / "victim", "3\n");
    TempMachine::write_file(outside / "victim2", "precious");
    fs::create_symlink(outside / "victim", e / ".ksx-medium");
    fs::create_symlink(outside / "victim2", e / ".ksx-medium.tmp");
    auto before = snapshot(outside);
    must_boot();
    EXPECT_EQ(dos::current_medium(4), 1) << "a linked state file was read";
    ASSERT_EQ(dos::insert_medium(4, 2), dos::ok);
    dos::shutdown();
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_FALSE(fs::is_symlink(e / ".ksx-medium"));
    EXPECT_FALSE(fs::exists(e / ".ksx-medium.tmp"));
    EXPECT_EQ(TempMachine::read_file(e / ".ksx-medium"), "2\n");
    must_boot();
    EXPECT_EQ(dos::current_medium(4), 2);
}

// With feed=auto the feeder finds a set's disks and index in the directory
// the job names, not only in each medium's root.
TEST_F(RemovableSafety, FeederLooksInTheSetsDirectory) {
    TempMachine::write_file(e / "DISK01" / "BACKUP" / "SET._01", "1");
    TempMachine::write_file(e / "DISK02" / "BACKUP" / "SET._02", "2");
    TempMachine::write_file(e / "DISK02" / "BACKUP" / "SET.BK1", "i");
    TempMachine::write_file(e / "DISK03" / "OTHER" / "SET._03", "3");
    must_boot();
    struct Case {
        int disk;
        dos::MediumPurpose why;
        const char* dir;
        bool acts;
        int medium;
    };
    const Case table[] = {
        {2, dos::MediumPurpose::restore_disk, "E:\\BACKUP\\", true, 2},
        {1, dos::MediumPurpose::restore_disk, "\\backup", true, 1},
        {1, dos::MediumPurpose::restore_index, "E:\\BACKUP", true, 2},
        {2, dos::MediumPurpose::restore_disk, "", false, 0},        // not in the roots
        {3, dos::MediumPurpose::restore_disk, "E:\\BACKUP\\", false, 0},
        {3, dos::MediumPurpose::restore_disk, "E:\\OTHER\\", true, 3},
        {1, dos::MediumPurpose::restore_disk, "E:\\NO WAY\\", false, 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.dir);
        ASSERT_EQ(dos::insert_medium(4, 4), dos::ok);
        EXPECT_EQ(dos::request_medium(4, t.disk, t.why, "SET", t.dir), t.acts);
        EXPECT_EQ(dos::current_medium(4), t.acts ? t.medium : 4);
    }
}

TEST_F(Safety, BadXattrSettingStopsTheStart) {
    const char* table[] = {"of", "OFF", "0", "no", "off "};
    for (const char* v : table) {
        setenv("KSX_XATTR", v, 1);
        std::string err;
        EXPECT_FALSE(boot(&err)) << v;
        EXPECT_NE(err.find("KSX_XATTR"), std::string::npos) << err;
        EXPECT_FALSE(dos::booted());
    }
    for (const char* v : {"on", "off", ""}) {
        setenv("KSX_XATTR", v, 1);
        std::string err;
        EXPECT_TRUE(boot(&err)) << v << ": " << err;
    }
    unsetenv("KSX_XATTR");
}

} // namespace
