// Disk images, sidecars and the box: what is read from outside must be
// checked, and what is written must read back.
#include "platform/src/floppy_media.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using floppy::Kind;
using floppy::Sidecar;
namespace fs = std::filesystem;

TEST(FloppyMedia, SidecarTextIsCheckedLineByLine) {
    struct Case { const char* text; const char* says; };
    // Each text must fail with an error containing the given phrase. 160 lies past the last track
    // of a 1.44M disk (80 cylinders times 2 heads), 18 sectors exceed a 720K track, 5-2 runs
    // backwards and 0 sectors is refused. 99999 lies past any disk's last sector.
    const Case bad[] = {
        {"protect no\n", "no kind line"},
        {"kind 2.88M\n", "unknown kind"},
        {"kind 1.44M\nprotect perhaps\n", "protect yes or no"},
        {"kind 1.44M\nformat all\n", "unknown line"},
        {"kind 1.44M\ntracks 0-160 18\n", "do not fit"},
        {"kind 720K\ntracks 0-1 18\n", "do not fit"},
        {"kind 1.44M\ntracks 5-2 18\n", "do not fit"},
        {"kind 1.44M\ntracks 0-1 0\n", "do not fit"},
        {"kind 1.44M\nbad 12 scratched\n", "crc or missing"},
        {"kind 1.44M\nbad 99999 crc\n", "beyond"},
    };
    for (const auto& c : bad) {
        Sidecar s;
        std::string err;
        // parse() reports failure through its return value and puts the reason in err. The reason
        // is matched by substring, so the wording around the phrase may change.
        EXPECT_FALSE(Sidecar::parse(c.text, s, err)) << c.text;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.text << ": " << err;
    }
    // What text() writes, parse() reads back the same.
    Sidecar s;
    s.kind = Kind::k720;
    s.protect = true;
    // A 720K disk has 160 tracks of 9 sectors, and an entry of 0 marks an unformatted track. So
    // only tracks 0-9 are formatted here, and track 50 is one sector short.
    s.track_sectors.assign(160, 0);
    for (int t = 0; t < 10; ++t) s.track_sectors[static_cast<size_t>(t)] = 9;
    s.track_sectors[50] = 8;
    // Sector 900 lies within the 1440 sectors of a 720K disk, so both bad entries must survive the
    // round trip.
    s.bad[17] = floppy::Bad::missing;
    s.bad[900] = floppy::Bad::crc;
    Sidecar back;
    std::string err;
    ASSERT_TRUE(Sidecar::parse(s.text(), back, err)) << err << "\n" << s.text();
    EXPECT_EQ(back.kind, s.kind);
    EXPECT_EQ(back.protect, true);
    EXPECT_EQ(back.track_sectors, s.track_sectors);
    EXPECT_EQ(back.bad, s.bad);
    // The zero and 8-sector tracks keep the disk from counting as fully formatted after reading
    // back.
    EXPECT_FALSE(back.fully_formatted());
    // Bad sectors beyond a smaller disk are dropped; comments are fine.
    ASSERT_TRUE(Sidecar::parse("# note\nkind 360K # small\nbad 719 crc\nbad 2000 crc\n", back, err)) << err;
    // A 360K disk has sectors 0-719, so 719 is kept and 2000 is dropped without an error, leaving
    // one entry.
    EXPECT_EQ(back.bad.size(), 1u);
}

TEST(FloppyMedia, ImagesThatAreNoDisks) {
    ksxtest::TempDir t;
    std::string err;
    auto box = floppy::Box::open(t.path().string(), err);
    ASSERT_TRUE(box) << err;
    // 1000 bytes matches no standard floppy size.
    ksxtest::TempMachine::write_file(t.path() / "ODD.IMG", std::string(1000, 'x'));
    // 737280 bytes is a 720K image, so a sidecar claiming 1.44M contradicts the file size.
    ksxtest::TempMachine::write_file(t.path() / "SIDE.IMG", std::string(737280, '\0'));
    ksxtest::TempMachine::write_file(t.path() / "SIDE.IMG.kesdisk", "kind 1.44M\n");
    ksxtest::TempMachine::write_file(t.path() / "BROKEN.IMG", std::string(737280, '\0'));
    // The size is right, but the sidecar holds a line parse() does not know, so that parse error
    // is what open() reports.
    ksxtest::TempMachine::write_file(t.path() / "BROKEN.IMG.kesdisk", "kind 720K\nwhat\n");
    // A directory with an image name must be refused by open() and left out of the listing.
    fs::create_directory(t.path() / "DIR.IMG");
    ksxtest::TempMachine::write_file(t.path() / "PLAIN.img", std::string(368640, '\0'));
    struct Case { const char* name; const char* says; };
    const Case table[] = {
        {"ODD.IMG", "no floppy size"},
        {"SIDE.IMG", "a 1.44M disk has"},
        {"BROKEN.IMG", "unknown line"},
        {"DIR.IMG", "regular file"},
        {"NONE.IMG", "No such file"},
    };
    for (const auto& c : table) {
        // Disk::open resolves names against the box's directory descriptor. NONE.IMG was never
        // created, so its error carries the system's no-such-file text.
        auto d = floppy::Disk::open(box->fd(), c.name, err);
        EXPECT_FALSE(d) << c.name;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    }
    // A plain image of a standard size is a formatted disk of that kind.
    auto plain = floppy::Disk::open(box->fd(), "PLAIN.img", err);
    ASSERT_TRUE(plain) << err;
    // 368640 bytes without a sidecar is taken as 360K with every track formatted.
    EXPECT_EQ(plain->kind(), Kind::k360);
    EXPECT_TRUE(plain->sidecar().fully_formatted());
    // Listing: directories are no disks; names in order.
    EXPECT_EQ(box->disks(), (std::vector<std::string>{"BROKEN.IMG", "ODD.IMG", "PLAIN.img", "SIDE.IMG"}));
    auto s = box->summary("ODD.IMG");
    EXPECT_FALSE(s.ok);
    EXPECT_FALSE(s.error.empty());
    // The state file: a name that is no image name is ignored; a missing
    // state file means the first disk.
    EXPECT_EQ(box->in_drive(), "BROKEN.IMG");
    // A name that reaches outside the box is refused.
    EXPECT_FALSE(box->set_in_drive("../x.IMG", err));
    // A state file naming a path outside the box is ignored, and in_drive() then gives the empty
    // string rather than the first disk.
    ksxtest::TempMachine::write_file(t.path() / ".kesdisk-drive", "../../etc/passwd\n");
    EXPECT_EQ(box->in_drive(), "");
    // A listed image name is accepted and then reported by in_drive().
    ASSERT_TRUE(box->set_in_drive("PLAIN.img", err)) << err;
    EXPECT_EQ(box->in_drive(), "PLAIN.img");
}

TEST(FloppyMedia, NewDisksAreNumberedAndFormattedAsAsked) {
    ksxtest::TempDir t;
    std::string err;
    auto box = floppy::Box::open(t.path().string(), err);
    ASSERT_TRUE(box);
    struct Case { Kind kind; bool formatted; uint8_t media; };
    const Case table[] = {{Kind::k360, true, 0xFD}, {Kind::k1200, true, 0xF9}, {Kind::k720, false, 0},
                          {Kind::k1440, true, 0xF0}};
    int n = 0;
    for (const auto& c : table) {
        // add_disk takes the next free DISKnn.IMG number, so the four kinds get DISK01 to DISK04
        // in table order, and the unformatted one counts too.
        std::string name = box->add_disk(c.kind, c.formatted, err);
        ASSERT_EQ(name, "DISK0" + std::to_string(++n) + ".IMG") << err;
        auto d = floppy::Disk::open(box->fd(), name, err);
        ASSERT_TRUE(d) << err;
        EXPECT_EQ(d->kind(), c.kind);
        // The image file has the full size of its kind whether or not it is formatted.
        EXPECT_EQ(fs::file_size(t.path() / name), floppy::geometry(c.kind).bytes);
        EXPECT_EQ(d->sidecar().fully_formatted(), c.formatted);
        // A formatted disk reports a full track 0, and an unformatted one reports 0 sectors there.
        EXPECT_EQ(d->track_sectors(0), c.formatted ? floppy::geometry(c.kind).sectors : 0);
        if (c.formatted) {
            std::vector<uint8_t> boot(512), fat(512);
            ASSERT_TRUE(d->read_sectors(0, 1, boot.data()));
            ASSERT_TRUE(d->read_sectors(1, 1, fat.data()));
            // Offset 21 of the boot sector is the FAT media descriptor, and the first FAT byte
            // repeats it: 0xFD for 360K, 0xF9 for 1.2M, 0xF0 for 1.44M.
            EXPECT_EQ(boot[21], c.media);
            EXPECT_EQ(fat[0], c.media);
            // 0x55 at offset 510 opens the boot signature, and offset 24 holds sectors per track.
            EXPECT_EQ(boot[510], 0x55);
            EXPECT_EQ(boot[24], floppy::geometry(c.kind).sectors);
        }
    }
    // A gap in the numbers is filled first.
    fs::remove(t.path() / "DISK02.IMG");
    // With DISK02 removed, the lowest free number is reused instead of DISK05.
    EXPECT_EQ(box->add_disk(Kind::k1440, true, err), "DISK02.IMG");
}

} // namespace
