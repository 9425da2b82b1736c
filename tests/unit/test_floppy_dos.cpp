// Floppy letters in the drive map: DOS calls on FAT12 images, critical
// errors, the absolute read and its capture, the feeder, waiting for a
// background operation.
#include "test_dos_fixture.h"

#include "platform/bios.h"
#include "platform/src/floppy_drive.h"

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

using namespace dostest;

namespace {

// Opens the box directory and adds one disk of the given kind, formatted or blank, and returns the
// name add_disk gives it; callers join that name to the box path to reach the image file on the
// host.
std::string box_disk(const fs::path& box, floppy::Kind k, bool formatted) {
    std::string err;
    auto b = floppy::Box::open(box.string(), err);
    EXPECT_TRUE(b) << err;
    std::string n = b->add_disk(k, formatted, err);
    EXPECT_FALSE(n.empty()) << err;
    return n;
}

// Runs the command with all output thrown away and returns its exit status, or -1 when it did not
// exit normally; tests probe for tools with "command -v", where status 0 means the tool was found.
int sh(const std::string& cmd) {
    int st = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Each test names its disk directory "box" in its map lines; SetUp creates that empty directory
// under the machine root and adds a host drive C:.
class FloppyDos : public DosTest {
protected:
    fs::path box;
    void SetUp() override {
        m.add_drive('C', "c");
        box = m.root() / "box";
        fs::create_directory(box);
    }
    // The handler is cleared before the base teardown so a lambda that refers to a finished test's
    // locals does not stay installed.
    void TearDown() override {
        dos::set_critical_handler(nullptr);
        DosTest::TearDown();
    }
};

// Each row pairs a bad map line with a piece of the error text it must give: an unknown drive
// type, a missing box directory, no box word, a bad timing value, a new= disk that does not fit
// the drive, a bad new= value and two unknown options.
TEST_F(FloppyDos, MapLinesAreChecked) {
    struct Case { const char* line; const char* says; };
    const Case table[] = {
        {"A: floppy 2.88M box", "unknown floppy drive type"},
        {"A: floppy 1.44M nowhere", "disk box"},
        {"A: floppy 1.44M", "expected: X: floppy"},
        {"A: floppy 1.44M box timing=warp", "timing="},
        {"A: floppy 1.44M box new=formatted:1.2M", "not a disk for a 1.44M drive"},
        {"A: floppy 1.44M box new=maybe", "new=formatted"},
        {"A: floppy 1.44M box bogus", "unknown option"},
        {"A: floppy 1.44M box overlap=maybe", "unknown option"},
    };
    // A fresh TempMachine for each row, so no line from an earlier row stays in the map that
    // KSX_DRIVES points boot at.
    for (const auto& c : table) {
        ksxtest::TempMachine mm;
        fs::create_directory(mm.root() / "box");
        mm.add(c.line);
        setenv("KSX_DRIVES", mm.map_file().c_str(), 1);
        std::string err;
        EXPECT_FALSE(dos::boot(0, nullptr, err)) << c.line;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.line << ": " << err;
        // A refused map must also leave no floppy drive registered behind it.
        EXPECT_EQ(bios::floppy_count(), 0) << c.line;
    }
    // Each of these three lines is valid alone; together they ask for a third floppy drive, which
    // boot refuses.
    ksxtest::TempMachine mm;
    for (const char* b : {"b1", "b2", "b3"}) fs::create_directory(mm.root() / b);
    mm.add("A: floppy 1.44M b1");
    mm.add("B: floppy 720K b2");
    mm.add("D: floppy 720K b3");
    setenv("KSX_DRIVES", mm.map_file().c_str(), 1);
    std::string err;
    EXPECT_FALSE(dos::boot(0, nullptr, err));
    EXPECT_NE(err.find("at most two floppy drives"), std::string::npos) << err;
}

// Writes files through DOS calls onto a formatted 1.44M image, with B: an alias of A:, then has
// fsck.fat and mtype check the image from outside.
TEST_F(FloppyDos, FilesThroughDosCallsReadWithMtoolsAndPassFsck) {
    std::string disk = box_disk(box, floppy::Kind::k1440, true);
    m.add("A: floppy 1.44M box");
    m.add("B: alias A");
    must_boot();
    // B: counts as a floppy because it is an alias of A:, while C: is a host drive.
    EXPECT_TRUE(dos::drive_is_floppy(0));
    EXPECT_TRUE(dos::drive_is_floppy(1));
    EXPECT_TRUE(dos::drive_removable(0));
    EXPECT_FALSE(dos::drive_is_floppy(2));
    EXPECT_EQ(dos::current_medium(0), 1);
    uint8_t active = 0;
    ASSERT_EQ(dos::get_logical_drive_map(1, active), dos::ok);
    EXPECT_EQ(active, 1);  // one drive, known as A: now
    dos::set_verify(true);  // every write read back and compared
    ASSERT_EQ(dos::make_dir("A:\\SUB"), dos::ok);
    // 200000 random bytes take 391 clusters of 512 bytes (200000 / 512 = 390.6, rounded up), a
    // figure used in the free-space count below.
    std::string big = ksxtest::random_bytes(200000, 4);
    put("A:\\SUB\\BIG.DAT", big);
    put("B:\\NOTE.TXT", "through the alias");
    put("A:\\ZZZ.TXT", "z");
    put("A:\\AAA.TXT", "a");
    // Physical order, not name order.
    EXPECT_EQ(list("A:\\*.*"), (std::vector<std::string>{"SUB", "NOTE.TXT", "ZZZ.TXT", "AAA.TXT"}));
    EXPECT_EQ(list("A:\\SUB\\*.*"), (std::vector<std::string>{".", "..", "BIG.DAT"}));
    dos::Handle h;
    ASSERT_EQ(dos::open("A:\\SUB\\BIG.DAT", dos::OPEN_READ, h), dos::ok);
    // Ten bytes more than the file, so the read stops at end of file and got gives the true
    // length.
    std::string back(big.size() + 10, '\0');
    size_t got = 0;
    ASSERT_EQ(dos::read(h, back.data(), back.size(), got), dos::ok);
    back.resize(got);
    EXPECT_TRUE(back == big);
    uint32_t pos = 0;
    // Ten bytes back from the end: 200000 - 10 = 199990.
    EXPECT_EQ(dos::seek(h, -10, dos::Seek::end, pos), dos::ok);
    EXPECT_EQ(pos, big.size() - 10);
    dos::close(h);
    ASSERT_EQ(dos::change_dir("A:\\SUB"), dos::ok);
    EXPECT_EQ(dos::change_dir("A:\\NOPE"), dos::path_not_found);
    // SUB is the current directory of A: at this point, so removing it is refused.
    EXPECT_EQ(dos::remove_dir("A:\\SUB"), dos::remove_current_dir);
    ASSERT_EQ(dos::change_dir("A:\\"), dos::ok);
    // A rename into another directory moves the file, and the moved entry keeps the archive bit.
    EXPECT_EQ(dos::rename("A:\\AAA.TXT", "A:\\SUB\\AAA.TXT"), dos::ok);
    uint8_t attr = 0;
    EXPECT_EQ(dos::get_attr("A:\\SUB\\AAA.TXT", attr), dos::ok);
    EXPECT_EQ(attr & dos::ATTR_ARCHIVE, dos::ATTR_ARCHIVE);
    dos::DriveData dd;
    ASSERT_EQ(dos::drive_data(0, dd), dos::ok);
    EXPECT_EQ(dd.media_descriptor, 0xF0);
    // 2847 is the data-cluster count of a 1.44M FAT12 disk with one sector per cluster.
    EXPECT_EQ(dd.total_clusters, 2847);
    dos::DiskFree df;
    ASSERT_EQ(dos::disk_free(0, df), dos::ok);
    // 2847 minus 1 cluster for SUB, 391 for BIG.DAT and 1 each for NOTE.TXT, ZZZ.TXT and AAA.TXT
    // leaves 2452.
    EXPECT_EQ(df.available_clusters, 2847 - 1 - 391 - 1 - 1 - 1);
    // disk_reset and shutdown run before any outside tool opens the image, so fsck.fat and mtype
    // see everything written.
    dos::disk_reset();
    dos::shutdown();
    std::string img = (box / disk).string();
    // The DOS half has already run and passed at this point; only the outside check is skipped.
    if (sh("command -v fsck.fat") != 0 || sh("command -v mtype") != 0)
        GTEST_SKIP() << "mtools or dosfstools missing (scripts/deps.sh installs them)";
    // With -n, fsck.fat only reports and changes nothing; exit status 0 means it found no errors.
    EXPECT_EQ(sh("fsck.fat -n '" + img + "'"), 0);
    // This tells mtools to skip its sanity checks on the disk.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // NOTE.TXT was written through B:, so finding it in A:'s image shows the alias reached the
    // same disk.
    FILE* p = ::popen(("mtype -i '" + img + "' ::NOTE.TXT").c_str(), "r");
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf, n), "through the alias");
}

// Each case sets up one fault and makes one DOS call. The handler must be called exactly once,
// with the expected error code and the drive in AX's low byte. It answers abort, so the call
// returns the error.
TEST_F(FloppyDos, DiskErrorsReachTheCriticalErrorHandler) {
    struct Case { const char* what; int setup; int code; dos::Err err; };
    // setup: 0 empty drive, 1 unformatted, 2 write-protected, 3 crc, 4 missing sector
    const Case table[] = {
        {"empty drive: not ready", 0, 2, dos::not_ready},
        {"unformatted disk: general failure", 1, 12, dos::general_failure},
        {"write-protected disk", 2, 0, dos::write_protected},
        {"bad sector: CRC", 3, 4, dos::crc_error},
        {"bad sector: sector not found", 4, 8, dos::sector_not_found},
    };
    for (const auto& c : table) {
        ksxtest::TempDir t;
        ksxtest::TempMachine mm;
        fs::create_directory(mm.root() / "box");
        // Only setup 1 gets a blank disk; every other case starts from a formatted one.
        std::string disk = box_disk(mm.root() / "box", floppy::Kind::k1440, c.setup != 1);
        mm.add("A: floppy 1.44M box");
        setenv("KSX_DRIVES", mm.map_file().c_str(), 1);
        std::string err;
        ASSERT_TRUE(dos::boot(0, nullptr, err)) << err;
        // For setups 2 to 4 the file is written while the disk is still sound, so it exists once
        // the fault is added. Setups 0 and 1 have no file: their open fails on the drive before
        // the name is looked up.
        if (c.setup >= 2) put("A:\\DATA.BIN", ksxtest::random_bytes(3000, 1));
        // Flushes DOS's buffers before the image is changed from outside, so nothing cached is
        // written over the marks.
        dos::disk_reset();
        // insert_medium with medium 0 leaves the drive empty.
        if (c.setup == 0) dos::insert_medium(0, 0);
        if (c.setup >= 2) {
            std::string e2;
            // Opens the image directly, outside DOS, to protect it or to mark sector 34 bad.
            // Sector 34 lies inside DATA.BIN, whose 3000 bytes begin at sector 33 on this fresh
            // disk.
            auto b = floppy::Box::open((mm.root() / "box").string(), e2);
            auto d = floppy::Disk::open(b->fd(), disk, e2);
            ASSERT_TRUE(d) << e2;
            if (c.setup == 2) d->set_protect(true, e2);
            if (c.setup == 3) d->mark_bad(34, floppy::Bad::crc, e2);
            if (c.setup == 4) d->mark_bad(34, floppy::Bad::missing, e2);
            // Closes this handle on the image before the drive takes the disk back.
            d.reset();
            dos::insert_medium(0, 1);  // the disk goes in again with its marks
        }
        std::vector<int> codes;
        std::vector<uint16_t> axes;
        // Records every call. Answering abort ends the operation, so a second prompt would mean
        // the call went on anyway.
        dos::set_critical_handler([&](int code, uint16_t ax) {
            codes.push_back(code);
            axes.push_back(ax);
            return dos::CriticalAnswer::abort;
        });
        dos::Handle h = -1;
        dos::Err e;
        // A protected disk shows only when written, so setup 2 creates a file. A bad sector shows
        // only when the file's data is read, so setups 3 and 4 must open the file first and then
        // read it.
        if (c.setup == 2) {
            e = dos::create("A:\\NEW.TXT", 0, h);
        } else if (c.setup >= 3) {
            ASSERT_EQ(dos::open("A:\\DATA.BIN", dos::OPEN_READ, h), dos::ok) << c.what;
            std::string buf(3000, '\0');
            size_t got = 0;
            e = dos::read(h, buf.data(), buf.size(), got);
            dos::close(h);
        } else {
            e = dos::open("A:\\DATA.BIN", dos::OPEN_READ, h);
        }
        EXPECT_EQ(e, c.err) << c.what;
        ASSERT_EQ(codes.size(), 1u) << c.what;
        EXPECT_EQ(codes[0], c.code) << c.what;
        // The low byte of AX holds the drive, which is 0 for A:.
        EXPECT_EQ(axes[0] & 0xFF, 0) << c.what;
        // Cleared before shutdown so the lambda, which refers to this iteration's vectors, is not
        // left installed.
        dos::set_critical_handler(nullptr);
        dos::shutdown();
    }
}

TEST_F(FloppyDos, RetryOnceTheFaultIsGoneReadsTheWholeFile) {
    std::string disk = box_disk(box, floppy::Kind::k1440, true);
    m.add("A: floppy 1.44M box");
    must_boot();
    std::string data = ksxtest::random_bytes(30000, 8);
    put("A:\\DATA.BIN", data);
    dos::disk_reset();
    std::string err;
    // The file's clusters start at sector 33; one in its middle goes bad.
    ASSERT_TRUE(floppy::drive(0)->disk()->mark_bad(33 + 30, floppy::Bad::crc, err)) << err;
    int asked = 0;
    // The handler removes the mark and then answers retry, so the second attempt succeeds. One
    // prompt and a complete read show the retry picked up exactly where the fault was.
    dos::set_critical_handler([&](int code, uint16_t) {
        ++asked;
        EXPECT_EQ(code, 4);
        std::string e2;
        floppy::drive(0)->disk()->clear_bad(33 + 30, e2);  // the person cleaned the disk
        return dos::CriticalAnswer::retry;
    });
    dos::Handle h;
    ASSERT_EQ(dos::open("A:\\DATA.BIN", dos::OPEN_READ, h), dos::ok);
    std::string back(data.size(), '\0');
    size_t got = 0;
    ASSERT_EQ(dos::read(h, back.data(), back.size(), got), dos::ok);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(got, data.size());
    EXPECT_TRUE(back == data);
    uint32_t pos = 0;
    // The file pointer ends at the file size, so the retried sector was neither counted twice nor
    // skipped.
    dos::seek(h, 0, dos::Seek::cur, pos);
    EXPECT_EQ(pos, data.size());
    dos::close(h);
}

// Each absolute read inside a capture reports the BIOS drive it went to. Only floppies can be read
// this way, and no error ever reaches the critical error handler.
TEST_F(FloppyDos, AbsoluteReadCapturesTheBiosDriveAndNeverRaisesTheHandler) {
    box_disk(box, floppy::Kind::k1440, true);
    fs::create_directory(m.root() / "box2");
    box_disk(m.root() / "box2", floppy::Kind::k720, true);
    m.add("A: floppy 1.44M box");
    m.add("B: floppy 720K box2");
    m.add_drive('D', "d");
    // E: is a host drive marked removable; it is still not a BIOS floppy.
    m.add_drive('E', "e", "removable capacity=1440K");
    must_boot();
    int raised = 0;
    dos::set_critical_handler([&](int, uint16_t) {
        ++raised;
        return dos::CriticalAnswer::retry;
    });
    struct Case { int drive; uint8_t captured; dos::Err err; };
    // Floppies A: and B: read as BIOS drives 0x00 and 0x01. Host drives C: and D: are captured as
    // 0x80 and 0x81 and fail. E: captures 0xFF, the same value as no capture at all, and also
    // fails.
    const Case table[] = {
        {0, 0x00, dos::ok}, {1, 0x01, dos::ok}, {2, 0x80, dos::general_failure},
        {3, 0x81, dos::general_failure}, {4, 0xFF, dos::general_failure},
    };
    std::vector<uint8_t> sec(512);
    for (const auto& c : table) {
        bios::begin_capture();
        EXPECT_EQ(bios::absolute_read(c.drive, 0, 1, sec.data()), c.err) << c.drive;
        bios::end_capture();
        EXPECT_EQ(bios::captured_drive(), c.captured) << c.drive;
    }
    // A's boot sector came through.
    EXPECT_EQ(bios::absolute_read(0, 0, 1, sec.data()), dos::ok);
    // Byte 21 of a FAT boot sector is the media descriptor: 0xF0 for the 1.44M disk, 0xF9 for the
    // 720K one.
    EXPECT_EQ(sec[21], 0xF0);
    EXPECT_EQ(bios::absolute_read(1, 0, 1, sec.data()), dos::ok);
    EXPECT_EQ(sec[21], 0xF9);
    // Not captured outside a capture.
    bios::begin_capture();
    bios::end_capture();
    bios::absolute_read(0, 0, 1, sec.data());
    EXPECT_EQ(bios::captured_drive(), 0xFF);
    // An empty drive: the error comes back, no prompt.
    dos::insert_medium(0, 0);
    bios::begin_capture();
    EXPECT_EQ(bios::absolute_read(0, 0, 1, sec.data()), dos::not_ready);
    bios::end_capture();
    EXPECT_EQ(bios::captured_drive(), 0x00);  // the drive is known even without a disk
    EXPECT_EQ(raised, 0);
    // Drive 25 has no entry in the map.
    EXPECT_EQ(bios::absolute_read(25, 0, 1, sec.data()), dos::invalid_drive);
}

// set_fast_delay keeps the BIOS write pending. DOS calls on A: must wait for it to finish, while
// calls on host drive C: go ahead at once.
TEST_F(FloppyDos, DosCallsOnTheFloppyWaitForAPendingOperationHostDrivesDoNot) {
    box_disk(box, floppy::Kind::k1440, true);
    m.add("A: floppy 1.44M box");
    must_boot();
    put("A:\\X.TXT", "x");
    put("C:\\Y.TXT", "y");
    floppy::drive(0)->set_fast_delay(150000, 0);
    // 18 sectors of 0xAB, one full 1.44M track; AL 0x12 = 18 matches the buffer size.
    std::vector<uint8_t> buf(512 * 18, 0xAB);
    auto start = [&] {
        bios::Regs r;
        r.ax = 0xA312;
        r.cx = 0x0A01;  // cylinder 10, sector 1
        r.dx = 0x0000;
        bios::int13(r, buf.data(), buf.size());
        ASSERT_EQ(bios::op_busy(), 1);
    };
    start();
    EXPECT_EQ(list("C:\\*.*"), std::vector<std::string>{"Y.TXT"});
    EXPECT_EQ(bios::op_busy(), 1);  // the hard disk did not wait
    EXPECT_EQ(list("A:\\*.*"), std::vector<std::string>{"X.TXT"});
    EXPECT_EQ(bios::op_busy(), 0);  // the floppy did
    std::vector<uint8_t> sec(512);
    // A 1.44M cylinder has 18 sectors on each of 2 heads, 36 in all, so cylinder 10, head 0,
    // sector 1 is absolute sector 360. Finding 0xAB there shows the background write finished.
    ASSERT_EQ(bios::absolute_read(0, 10 * 36, 1, sec.data()), dos::ok);
    EXPECT_EQ(sec[0], 0xAB);
    // A new BIOS call waits too.
    start();
    // AH 08h asks for the drive's parameters. The call has no data, but it still waits for the
    // pending write.
    bios::Regs r;
    r.ax = 0x0800;
    r.dx = 0;
    bios::int13(r);
    EXPECT_EQ(bios::op_busy(), 0);
}

// With overlap=no, a call that would otherwise run in the background finishes before int13
// returns.
TEST_F(FloppyDos, OverlapNoInTheMapMakesBackgroundCallsSynchronous) {
    box_disk(box, floppy::Kind::k1440, true);
    m.add("A: floppy 1.44M box overlap=no");
    must_boot();
    std::vector<uint8_t> sec(512);
    // A first read on the new disk, taken before the timed call, as in
    // ExitCompletesAPendingOperation.
    ASSERT_EQ(bios::absolute_read(0, 0, 1, sec.data()), dos::ok);
    floppy::drive(0)->set_fast_delay(50000, 0);
    std::vector<uint8_t> buf(512, 0x42);
    bios::Regs r;
    // One sector at cylinder 3, sector 1; the status must read 0x0001 with nothing left pending.
    r.ax = 0xA301;
    r.cx = 0x0301;
    bios::int13(r, buf.data(), buf.size());
    EXPECT_EQ(bios::op_busy(), 0);
    EXPECT_EQ(bios::op_status(), 0x0001);
}

// feed=auto lets request_medium change disks by itself. new=blank makes a disk added past the
// box's last one unformatted.
TEST_F(FloppyDos, FeederTakesDisksFromTheBoxAndAddsNewOnes) {
    box_disk(box, floppy::Kind::k1440, true);
    box_disk(box, floppy::Kind::k1440, true);
    m.add("A: floppy 1.44M box feed=auto new=blank");
    must_boot();
    EXPECT_EQ(dos::current_medium(0), 1);
    put("A:\\KS250101._01", "one");
    // The box holds two disks, so disk 2 is already there to swap in.
    EXPECT_TRUE(dos::request_medium(0, 2, dos::MediumPurpose::backup_next));
    EXPECT_EQ(dos::current_medium(0), 2);
    put("A:\\KS250101._02", "two");
    put("A:\\KS250101.BK1", "index");
    // The box runs out: a new disk, blank as new= says.
    EXPECT_TRUE(dos::request_medium(0, 3, dos::MediumPurpose::backup_next));
    EXPECT_EQ(dos::current_medium(0), 3);
    EXPECT_TRUE(fs::exists(box / "DISK03.IMG"));
    EXPECT_TRUE(fs::exists(box / "DISK03.IMG.kesdisk"));
    dos::Handle h;
    int raised = 0;
    dos::set_critical_handler([&](int code, uint16_t) {
        raised = code;
        return dos::CriticalAnswer::abort;
    });
    // The new disk is blank, so creating a file raises critical error 12 and the call fails.
    EXPECT_EQ(dos::create("A:\\X", 0, h), dos::general_failure);  // not formatted
    EXPECT_EQ(raised, 12);
    dos::set_critical_handler(nullptr);
    // Restore: the disk holding a wanted data file, by its name in the root.
    EXPECT_TRUE(dos::request_medium(0, 1, dos::MediumPurpose::restore_disk, "KS250101"));
    EXPECT_EQ(dos::current_medium(0), 1);
    EXPECT_TRUE(dos::request_medium(0, 0, dos::MediumPurpose::restore_index, "KS250101"));
    EXPECT_EQ(dos::current_medium(0), 2);
    EXPECT_TRUE(dos::request_medium(0, 2, dos::MediumPurpose::restore_disk, "KS250101"));
    EXPECT_EQ(dos::current_medium(0), 2);
    // No disk holds a file of the OTHERSET set, so the request fails.
    EXPECT_FALSE(dos::request_medium(0, 1, dos::MediumPurpose::restore_index, "OTHERSET"));
    // Not found by name: the next disk, and no further than the last.
    EXPECT_TRUE(dos::request_medium(0, 7, dos::MediumPurpose::restore_disk, "KS250101"));
    EXPECT_EQ(dos::current_medium(0), 3);
    // Disk 3 is the last one, so a second request finds no next disk, returns false and leaves
    // disk 3 in the drive.
    EXPECT_FALSE(dos::request_medium(0, 7, dos::MediumPurpose::restore_disk, "KS250101"));
    EXPECT_EQ(dos::current_medium(0), 3);
    // The disk stays in the drive between runs.
    dos::insert_medium(0, 2);
    must_boot();
    EXPECT_EQ(dos::current_medium(0), 2);
    EXPECT_EQ(list("A:\\*.*"), (std::vector<std::string>{"KS250101._02", "KS250101.BK1"}));
    std::ifstream st(box / ".kesdisk-drive");
    std::string name;
    st >> name;
    EXPECT_EQ(name, "DISK02.IMG");
}

// With feed=manual, request_medium never changes the disk and returns false. insert_medium, which
// stands for the person's keys, still can.
TEST_F(FloppyDos, ManualFeedLeavesTheDiskToAPerson) {
    box_disk(box, floppy::Kind::k720, true);
    m.add("A: floppy 1.44M box feed=manual new=formatted:720K");
    must_boot();
    EXPECT_FALSE(dos::request_medium(0, 2, dos::MediumPurpose::backup_next));
    EXPECT_EQ(dos::current_medium(0), 1);
    // The medium keys insert the next disk; past the last a fresh one.
    EXPECT_EQ(dos::insert_medium(0, 2), dos::ok);
    EXPECT_EQ(dos::current_medium(0), 2);
    dos::DriveData dd;
    ASSERT_EQ(dos::drive_data(0, dd), dos::ok);
    EXPECT_EQ(dd.media_descriptor, 0xF9);
    // Medium 9 lies beyond the disks there are, so the call is refused.
    EXPECT_EQ(dos::insert_medium(0, 9), dos::invalid_function);
    EXPECT_EQ(dos::insert_medium(0, 1), dos::ok);
    EXPECT_EQ(dos::current_medium(0), 1);
}

// With KSX_FLOPPY_STATS set, shutdown writes one line of drive-model figures to that file.
// timing=real/1000 makes the drive model the real drive's timing.
TEST_F(FloppyDos, TheDriveModelsFiguresAreWrittenWhenAskedFor) {
    box_disk(box, floppy::Kind::k1440, true);
    m.add("A: floppy 1.44M box timing=real/1000");
    fs::path stats = m.root() / "stats.txt";
    setenv("KSX_FLOPPY_STATS", stats.c_str(), 1);
    must_boot();
    put("A:\\X.TXT", std::string(20000, 'x'));
    dos::shutdown();
    unsetenv("KSX_FLOPPY_STATS");
    std::string line = ksxtest::TempMachine::read_file(stats);
    long long busy = -1, model = -1;
    // changes starts at 9, so reading 0 shows the fourth field was really parsed.
    unsigned ops = 0, changes = 9;
    ASSERT_EQ(std::sscanf(line.c_str(), "drive=A: bios=0 busy_ns=%lld model_ns=%lld operations=%u buffer_changes=%u",
                          &busy, &model, &ops, &changes), 4) << line;
    // 1'000'000'000 ns is one second.
    EXPECT_GT(busy, 1'000'000'000);  // at least the motor start
    EXPECT_GE(model, busy);
    EXPECT_GT(ops, 5u);
    EXPECT_EQ(changes, 0u);
}

// The child starts a background write and then exits. Its exit status is 0 only if the write was
// still pending when dos::exit was called. The parent then finds the data in the image, which
// shows exit finished the write first.
TEST_F(FloppyDos, ExitCompletesAPendingOperation) {
    std::string disk = box_disk(box, floppy::Kind::k1440, true);
    m.add("A: floppy 1.44M box");
    m.write();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit or dos::exit, each with its own status, so a failed step is
    // told apart and the child never runs the test framework's own exit path.
    if (pid == 0) {
        setenv("KSX_DRIVES", m.map_file().c_str(), 1);
        std::string err;
        if (!dos::boot(0, nullptr, err)) ::_exit(2);
        floppy::drive(0)->set_fast_delay(200000, 0);
        static std::vector<uint8_t> buf(512 * 18, 0x5A);
        if (bios::absolute_read(0, 0, 1, buf.data()) != dos::ok) ::_exit(4);  // takes the change line
        // The absolute read overwrote the buffer's first sector, so the whole buffer is filled
        // with 0x5A again.
        std::fill(buf.begin(), buf.end(), 0x5A);
        bios::Regs r;
        r.ax = 0xA312;
        // Cylinder 5, sector 1, with DX 0 for head 0 of drive 0. The check below reads at 5 * 36 *
        // 512 = 92160 bytes, 18 sectors long.
        r.cx = 0x0501;
        bios::int13(r, buf.data(), buf.size());
        dos::exit(bios::op_busy() == 1 ? 0 : 3);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0) << "the write was still running at exit";
    std::string img = ksxtest::TempMachine::read_file(box / disk);
    EXPECT_TRUE(img.substr(5 * 36 * 512, 18 * 512) == std::string(18 * 512, '\x5A'));
}

// The child writes 5000 bytes and calls dos::exit with the file still open. A new boot must read
// all 5000 bytes, and fsck.fat must find the image consistent.
TEST_F(FloppyDos, ExitWritesWhatOpenFilesLeftBuffered) {
    std::string disk = box_disk(box, floppy::Kind::k720, true);
    m.add("A: floppy 720K box");
    m.write();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("KSX_DRIVES", m.map_file().c_str(), 1);
        std::string err;
        if (!dos::boot(0, nullptr, err)) ::_exit(2);
        dos::Handle h;
        if (dos::create("A:\\OPEN.TXT", 0, h) != dos::ok) ::_exit(3);
        std::string data(5000, 'o');
        size_t w = 0;
        if (dos::write(h, data.data(), data.size(), w) != dos::ok) ::_exit(4);
        dos::exit(0);  // the file is still open
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    must_boot();
    dos::Handle h;
    ASSERT_EQ(dos::open("A:\\OPEN.TXT", dos::OPEN_READ, h), dos::ok);
    std::string back(6000, '\0');
    size_t got = 0;
    ASSERT_EQ(dos::read(h, back.data(), back.size(), got), dos::ok);
    EXPECT_EQ(got, 5000u);
    EXPECT_EQ(back.substr(0, got), std::string(5000, 'o'));
    dos::close(h);
    dos::shutdown();
    if (sh("command -v fsck.fat") != 0) GTEST_SKIP() << "fsck.fat missing (scripts/deps.sh installs it)";
    EXPECT_EQ(sh("fsck.fat -n '" + (box / disk).string() + "'"), 0);
}

// Links placed in the box are neither read as disks nor written through.
TEST_F(FloppyDos, BoxNeverFollowsLinks) {
    std::string real = box_disk(box, floppy::Kind::k1440, true);
    ksxtest::TempDir outside;
    fs::copy_file(box / real, outside.path() / "OUT.IMG");
    // DISK00.IMG is a symlink to a real image outside the box.
    fs::create_symlink(outside.path() / "OUT.IMG", box / "DISK00.IMG");
    // A link planted as the state file is replaced, not written through.
    ksxtest::TempMachine::write_file(outside.path() / "victim", "keep me");
    fs::create_symlink(outside.path() / "victim", box / ".kesdisk-drive");
    m.add("A: floppy 1.44M box");
    must_boot();
    // Inserting a disk writes the drive state file. The victim keeps its text, and .kesdisk-drive
    // becomes a regular file.
    EXPECT_EQ(dos::insert_medium(0, 1), dos::ok);
    EXPECT_EQ(ksxtest::TempMachine::read_file(outside.path() / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(box / ".kesdisk-drive"));
    std::string err;
    auto b = floppy::Box::open(box.string(), err);
    // Only the disk box_disk made is listed, although the link points at a valid image.
    EXPECT_EQ(b->disks(), std::vector<std::string>{real});  // the link is no disk
    auto d = floppy::Disk::open(b->fd(), "DISK00.IMG", err);
    EXPECT_FALSE(d);
    EXPECT_NE(err.find("link"), std::string::npos) << err;
}

} // namespace
