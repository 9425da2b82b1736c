// FAT12 on floppy images through the BIOS service, checked both ways with
// mtools and fsck.fat.
#include "floppy_rig.h"

#include "platform/src/fat12_volume.h"
#include "tests/support/machine.h"
#include "tests/support/shell.h"

#include <cstdio>
#include <fstream>
#include <map>

using namespace floppytest;
using floppy::Fat12;
using floppy::Kind;

namespace {

// Runs a shell command and collects its output; rc stays -1 until run_shell returns.
struct Cmd { int rc; std::string out; };
Cmd run(const std::string& cmd) {
    Cmd c{-1, {}};
    c.rc = ksxtest::run_shell(cmd, &c.out);
    return c;
}

// Wraps the string in single quotes so image paths pass to the shell as one word.
std::string q(const std::string& s) { return "'" + s + "'"; }

class Fat12Test : public ::testing::Test {
protected:
    // Skips the whole test when any of the tools is missing. MTOOLS_SKIP_CHECK tells mtools to
    // skip its sanity checks on the disk.
    void SetUp() override {
        if (!have_tool("mcopy") || !have_tool("fsck.fat") || !have_tool("mkfs.fat"))
            GTEST_SKIP() << "mtools or dosfstools missing (scripts/deps.sh installs them)";
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
    }
    static std::string put(Fat12& v, const Fat12::Path& dir, const std::string& name, const std::string& data) {
        int fid = -1;
        EXPECT_EQ(v.create(dir, name, 0, false, fid), dos::ok) << name;
        size_t w = 0;
        EXPECT_EQ(v.write(fid, data.data(), data.size(), w), dos::ok) << name;
        EXPECT_EQ(w, data.size()) << name;
        EXPECT_EQ(v.close(fid), dos::ok) << name;
        return data;
    }
    // Reads at most 1 MiB. When open fails it returns an empty string, and *err, if given, holds
    // the error from open or from read.
    static std::string get(Fat12& v, const Fat12::Path& dir, const std::string& name, dos::Err* err = nullptr) {
        int fid = -1;
        dos::Err e = v.open(dir, name, dos::OPEN_READ, fid);
        if (err) *err = e;
        if (e != dos::ok) return {};
        std::string out(1 << 20, '\0');
        size_t got = 0;
        e = v.read(fid, out.data(), out.size(), got);
        if (err) *err = e;
        out.resize(got);
        v.close(fid);
        return out;
    }
    // 0x16 is the hidden (0x02), system (0x04) and directory (0x10) attributes, so the list
    // includes those entries as well.
    static std::vector<std::string> names(Fat12& v, const Fat12::Path& dir, uint8_t attr = 0x16) {
        std::vector<Fat12::Found> f;
        v.find(dir, "*.*", attr, f);
        std::vector<std::string> out;
        for (auto& x : f) out.push_back(x.name);
        return out;
    }
};

// Writes a tree through Fat12 and mirrors every change in expect. fsck.fat then checks the image,
// and each expected file is read back with mcopy.
TEST_F(Fat12Test, WhatWeWritePassesFsckAndReadsBackWithMtools) {
    Rig rig(Kind::k1440);
    rig.add(Kind::k1440, true);
    std::string img = rig.path("DISK01.IMG");
    EXPECT_EQ(run("fsck.fat -n " + q(img)).rc, 0) << "a fresh disk";
    Fat12 v(rig.bd);
    std::map<std::string, std::string> expect;  // mtools path -> content
    ASSERT_EQ(v.make_dir({}, "SUB"), dos::ok);
    ASSERT_EQ(v.make_dir({"SUB"}, "DEEP"), dos::ok);
    // Sizes straddle the 512-byte cluster of a 1.44M disk (511, 512, 513); 100000 and 300000 take
    // long cluster chains.
    const size_t sizes[] = {0, 1, 511, 512, 513, 4097, 100000, 300000};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::string n = "F" + std::to_string(i) + ".BIN";
        expect["::" + n] = put(v, {}, n, ksxtest::random_bytes(sizes[i], static_cast<unsigned>(i)));
    }
    // A subdirectory that grows beyond one cluster.
    for (int i = 0; i < 40; ++i) {
        std::string n = "S" + std::to_string(i) + ".TXT";
        expect["::SUB/" + n] = put(v, {"SUB"}, n, "file " + std::to_string(i) + "\r\n");
    }
    expect["::SUB/DEEP/LAST.DAT"] = put(v, {"SUB", "DEEP"}, "LAST.DAT", ksxtest::random_bytes(20000, 99));
    // Delete, rename in place, move between directories, overwrite.
    EXPECT_EQ(v.remove({}, "F6.BIN"), dos::ok);
    expect.erase("::F6.BIN");
    EXPECT_EQ(v.rename({}, "F1.BIN", {}, "ONE.BIN"), dos::ok);
    expect["::ONE.BIN"] = expect["::F1.BIN"];
    expect.erase("::F1.BIN");
    EXPECT_EQ(v.rename({"SUB"}, "S3.TXT", {"SUB", "DEEP"}, "MOVED.TXT"), dos::ok);
    expect["::SUB/DEEP/MOVED.TXT"] = expect["::SUB/S3.TXT"];
    expect.erase("::SUB/S3.TXT");
    for (int i = 10; i < 20; ++i) {
        EXPECT_EQ(v.remove({"SUB"}, "S" + std::to_string(i) + ".TXT"), dos::ok);
        expect.erase("::SUB/S" + std::to_string(i) + ".TXT");
    }
    // F7.BIN was 300000 bytes; writing it again with put makes it 11 bytes long.
    expect["::F7.BIN"] = put(v, {}, "F7.BIN", "shorter now");
    // Seek beyond the end and write: the gap reads as zeros.
    int fid = -1;
    ASSERT_EQ(v.open({}, "F2.BIN", dos::OPEN_READWRITE, fid), dos::ok);
    uint32_t pos = 0;
    // F2.BIN holds 511 bytes. Writing END at offset 2000 leaves 2000 - 511 = 1489 zero bytes
    // before it, for a size of 2003.
    ASSERT_EQ(v.seek(fid, 2000, dos::Seek::set, pos), dos::ok);
    size_t w = 0;
    ASSERT_EQ(v.write(fid, "END", 3, w), dos::ok);
    // This stamp is what mdir must show as 1999-12-31 below.
    ASSERT_EQ(v.set_file_time(fid, dos::pack_date(1999, 12, 31), dos::pack_time(23, 58, 0)), dos::ok);
    ASSERT_EQ(v.close(fid), dos::ok);
    expect["::F2.BIN"] = expect["::F2.BIN"] + std::string(2000 - 511, '\0') + "END";
    // A read-only file cannot be removed. Hidden, it still shows in mdir -a below.
    ASSERT_EQ(v.set_attr({}, "F3.BIN", dos::ATTR_HIDDEN | dos::ATTR_READONLY), dos::ok);
    EXPECT_EQ(v.remove({}, "F3.BIN"), dos::access_denied);
    // Writes everything out before the outside tools open the image.
    v.reset();

    Cmd f = run("fsck.fat -n " + q(img));
    EXPECT_EQ(f.rc, 0) << f.out;
    ksxtest::TempDir out;
    for (auto& [p, content] : expect) {
        // All files are copied to the same host file x, one after another; -o lets each copy
        // overwrite it.
        std::string host = (out.path() / "x").string();
        Cmd c = run("mcopy -n -o -i " + q(img) + " " + q(p) + " " + q(host));
        ASSERT_EQ(c.rc, 0) << p << c.out;
        std::ifstream in(host, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got.size(), content.size()) << p;
        EXPECT_TRUE(got == content) << p;
    }
    Cmd dir = run("mdir -a -i " + q(img) + " ::");
    EXPECT_NE(dir.out.find("F3       BIN"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("1999-12-31"), std::string::npos) << dir.out;
    EXPECT_EQ(dir.out.find("F6       BIN"), std::string::npos) << dir.out;
}

// mkfs.fat formats the image and mcopy fills it, with long names that give VFAT entries. Fat12
// must read it, show only short names and keep the other long name whole when one file is deleted.
TEST_F(Fat12Test, ReadsWhatMkfsAndMtoolsWroteAndSkipsLongNames) {
    Rig rig(Kind::k1440);
    std::string img = rig.path("DISK01.IMG");
    ASSERT_EQ(run("mkfs.fat -C " + q(img) + " 1440").rc, 0);
    ksxtest::TempDir src;
    std::map<std::string, std::string> files = {
        {"ZETA.TXT", "zeta"},
        {"Long File Name.txt", ksxtest::random_bytes(7000, 1)},
        {"ALPHA.DAT", ksxtest::random_bytes(3000, 2)},
        {"another long one.text", "kept"},
    };
    // A fixed order, so the directory's physical order is known.
    for (const char* n : {"ZETA.TXT", "Long File Name.txt", "ALPHA.DAT", "another long one.text"}) {
        ksxtest::TempMachine::write_file(src.path() / n, files[n]);
        ASSERT_EQ(run("mcopy -i " + q(img) + " " + q((src.path() / n).string()) + " ::").rc, 0);
    }
    ASSERT_EQ(run("mmd -i " + q(img) + " ::DIR").rc, 0);
    ASSERT_EQ(run("mcopy -i " + q(img) + " " + q((src.path() / "ALPHA.DAT").string()) + " ::DIR/INNER.DAT").rc, 0);
    rig.insert("DISK01.IMG");
    Fat12 v(rig.bd);
    // Physical order, as the entries lie in the directory; long names hidden.
    auto n = names(v, {});
    ASSERT_EQ(n.size(), 5u);
    EXPECT_EQ(n[0], "ZETA.TXT");
    // mtools makes the short alias; only its prefix is checked, not the numeric tail. n[3], the
    // other long name's alias, is not checked.
    EXPECT_EQ(n[1].substr(0, 7), "LONGFI~");
    EXPECT_EQ(n[2], "ALPHA.DAT");
    EXPECT_EQ(n[4], "DIR");
    EXPECT_EQ(get(v, {}, n[1]), files["Long File Name.txt"]);
    EXPECT_EQ(get(v, {"DIR"}, "INNER.DAT"), files["ALPHA.DAT"]);
    auto sub = names(v, {"DIR"});
    EXPECT_EQ(sub, (std::vector<std::string>{".", "..", "INNER.DAT"}));
    dos::DriveData dd;
    ASSERT_EQ(v.drive_data(dd), dos::ok);
    EXPECT_EQ(dd.media_descriptor, 0xF0);
    EXPECT_EQ(dd.total_clusters, 2847);
    // Deleting a long-named file takes its long name along; the other
    // long name stays whole.
    EXPECT_EQ(v.remove({}, n[1]), dos::ok);
    put(v, {}, "NEW.TXT", "new");
    v.reset();
    Cmd f = run("fsck.fat -n " + q(img));
    EXPECT_EQ(f.rc, 0) << f.out;
    Cmd dir = run("mdir -i " + q(img) + " ::");
    EXPECT_EQ(dir.out.find("Long File Name"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("another long one.text"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("NEW"), std::string::npos) << dir.out;
}

// The same faults as the DOS-level test, here on Fat12 directly; the error comes back as the
// call's result.
TEST_F(Fat12Test, ErrorsAsDosReportsThem) {
    struct Case { const char* what; int setup; dos::Err err; };
    // setup: 0 empty drive, 1 unformatted disk, 2 protected disk (create),
    // 3 bad sector in a file (crc), 4 the same with a missing sector ID
    const Case table[] = {
        {"empty drive", 0, dos::not_ready},
        {"unformatted disk", 1, dos::general_failure},
        {"write-protected disk", 2, dos::write_protected},
        {"CRC error in a file", 3, dos::crc_error},
        {"sector not found in a file", 4, dos::sector_not_found},
    };
    for (const auto& c : table) {
        Rig rig(Kind::k1440);
        // Setup 0 adds no disk at all, so the drive is empty.
        if (c.setup == 1) rig.add(Kind::k1440, false);
        if (c.setup >= 2) {
            // DATA.BIN is written while the disk is sound, and the disk is ejected before the
            // image is changed from outside.
            std::string name = rig.add(Kind::k1440, true);
            Fat12 w(rig.bd);
            put(w, {}, "DATA.BIN", ksxtest::random_bytes(5000, 3));
            w.reset();
            rig.eject();
            std::string err;
            auto d = floppy::Disk::open(rig.box->fd(), name, err);
            ASSERT_TRUE(d) << err;
            // 5000 bytes fill ten sectors starting at 33, so sector 33 + 4 = 37 lies inside the
            // file.
            bool ok = c.setup == 2   ? d->set_protect(true, err)
                      : c.setup == 3 ? d->mark_bad(33 + 4, floppy::Bad::crc, err)
                                     : d->mark_bad(33 + 4, floppy::Bad::missing, err);
            ASSERT_TRUE(ok) << err;
            d.reset();
            rig.insert(name);
        }
        Fat12 v(rig.bd);
        dos::Err e = dos::ok;
        // With no disk or an unformatted one, even a directory search fails.
        if (c.setup <= 1) {
            std::vector<Fat12::Found> f;
            e = v.find({}, "*.*", 0, f);
        } else if (c.setup == 2) {
            int fid;
            e = v.create({}, "NEW.TXT", 0, false, fid);
            // Protection blocks only writes; the file can still be read.
            EXPECT_EQ(get(v, {}, "DATA.BIN").size(), 5000u) << "reading still works";
        } else {
            get(v, {}, "DATA.BIN", &e);
        }
        EXPECT_EQ(e, c.err) << c.what;
    }
}

// The same Fat12 sees two disks in turn. After each change it must list only that disk's root,
// which means it read that disk's FAT and root again. Three mounts: disk one, disk two, then disk
// one again.
TEST_F(Fat12Test, DiskChangeRereadsTheFat) {
    for (Kind drive : {Kind::k1440, Kind::k360}) {
        Rig rig(drive);
        std::string one = rig.add(drive, true);
        Fat12 v(rig.bd);
        put(v, {}, "FIRST.TXT", "one");
        std::string err;
        std::string two = rig.box->add_disk(drive, true, err);
        rig.insert(two);
        put(v, {}, "SECOND.TXT", "two");
        EXPECT_EQ(names(v, {}), std::vector<std::string>{"SECOND.TXT"}) << floppy::geometry(drive).name;
        rig.insert(one);
        EXPECT_EQ(names(v, {}), std::vector<std::string>{"FIRST.TXT"}) << floppy::geometry(drive).name;
        EXPECT_GE(v.mounts(), 3u);
        v.reset();
        EXPECT_EQ(run("fsck.fat -n " + q(rig.path(two))).rc, 0);
    }
}

// A 720K disk: 2 sectors per cluster of 1024 bytes, 713 clusters. 3000 bytes take ceil(3000 /
// 1024) = 3 of them, leaving 710.
TEST_F(Fat12Test, SharingNamesDirectoriesAndSpace) {
    Rig rig(Kind::k720);
    rig.add(Kind::k720, true);
    Fat12 v(rig.bd);
    dos::DiskFree df;
    ASSERT_EQ(v.disk_free(df), dos::ok);
    EXPECT_EQ(df.sectors_per_cluster, 2);
    EXPECT_EQ(df.total_clusters, 713);
    EXPECT_EQ(df.available_clusters, 713);
    put(v, {}, "A.TXT", std::string(3000, 'a'));  // 3 clusters of 1024
    ASSERT_EQ(v.disk_free(df), dos::ok);
    EXPECT_EQ(df.available_clusters, 710);

    int a = -1, b = -1;
    EXPECT_EQ(v.create({}, "A.TXT", 0, true, b), dos::file_exists);
    // SHARE_DENY_WRITE blocks later write opens but lets a deny-none read in. While either handle
    // is open, the file cannot be removed or renamed.
    ASSERT_EQ(v.open({}, "A.TXT", dos::OPEN_READ | dos::SHARE_DENY_WRITE, a), dos::ok);
    EXPECT_EQ(v.open({}, "A.TXT", dos::OPEN_WRITE, b), dos::sharing_violation);
    ASSERT_EQ(v.open({}, "A.TXT", dos::OPEN_READ | dos::SHARE_DENY_NONE, b), dos::ok);
    EXPECT_EQ(v.remove({}, "A.TXT"), dos::sharing_violation);
    EXPECT_EQ(v.rename({}, "A.TXT", {}, "B.TXT"), dos::sharing_violation);
    v.close(b);
    v.close(a);
    // SHARE_DENY_ALL blocks even a plain read open.
    ASSERT_EQ(v.open({}, "A.TXT", dos::OPEN_READ | dos::SHARE_DENY_ALL, a), dos::ok);
    EXPECT_EQ(v.open({}, "A.TXT", dos::OPEN_READ, b), dos::sharing_violation);
    v.close(a);
    ASSERT_EQ(v.set_attr({}, "A.TXT", dos::ATTR_READONLY), dos::ok);
    EXPECT_EQ(v.open({}, "A.TXT", dos::OPEN_READWRITE, a), dos::access_denied);
    int fid;
    EXPECT_EQ(v.create({}, "A.TXT", 0, false, fid), dos::access_denied);
    EXPECT_EQ(v.set_attr({}, "A.TXT", 0), dos::ok);

    EXPECT_EQ(v.make_dir({}, "D"), dos::ok);
    // A second D meets the existing directory and is denied; a missing parent gives
    // path_not_found.
    EXPECT_EQ(v.make_dir({}, "D"), dos::access_denied);
    EXPECT_EQ(v.make_dir({"NOPE"}, "E"), dos::path_not_found);
    put(v, {"D"}, "IN.TXT", "x");
    EXPECT_EQ(v.remove_dir({}, "D"), dos::access_denied);
    // D already holds IN.TXT, so a move onto that name is denied.
    EXPECT_EQ(v.rename({}, "A.TXT", {"D"}, "IN.TXT"), dos::access_denied);
    EXPECT_EQ(v.rename({}, "D", {"D"}, "X"), dos::access_denied);  // a directory stays in its parent
    EXPECT_EQ(v.remove({"D"}, "IN.TXT"), dos::ok);
    EXPECT_EQ(v.remove_dir({}, "D"), dos::ok);
    EXPECT_EQ(v.dir_exists({"D"}), dos::path_not_found);

    // Truncating (a zero-byte write) gives clusters back.
    ASSERT_EQ(v.open({}, "A.TXT", dos::OPEN_READWRITE, a), dos::ok);
    uint32_t pos;
    v.seek(a, 100, dos::Seek::set, pos);
    size_t w;
    EXPECT_EQ(v.write(a, "", 0, w), dos::ok);
    v.close(a);
    EXPECT_EQ(get(v, {}, "A.TXT"), std::string(100, 'a'));
    ASSERT_EQ(v.disk_free(df), dos::ok);
    EXPECT_EQ(df.available_clusters, 712);

    // The root holds 112 entries on this disk; then it is full.
    dos::Err last = dos::ok;
    int made = 0;
    for (int i = 0; i < 200 && last == dos::ok; ++i) {
        last = v.create({}, "R" + std::to_string(i), 0, false, fid);
        if (last == dos::ok) {
            v.close(fid);
            ++made;
        }
    }
    EXPECT_EQ(last, dos::access_denied);
    EXPECT_EQ(made, 111);
    // Disk full: a short write.
    ASSERT_EQ(v.remove({}, "R0"), dos::ok);
    ASSERT_EQ(v.create({}, "BIG", 0, false, fid), dos::ok);
    std::string big(800 * 1024, 'b');
    EXPECT_EQ(v.write(fid, big.data(), big.size(), w), dos::ok);
    EXPECT_EQ(w, 712u * 1024);
    v.close(fid);
    v.reset();
    Cmd f = run("fsck.fat -n " + q(rig.path("DISK01.IMG")));
    EXPECT_EQ(f.rc, 0) << f.out;
}

} // namespace

namespace {

// Walks a tree through every service that reads: nothing may crash, hang or
// read outside the image, whatever the disk holds.
void walk(Fat12& v, const Fat12::Path& dir, int depth, int& visited) {
    // Recursion stops when a search fails or the depth passes 6. visited caps the entries at 400,
    // and the read loop stops after 400 reads, so a looped cluster chain cannot make it run
    // forever.
    std::vector<Fat12::Found> f;
    if (v.find(dir, "*.*", 0x16, f) != dos::ok || depth > 6) return;
    for (const auto& e : f) {
        if (e.name == "." || e.name == ".." || ++visited > 400) continue;
        if (e.attr & dos::ATTR_DIRECTORY) {
            Fat12::Path sub = dir;
            sub.push_back(e.name);
            walk(v, sub, depth + 1, visited);
            continue;
        }
        int fid = -1;
        if (v.open(dir, e.name, dos::OPEN_READ, fid) != dos::ok) continue;
        std::vector<char> buf(4096);
        size_t got = 0;
        for (int i = 0; i < 400 && v.read(fid, buf.data(), buf.size(), got) == dos::ok && got > 0; ++i) {}
        v.close(fid);
    }
}

// For 30 seeds, a 720K disk with a directory and six files is damaged at random. Every read and a
// small write must then end in a result, and the image keeps its size.
TEST_F(Fat12Test, DamagedDisksGiveErrorsNeverACrash) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        Rig rig(Kind::k720);
        std::string name = rig.add(Kind::k720, true);
        {
            Fat12 v(rig.bd);
            ASSERT_EQ(v.make_dir({}, "D"), dos::ok);
            // Sizes 1500 to 9000 bytes alternate between the root (even i) and D (odd i).
            for (int i = 0; i < 6; ++i) put(v, i % 2 ? Fat12::Path{"D"} : Fat12::Path{}, "F" + std::to_string(i),
                                            ksxtest::random_bytes(1500 * static_cast<size_t>(i + 1), seed + i));
            v.reset();
        }
        rig.eject();
        // Damage the system area and the first data clusters at random.
        std::string img = ksxtest::TempMachine::read_file(rig.path(name));
        std::string noise = ksxtest::random_bytes(64, seed);
        // 32 byte pairs each pick an offset below 512 × 20 = 10240, within the first 20 sectors,
        // and write the pair's second byte there.
        for (size_t i = 0; i + 1 < noise.size(); i += 2) {
            size_t at = (static_cast<uint8_t>(noise[i]) * 97u + static_cast<uint8_t>(noise[i + 1]) * 13u + seed * 31u) %
                        (512 * 20);
            img[at] = static_cast<char>(noise[i + 1]);
        }
        // Bytes 4 and 5 of the FAT at sector 1 hold the 12-bit entries for clusters 2 and 3.
        // Setting both to 0xFF makes entry 3 equal 0xFFF and gives entry 2 a top nibble of 0xF.
        if (seed % 3 == 0) img[512 + 4] = img[512 + 5] = '\xFF';  // a chain into the reserved values
        // In the boot sector, bytes 11 and 12 (little-endian) make 512 bytes per sector. Byte 13
        // sets sectors per cluster to the seed, so 5, 10, …, 30, none a power of two.
        if (seed % 5 == 0) { img[11] = 0; img[12] = 2; img[13] = static_cast<char>(seed); }  // odd cluster size
        ksxtest::TempMachine::write_file(rig.path(name), img);
        rig.insert(name);
        Fat12 v(rig.bd);
        int visited = 0;
        walk(v, {}, 0, visited);
        // Writing on the damaged disk stays inside the image, too.
        int fid = -1;
        if (v.create({}, "NEW.TXT", 0, false, fid) == dos::ok) {
            size_t w = 0;
            v.write(fid, "data", 4, w);
            v.close(fid);
        }
        v.reset();
        // 737280 bytes is 720 × 1024, the image's original size: nothing was written past its end.
        EXPECT_EQ(std::filesystem::file_size(rig.path(name)), 737280u) << seed;
    }
}

} // namespace
