// The BIOS diskette service on disk images: functions, statuses, density,
// bad sectors, protection, change line, background operations, timing.
#include "floppy_rig.h"

#include "platform/dos.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

using namespace floppytest;
using floppy::Kind;

namespace {

// Byte i is seed + 7*i + (i >> 9), truncated to 8 bits. The i >> 9 term adds one per 512-byte
// sector, so the sectors of a track differ from each other. For example, with seed 3, byte 0 is 3,
// byte 1 is 10 and byte 512 is (3 + 3584 + 1) mod 256 = 4.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return v;
}

// For each drive kind, function 08h must report the BL type, the geometry and the parameter table.
// Function 15h must return 1 for the 360K drive, which has no change line, and 2 for the others.
TEST(FloppyBios, DriveParametersTypeAndChangeLineSupport) {
    struct Case { Kind type; uint8_t bl; unsigned maxcyl, spt; uint8_t has_line; };
    const Case table[] = {
        {Kind::k360, 1, 39, 9, 1}, {Kind::k1200, 2, 79, 15, 2}, {Kind::k720, 3, 79, 9, 2}, {Kind::k1440, 4, 79, 18, 2},
    };
    for (const auto& c : table) {
        Rig rig(c.type);
        bios::Regs r;
        r.ax = 0x0800;
        r.dx = static_cast<uint16_t>(rig.bd);
        bios::DisketteTable t{};
        // A null buffer of size 0 goes in with a table pointer, and function 08h copies the
        // diskette parameter table into t.
        bios::int13(r, nullptr, 0, &t);
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(r.bl(), c.bl);
        // The maximum cylinder is ten bits: the low eight are in CH and the top two are in bits
        // 6-7 of CL, shifted left by 2 to become bits 8-9. For 79 and 39 those top bits are zero.
        EXPECT_EQ(r.ch() | ((r.cl() & 0xC0u) << 2), c.maxcyl);
        // The low six bits of CL carry the sectors per track, which is also the highest sector
        // number.
        EXPECT_EQ(r.cl() & 0x3Fu, c.spt);
        // DH is the highest head number, so 1 means two sides.
        EXPECT_EQ(r.dh(), 1);
        EXPECT_EQ(r.dl(), 1);
        // Byte 4 of the returned table must agree with the sectors-per-track count in CL.
        EXPECT_EQ(t[4], c.spt);
        EXPECT_EQ(rig.call(0x15).ah(), c.has_line);
    }
    // No such drive: 15h says none, anything else is a bad command.
    Rig rig(Kind::k1440);
    bios::Regs r;
    // DL=1 addresses the drive that the existing comment calls absent.
    r.ax = 0x1500;
    r.dx = 1;
    bios::int13(r);
    EXPECT_EQ(r.ah(), 0);
    r.ax = 0x0201;
    r.dx = 1;
    bios::int13(r);
    EXPECT_EQ(r.ah(), bios::ST_BAD_COMMAND);
}

// A full track goes to cylinder 5 head 1 and is read back, first with no buffer and then with one.
// It is then verified with 04h and finally compared against the raw image file.
TEST(FloppyBios, ReadWriteVerifyRoundTripAndSectorLimits) {
    Rig rig(Kind::k1440);
    rig.add(Kind::k1440, true);
    rig.settle();
    auto data = pattern(18 * 512, 3);
    EXPECT_EQ(rig.write(5, 1, 1, data), 0);
    std::vector<uint8_t> back;
    bios::Regs r = rig.call(0x02, 18, 5, 1, 1, nullptr, 0);
    EXPECT_EQ(r.ah(), bios::ST_BAD_COMMAND);  // no buffer
    EXPECT_EQ(rig.read(5, 1, 1, 18, back), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(rig.call(0x04, 18, 5, 1, 1).ah(), 0);
    // The bytes are where a raw image keeps them.
    std::ifstream img(rig.path("DISK01.IMG"), std::ios::binary);
    // A raw two-sided image stores CHS (c,h,s) at ((c*2 + h)*spt + s-1)*512. Here that is (5*2 +
    // 1)*18*512 = 101376.
    img.seekg((5 * 2 + 1) * 18 * 512);
    std::vector<uint8_t> raw(18 * 512);
    img.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    EXPECT_EQ(raw, data);

    // al is the sector count expected back in AL, the number transferred before a failure. It is
    // not checked for bad-command rows.
    struct Case { unsigned cyl, head, sec, n; uint8_t status; uint8_t al; };
    const Case table[] = {
        {0, 0, 18, 1, 0, 1},
        {0, 0, 17, 3, bios::ST_SECTOR_NOT_FOUND, 2},   // beyond the track: no crossing
        {0, 0, 19, 1, bios::ST_SECTOR_NOT_FOUND, 0},
        {0, 0, 0, 1, bios::ST_SECTOR_NOT_FOUND, 0},
        {80, 0, 1, 1, bios::ST_SEEK, 0},
        {0, 0, 1, 0, bios::ST_BAD_COMMAND, 0},
    };
    for (const auto& c : table) {
        // std::max keeps the buffer non-empty for the n=0 row, so that row's bad command comes
        // from the zero count and not from a missing buffer.
        std::vector<uint8_t> b(std::max(1u, c.n) * 512);
        // Rows such as 17 with a count of 3 return AL=2: sectors 17 and 18 transfer, and sector 19
        // does not exist on an 18-sector track. Cylinder 80 is one past the last cylinder (79), so
        // it gives a seek error.
        r = rig.call(0x02, static_cast<uint8_t>(c.n), c.cyl, c.head, c.sec, b.data(), b.size());
        EXPECT_EQ(r.ah(), c.status) << c.cyl << "/" << c.head << "/" << c.sec << " x" << c.n;
        EXPECT_EQ(r.carry, c.status != 0);
        if (c.status != bios::ST_BAD_COMMAND) {
            EXPECT_EQ(r.al(), c.al);
        }
    }
    // 01h gives the last status back.
    EXPECT_EQ(rig.call(0x01).ah(), bios::ST_BAD_COMMAND);
    // Reset clears the stored status, and 01h then returns 0. An unknown function (33h) sets bad
    // command again.
    EXPECT_EQ(rig.call(0x00).ah(), 0);
    EXPECT_EQ(rig.call(0x01).ah(), 0);
    EXPECT_EQ(rig.call(0x33).ah(), bios::ST_BAD_COMMAND);
}

TEST(FloppyBios, ChangeLineEmptyDriveAndTheDriveWithoutALine) {
    {
        Rig rig(Kind::k1440);
        std::vector<uint8_t> b;
        // An empty drive times out, and 16h reports the line as changed.
        EXPECT_EQ(rig.read(0, 0, 1, 1, b), bios::ST_TIMEOUT);  // empty
        EXPECT_EQ(rig.call(0x16).ah(), bios::ST_DISK_CHANGED);
        rig.add(Kind::k1440, true);
        EXPECT_EQ(rig.call(0x16).ah(), bios::ST_DISK_CHANGED);
        // After insertion, the first read fails with 06h. That failure clears the line, so the
        // next 16h returns 0 and the read succeeds.
        EXPECT_EQ(rig.read(0, 0, 1, 1, b), bios::ST_DISK_CHANGED);  // first access after the change
        EXPECT_EQ(rig.call(0x16).ah(), 0);
        EXPECT_EQ(rig.read(0, 0, 1, 1, b), 0);
        // Offset 510 must hold 55h, the first byte of the standard boot-sector signature, which
        // shows real sector data came back.
        EXPECT_EQ(b[510], 0x55);
        rig.eject();
        EXPECT_EQ(rig.read(0, 0, 1, 1, b), bios::ST_TIMEOUT);
        // Reset succeeds even with the disk ejected.
        EXPECT_EQ(rig.call(0x00).ah(), 0);  // a reset needs no disk
    }
    {
        // The 360K drive has no change line, so inserting a disk leaves the first read successful
        // and 16h is rejected as a bad command.
        Rig rig(Kind::k360);
        rig.add(Kind::k360, true);
        std::vector<uint8_t> b;
        EXPECT_EQ(rig.read(0, 0, 1, 1, b), 0);  // no change line: no 06h
        EXPECT_EQ(rig.call(0x16).ah(), bios::ST_BAD_COMMAND);
        EXPECT_EQ(rig.call(0x15).ah(), 1);
    }
}

// Each row reads track 0 with the 1.44M table in force, then formats track 0 using the table of
// format_as. When the format succeeds, it checks the sector count and fill byte, and on an
// unformatted disk that side 1 is still blank.
TEST(FloppyBios, DensityRules) {
    struct Case {
        const char* what;
        Kind drive, disk;
        bool formatted;
        uint8_t read;        // reading track 0 (with the 1.44M table in force)
        Kind format_as;      // format track 0 with this format's table
        uint8_t format;
    };
    const Case table[] = {
        {"DD disk in an HD drive reads", Kind::k1440, Kind::k720, true, 0, Kind::k720, 0},
        {"DD disk cannot be formatted as HD", Kind::k1440, Kind::k720, false, bios::ST_NO_ADDRESS_MARK, Kind::k1440,
         bios::ST_MEDIA_NOT_SUPPORTED},
        {"HD disk in a DD drive cannot be read", Kind::k720, Kind::k1440, true, bios::ST_NO_ADDRESS_MARK, Kind::k720,
         bios::ST_MEDIA_NOT_SUPPORTED},
        {"HD disk is not formatted at DD density", Kind::k1440, Kind::k1440, false, bios::ST_NO_ADDRESS_MARK,
         Kind::k720, bios::ST_MEDIA_NOT_SUPPORTED},
        {"360K disk in the 1.2M drive", Kind::k1200, Kind::k360, false, bios::ST_NO_ADDRESS_MARK, Kind::k360, 0},
        {"1.2M disk in the 1.2M drive", Kind::k1200, Kind::k1200, false, bios::ST_NO_ADDRESS_MARK, Kind::k1200, 0},
        {"3.5-inch disk does not go into a 5.25-inch drive", Kind::k1200, Kind::k1440, true, bios::ST_TIMEOUT,
         Kind::k1200, bios::ST_TIMEOUT},
    };
    for (const auto& c : table) {
        Rig rig(c.drive);
        rig.add(c.disk, c.formatted);
        rig.settle();
        std::vector<uint8_t> b;
        EXPECT_EQ(rig.read(0, 0, 1, 1, b), c.read) << c.what;
        // set_vector_1e installs the table whose byte 4 gives the sector count for the format. It
        // is reset to nullptr at the end of each row so the next row and later tests start without
        // it.
        auto t = table_for(c.format_as);
        bios::set_vector_1e(&t);
        EXPECT_EQ(rig.format(0, 0, t[4]), c.format) << c.what;
        if (c.format == 0) {
            // The last formatted sector (t[4]) reads back, and t[4]+1 is not found.
            EXPECT_EQ(rig.read(0, 0, t[4], 1, b), 0) << c.what;
            EXPECT_EQ(b[0], 0xF6) << c.what;  // the fill byte
            EXPECT_EQ(rig.read(0, 0, t[4] + 1u, 1, b), bios::ST_SECTOR_NOT_FOUND) << c.what;
            if (!c.formatted) {
                EXPECT_EQ(rig.read(0, 1, 1, 1, b), bios::ST_NO_ADDRESS_MARK) << c.what;  // other side still blank
            }
        }
        bios::set_vector_1e(nullptr);
    }
}

// Here a 1.44M drive holds a 720K disk, and function 17h returns 0 for type 4 and AH 1 for types
// 1-3, 5 and 6.
TEST(FloppyBios, SetDasdTypeAndMediaTypeForFormat) {
    Rig rig(Kind::k1440);
    rig.add(Kind::k720, true);
    struct Dasd { uint8_t type, status; };
    for (auto d : {Dasd{1, 1}, Dasd{2, 1}, Dasd{3, 1}, Dasd{4, 0}, Dasd{5, 1}, Dasd{6, 1}})
        EXPECT_EQ(rig.call(0x17, d.type).ah(), d.status) << int(d.type);
    struct Media { uint8_t ch, cl, status; };
    // Function 18h takes CH as the maximum cylinder and CL as sectors per track. With the 720K
    // disk in, 79/9 is accepted, while 18 and 15 sectors, or 39 cylinders, are rejected.
    for (auto m : {Media{0x4F, 0x12, bios::ST_MEDIA_NOT_SUPPORTED}, Media{0x4F, 0x09, 0},
                   Media{0x27, 0x09, bios::ST_MEDIA_NOT_SUPPORTED}, Media{0x4F, 0x0F, bios::ST_MEDIA_NOT_SUPPORTED}}) {
        bios::Regs r;
        r.ax = 0x1800;
        // CH goes in the high byte of CX and CL in the low byte.
        r.cx = static_cast<uint16_t>(m.ch << 8 | m.cl);
        r.dx = static_cast<uint16_t>(rig.bd);
        bios::int13(r);
        EXPECT_EQ(r.ah(), m.status) << std::hex << int(m.ch) << " " << int(m.cl);
    }
    rig.eject();
    bios::Regs r;
    r.ax = 0x1800;
    r.cx = 0x4F12;
    r.dx = static_cast<uint16_t>(rig.bd);
    // With no disk in the drive, 18h times out instead of judging the media.
    bios::int13(r);
    EXPECT_EQ(r.ah(), bios::ST_TIMEOUT);
    Rig dd(Kind::k720);
    dd.add(Kind::k720, true);
    r.ax = 0x1800;
    r.cx = 0x4F12;
    r.dx = static_cast<uint16_t>(dd.bd);
    bios::int13(r);
    EXPECT_EQ(r.ah(), bios::ST_MEDIA_NOT_SUPPORTED);  // a DD drive has no HD format
}

// Logical sector numbers map as (cyl*2 + head)*18 + sec-1. So 40 is cylinder 1 head 0 sector 5,
// and 60 is cylinder 1 head 1 sector 7.
TEST(FloppyBios, BadSectorsAndWriteProtection) {
    Rig rig(Kind::k1440);
    std::string name = rig.add(Kind::k1440, true);
    rig.eject();
    {
        std::string err;
        auto d = floppy::Disk::open(rig.box->fd(), name, err);
        ASSERT_TRUE(d) << err;
        ASSERT_TRUE(d->mark_bad(40, floppy::Bad::crc, err)) << err;      // cyl 1 head 0 sector 5
        ASSERT_TRUE(d->mark_bad(60, floppy::Bad::missing, err)) << err;  // cyl 1 head 1 sector 7
    }
    rig.insert(name);
    rig.settle();
    std::vector<uint8_t> b;
    struct Case { uint8_t fn; unsigned head, sec, n; uint8_t status, al; };
    // Reading or writing 9 sectors from sector 1 stops at sector 5 with a CRC error after 4
    // sectors, which gives AL=4. Reading sectors 6-14 avoids it. On head 1, the missing sector 7
    // gives sector not found after 6 sectors.
    const Case table[] = {
        {0x02, 0, 1, 9, bios::ST_CRC, 4},
        {0x03, 0, 1, 9, bios::ST_CRC, 4},
        {0x04, 0, 5, 1, bios::ST_CRC, 0},
        {0x02, 0, 6, 9, 0, 9},
        {0x02, 1, 1, 9, bios::ST_SECTOR_NOT_FOUND, 6},
        {0x03, 1, 7, 1, bios::ST_SECTOR_NOT_FOUND, 0},
    };
    for (const auto& c : table) {
        // The buffer is refilled with 11h each row, so no row sees data left over from the one
        // before.
        b.assign(size_t{c.n} * 512, 0x11);
        auto r = rig.call(c.fn, static_cast<uint8_t>(c.n), 1, c.head, c.sec, b.data(), b.size());
        EXPECT_EQ(r.ah(), c.status) << int(c.fn) << " " << c.head << "/" << c.sec;
        EXPECT_EQ(r.al(), c.al) << int(c.fn) << " " << c.head << "/" << c.sec;
    }
    // Formatting does not heal a bad spot.
    auto t = table_for(Kind::k1440);
    bios::set_vector_1e(&t);
    // Re-formatting cylinder 1 head 0 succeeds, yet sector 5 still reads with a CRC error.
    EXPECT_EQ(rig.format(1, 0, 18), 0);
    EXPECT_EQ(rig.read(1, 0, 5, 1, b), bios::ST_CRC);

    // Protection: by the image's mode bits, or by the sidecar.
    rig.eject();
    // On the first pass, protection comes from the image's mode bits (0444). Writes and formats
    // fail, and reads still work.
    ASSERT_EQ(::chmod(rig.path(name).c_str(), 0444), 0);
    for (int way = 0; way < 2; ++way) {
        rig.insert(name);
        rig.settle();
        b = pattern(512, 9);
        EXPECT_EQ(rig.write(0, 0, 1, b), bios::ST_WRITE_PROTECTED) << way;
        EXPECT_EQ(rig.format(2, 0, 18), bios::ST_WRITE_PROTECTED) << way;
        EXPECT_EQ(rig.read(0, 0, 1, 1, b), 0) << way;
        rig.eject();
        // The write bit is restored after each pass. On the second pass, break skips the sidecar
        // setup that the first pass performs.
        ASSERT_EQ(::chmod(rig.path(name).c_str(), 0644), 0);
        if (way == 1) break;
        std::string err;
        auto d = floppy::Disk::open(rig.box->fd(), name, err);
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->write_protected());
        // set_protect records protection in the sidecar file name + ".kesdisk". That file must
        // then contain the text "protect yes".
        ASSERT_TRUE(d->set_protect(true, err));
        d.reset();
        std::ifstream side(rig.path(name + ".kesdisk"));
        std::string text((std::istreambuf_iterator<char>(side)), {});
        EXPECT_NE(text.find("protect yes"), std::string::npos);
        ASSERT_EQ(::chmod(rig.path(name).c_str(), 0644), 0);  // the sidecar alone must do
    }
    bios::set_vector_1e(nullptr);
}

// Track (3,1) is formatted, and then a format of (4,0) is attempted whose address fields carry a
// repeated sector ID.
TEST(FloppyBios, FormatTakesTheCountFromTheTableAndChecksTheAddressFields) {
    Rig rig(Kind::k1440);
    std::string name = rig.add(Kind::k1440, false);
    rig.settle();
    auto t = table_for(Kind::k1440);
    bios::set_vector_1e(&t);
    EXPECT_EQ(rig.format(3, 1, 18), 0);
    // Address fields are four bytes per sector. This sets byte 2 of entry 2 to 1.
    rig.fields[2 * 4 + 2] = 1;  // a sector ID twice
    EXPECT_EQ(rig.call(0x05, 18, 4, 0, 1, rig.fields.data(), rig.fields.size()).ah(), bios::ST_BAD_COMMAND);
    std::vector<uint8_t> b;
    EXPECT_EQ(rig.read(3, 1, 18, 1, b), 0);
    // The disk was added unformatted, so cylinder 3 head 0 still has no address marks.
    EXPECT_EQ(rig.read(3, 0, 1, 1, b), bios::ST_NO_ADDRESS_MARK);
    // The sidecar records the formatted track; a new disk object sees it.
    rig.eject();
    std::string err;
    auto d = floppy::Disk::open(rig.box->fd(), name, err);
    ASSERT_TRUE(d) << err;
    // track_sectors takes the track index cyl*2 + head. Track 7 is (3,1) with 18 sectors, and
    // track 6 is (3,0) with none.
    EXPECT_EQ(d->track_sectors(7), 18);
    EXPECT_EQ(d->track_sectors(6), 0);
    bios::set_vector_1e(nullptr);
}

TEST(FloppyBios, BackgroundOperations) {
    Rig rig(Kind::k1440);
    rig.add(Kind::k1440, false);
    rig.settle();
    auto t = table_for(Kind::k1440);
    bios::set_vector_1e(&t);
    // A synchronous call waits for a pending format: the track reads.
    EXPECT_EQ(rig.format(0, 0, 18, true), 0);  // returns at once
    std::vector<uint8_t> b;
    EXPECT_EQ(rig.read(0, 0, 1, 18, b), 0);
    EXPECT_EQ(bios::op_busy(), 0);

    // A background write: busy is seen, finish_pending completes it and
    // op_status holds AX of the operation.
    int seen_busy = 0;
    auto data = pattern(18 * 512, 5);
    // Busy may not be visible on every try, so five background writes (A3h) are counted and at
    // least one must have shown busy. Status 0012h means AH 0 and AL 18 sectors.
    for (int i = 0; i < 5; ++i) {
        rig.call(0xA3, 18, 0, 0, 1, data.data(), data.size());
        seen_busy += bios::op_busy();
        bios::finish_pending();
        EXPECT_EQ(bios::op_busy(), 0);
        EXPECT_EQ(bios::op_status(), 0x0012);
    }
    EXPECT_GT(seen_busy, 0);
    // Its result shows in op_status even when it fails.
    rig.call(0xA2, 1, 0, 1, 1, b.data(), b.size());
    bios::finish_pending();
    EXPECT_EQ(bios::op_status() >> 8, bios::ST_NO_ADDRESS_MARK);

    // A buffer changed while its background write runs is noticed.
    rig.drive->set_fast_delay(40000, 0);
    auto before = bios::drive_stats(static_cast<uint8_t>(rig.bd)).buffer_changes;
    rig.call(0xA3, 18, 0, 0, 1, data.data(), data.size());
    data[100] ^= 0xFF;
    bios::finish_pending();
    EXPECT_EQ(bios::drive_stats(static_cast<uint8_t>(rig.bd)).buffer_changes, before + 1);
    rig.call(0xA3, 18, 0, 0, 1, data.data(), data.size());
    bios::finish_pending();
    EXPECT_EQ(bios::drive_stats(static_cast<uint8_t>(rig.bd)).buffer_changes, before + 1);

    // A pending write is completed when the machine goes away (exit).
    auto last = pattern(512, 77);
    // This is one sector at cylinder 0 head 0 sector 2, which is image offset 512. It is still
    // pending when detach_all runs, and the bytes must reach the file.
    rig.call(0xA3, 1, 0, 0, 2, last.data(), last.size());
    EXPECT_EQ(bios::op_busy(), 1);
    floppy::detach_all();
    std::ifstream img(rig.path("DISK01.IMG"), std::ios::binary);
    img.seekg(512);
    std::vector<uint8_t> raw(512);
    img.read(reinterpret_cast<char*>(raw.data()), 512);
    EXPECT_EQ(raw, last);
}

TEST(FloppyBios, ABiosWithoutWaitAnnouncementsCompletesInsideTheCall) {
    Rig rig(Kind::k1440);
    rig.add(Kind::k1440, true);
    rig.settle();
    // With set_overlap(false), the A3h write finishes before the call returns. So op_busy is
    // already 0 and op_status already holds 0012h.
    rig.drive->set_overlap(false);
    rig.drive->set_fast_delay(20000, 0);
    auto data = pattern(18 * 512, 3);
    auto r = rig.call(0xA3, 18, 2, 0, 1, data.data(), data.size());
    EXPECT_EQ(r.ah(), 0);
    EXPECT_EQ(bios::op_busy(), 0);
    EXPECT_EQ(bios::op_status(), 0x0012);
    std::vector<uint8_t> back;
    EXPECT_EQ(rig.read(2, 0, 1, 18, back), 0);
    EXPECT_EQ(back, data);
    // Sector 19 does not exist on an 18-sector track, so sector not found appears immediately in
    // op_status.
    rig.call(0xA2, 1, 2, 1, 19, back.data(), back.size());
    EXPECT_EQ(bios::op_busy(), 0);
    EXPECT_EQ(bios::op_status() >> 8, bios::ST_SECTOR_NOT_FOUND);
}

TEST(FloppyBios, TimingModelAccountsRevolutionsAndMotor) {
    Rig rig(Kind::k1440);
    rig.add(Kind::k1440, true);
    rig.settle();  // motor running, head on cylinder 0
    const uint8_t bd = static_cast<uint8_t>(rig.bd);
    // At 300 rpm one revolution is 60 s / 300 = 0.2 s, which is 200,000,000 ns.
    constexpr int64_t rev = 200'000'000;  // 300 rpm
    auto data = pattern(18 * 512, 1);
    auto s0 = bios::drive_stats(bd);
    EXPECT_EQ(rig.write(0, 1, 1, data), 0);
    std::vector<uint8_t> back;
    EXPECT_EQ(rig.read(0, 1, 1, 18, back), 0);
    auto s1 = bios::drive_stats(bd);
    int64_t took = s1.busy_ns - s0.busy_ns;
    // A full track written and read back: two revolutions and the waits for
    // sector 1 to come round, never three full ones more.
    EXPECT_GE(took, 2 * rev - rev / 10);
    EXPECT_LE(took, 3 * rev + rev / 10);
    EXPECT_EQ(s1.operations, s0.operations + 2);
    // A format waits for the index hole and takes one revolution.
    auto t = table_for(Kind::k1440);
    bios::set_vector_1e(&t);
    EXPECT_EQ(rig.format(0, 1, 18), 0);
    auto s2 = bios::drive_stats(bd);
    EXPECT_GE(s2.busy_ns - s1.busy_ns, rev);
    EXPECT_LE(s2.busy_ns - s1.busy_ns, 2 * rev + rev / 10);
    // Seeking across the disk costs steps and the head settle.
    std::vector<uint8_t> b;
    EXPECT_EQ(rig.read(79, 0, 1, 1, b), 0);
    auto s3 = bios::drive_stats(bd);
    // The move from cylinder 0 to 79 costs at least 79 steps of 3 ms plus a 15 ms settle, which is
    // 252 ms.
    EXPECT_GE(s3.busy_ns - s2.busy_ns, 79 * 3'000'000 + 15'000'000);
    // The motor counter: reloaded after an operation, kept by a program,
    // run out over a wait; a stopped motor must start again (1 s).
    EXPECT_GT(bios::motor_counter(), 30);
    // The counter may tick down between calls, so reads after setting 32 are accepted anywhere
    // from 30 to 32.
    bios::set_motor_counter(32);
    EXPECT_LE(bios::motor_counter(), 32);
    EXPECT_GE(bios::motor_counter(), 30);
    // Idling 3 s runs the counter to 0. The next read must then pay at least 1 s of spin-up, and
    // the drive's clock moves past the 3 s wait.
    bios::idle(std::chrono::seconds(3));
    EXPECT_EQ(bios::motor_counter(), 0);
    EXPECT_EQ(rig.read(79, 0, 1, 1, b), 0);
    auto s4 = bios::drive_stats(bd);
    EXPECT_GE(s4.busy_ns - s3.busy_ns, 1'000'000'000);
    EXPECT_GT(s4.now_ns, s3.now_ns + 3'000'000'000);  // the clock jumped over the wait
    bios::set_vector_1e(nullptr);
}

TEST(FloppyBios, IdleMovesTheDosClockInsteadOfSleeping) {
    Rig rig(Kind::k1440);
    auto wall0 = std::chrono::steady_clock::now();
    dos::Time a = dos::get_time();
    bios::idle(std::chrono::seconds(4));
    dos::Time b = dos::get_time();
    auto wall = std::chrono::steady_clock::now() - wall0;
    int secs = (b.hour * 3600 + b.minute * 60 + b.second) - (a.hour * 3600 + a.minute * 60 + a.second);
    // The DOS time wraps at midnight, so a negative difference gets a day (86400 s) added.
    if (secs < 0) secs += 86400;
    EXPECT_GE(secs, 3);
    // The DOS clock must advance at least 3 s while under 2 s of real time passes.
    EXPECT_LT(wall, std::chrono::seconds(2));
}

TEST(FloppyBios, TimingOptions) {
    struct Case { const char* text; bool ok; floppy::TimingMode mode; unsigned factor; };
    const Case table[] = {
        {"fast", true, floppy::TimingMode::fast, 1},   {"real", true, floppy::TimingMode::real, 1},
        {"real/20", true, floppy::TimingMode::scaled, 20}, {"real/1", true, floppy::TimingMode::real, 1},
        {"real/0", false, {}, 0},  {"real/", false, {}, 0}, {"real/x", false, {}, 0}, {"slow", false, {}, 0},
    };
    // "real/N" with N above 1 gives scaled mode with factor N, while "real/1" is plain real mode.
    // A zero, empty or non-numeric factor, or an unknown word, makes parse_timing fail, and t is
    // then left unchecked.
    for (const auto& c : table) {
        floppy::Timing t;
        EXPECT_EQ(floppy::parse_timing(c.text, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t.mode, c.mode) << c.text;
            EXPECT_EQ(t.factor, c.factor) << c.text;
        }
    }
}

} // namespace
