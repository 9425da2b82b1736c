// Fixtures of the floppy backup tests: a machine with a hard disk C: and a
// floppy drive A: whose box the test fills, runs of the programs, and the
// host tools (fsck.fat, mtools) that check the disks as DOS would see them.
#pragma once

#include "tests/e2e/test_restore_support.h"
#include "tests/support/shell.h"

#include "platform/src/floppy_media.h"

#include <algorithm>
#include <fmt/format.h>
#include <cstdio>
#include <sys/wait.h>

namespace ftest {

using namespace rtest;

// Runs cmd through the shell helper and, when out is given, captures its output there; callers
// treat a zero result as success.
inline int sh(const std::string& cmd, std::string* out = nullptr) { return ksxtest::run_shell(cmd, out); }

inline bool have_tools() {
    // The static is computed once per process, and the && chain makes it zero only when all three
    // tools are found; the setenv below still runs on every call, so MTOOLS_SKIP_CHECK is set
    // before any later mtools run.
    static const bool yes = sh("command -v fsck.fat && command -v mdir && command -v mcopy") == 0;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    return yes;
}

inline std::string text_bytes(size_t n, int seed = 0) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7 + seed) + " of a text that compresses\r\n";
    s.resize(n);
    return s;
}

// Single quotes keep a path with spaces as one shell word.
inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The disk images in a box, by name.
inline std::vector<fs::path> box_disks(const fs::path& box) {
    std::vector<fs::path> out;
    // Only the box directory itself is scanned, and the extension must be exactly ".IMG"; sorting
    // puts DISK01.IMG before DISK02.IMG, so tests can index disks in order.
    for (auto& e : fs::directory_iterator(box))
        if (e.path().extension() == ".IMG") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The members are initialised in declaration order, so m exists before c and box are taken from
// it.
struct Rig {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path box = m.root() / "box";
    // Snapshot of C:\DATA taken by files(), the tree a restore is compared against.
    std::map<std::string, std::string> original;

    // `drive`: the drive type of the map line; `disks`: the box's disks.
    Rig(const std::string& drive, const std::string& options, int disks = 1,
        floppy::Kind kind = floppy::Kind::k1440, bool formatted = true) {
        // The box directory must exist before Box::open in add_disk, and the disks must exist
        // before the A: map line names the box.
        fs::create_directory(box);
        for (int i = 0; i < disks; ++i) add_disk(kind, formatted);
        m.add("A: floppy " + drive + " box " + options);
    }
    std::string add_disk(floppy::Kind kind, bool formatted) {
        // Each call opens the box afresh; failures are non-fatal EXPECTs, so the test goes on and
        // reports them.
        std::string err;
        auto b = floppy::Box::open(box.string(), err);
        EXPECT_TRUE(b) << err;
        std::string name = b->add_disk(kind, formatted, err);
        EXPECT_FALSE(name.empty()) << err;
        return name;
    }
    void files(const std::map<std::string, std::string>& f) {
        for (auto& [k, v] : f) TempMachine::write_file(c / "DATA" / k, v);
        // The snapshot covers the whole DATA tree, including files written by earlier calls.
        original = tree(c / "DATA");
    }
    std::vector<fs::path> disks() const { return box_disks(box); }
    floppy::DiskSummary summary(const fs::path& disk) const {
        std::string err;
        auto b = floppy::Box::open(box.string(), err);
        return b->summary(disk.filename().string());
    }
    void insert(int n) const {
        // Names the disk in the drive with two digits: insert(3) writes "DISK03.IMG\n".
        TempMachine::write_file(box / ".kesdisk-drive", fmt::format("DISK{:02d}.IMG\n", n));
    }
    RunResult save(const std::string& options, const std::string& keys = "") const {
        return kessave(m, job(m, "save.ksx", {options, "C:\\DATA\\*.* /S"}), keys);
    }
    // The env map is passed as given; a non-empty keys value replaces any KSX_KEYS already in it.
    RunResult save_env(const std::string& options, std::map<std::string, std::string> env,
                       const std::string& keys = "") const {
        RunOptions o;
        o.env = std::move(env);
        if (!keys.empty()) o.env["KSX_KEYS"] = keys;
        return ksxtest::run_program(m, "kessave", {job(m, "save.ksx", {options, "C:\\DATA\\*.* /S"})}, o);
    }
    RunResult load(const std::string& keys = "", std::map<std::string, std::string> env = {}) const {
        return kesload(m, job(m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}), keys, std::move(env));
    }
    // The set's data and index file names on a disk's root (mtools view).
    std::string mdir(const fs::path& disk) const {
        std::string out;
        // -b gives a bare listing, -i names the image and "::" is its root; the exit status is
        // ignored.
        sh("mdir -b -i " + quoted(disk) + " ::", &out);
        return out;
    }
};

// Names and sizes of a tree (what a failed comparison prints).
inline std::string listing(const std::map<std::string, std::string>& t) {
    std::string out;
    // Only names and sizes are printed, so a failed comparison stays short even for large files.
    for (auto& [k, v] : t) out += k + " " + std::to_string(v.size()) + "\n";
    return out;
}
#define EXPECT_SAME_TREE(got, want) EXPECT_TRUE((got) == (want)) << "got:\n" << listing(got) << "want:\n" << listing(want)

// Keeps only the last n characters, so long program output stays readable in a failure message.
inline std::string tail(const std::string& s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

} // namespace ftest

namespace ftest {

// A FAT12 disk image read directly: the root entries and the FAT chains,
// so tests see exactly what the writer left on the disk.
struct FatImage {
    std::string img;
    // These defaults are overwritten by the constructor from the boot sector.
    uint16_t spc = 1, reserved = 1, root_entries = 224, spf = 9, total = 2880;
    uint8_t fats = 2;

    explicit FatImage(const fs::path& p) : img(TempMachine::read_file(p)) {
        // Reads a little-endian 16-bit value; the offsets below are the standard FAT boot-sector
        // fields, and the sector size is taken as 512, not read.
        auto u16 = [&](size_t o) { return static_cast<uint16_t>(uint8_t(img[o]) | uint8_t(img[o + 1]) << 8); };
        spc = uint8_t(img[13]);
        reserved = u16(14);
        fats = uint8_t(img[16]);
        root_entries = u16(17);
        total = u16(19);
        spf = u16(22);
    }
    // For a 1.44M disk: 1 reserved sector + 2 FATs × 9 = sector 19.
    uint32_t root_sector() const { return reserved + fats * spf; }
    // Each root entry is 32 bytes: 224 entries fill 14 sectors, so data starts at 19 + 14 = 33.
    uint32_t data_sector() const { return root_sector() + root_entries * 32 / 512; }
    // The data area starts with cluster 2: sector 40 on a 1.44M disk (one sector per cluster) is
    // (40 − 33) / 1 + 2 = 9.
    uint16_t cluster_of_sector(uint32_t s) const { return static_cast<uint16_t>((s - data_sector()) / spc + 2); }
    uint16_t fat(uint16_t n, int copy = 0) const {
        // FAT12 packs two 12-bit entries into three bytes, so entry n starts at byte n*3/2; copy 1
        // reads the second FAT, spf sectors further on.
        size_t o = 512u * (reserved + copy * spf) + n * 3 / 2;
        uint16_t w = static_cast<uint16_t>(uint8_t(img[o]) | uint8_t(img[o + 1]) << 8);
        // An odd entry takes the high 12 bits of the word, an even one the low 12: for n = 3 the
        // word at byte 4 is shifted right by 4.
        return (n & 1) ? w >> 4 : w & 0xFFF;
    }
    struct Entry {
        std::string name;   // "NAME.EXT"
        uint16_t cluster = 0;
        uint32_t size = 0;
    };
    std::vector<Entry> root() const {
        std::vector<Entry> out;
        for (uint32_t i = 0; i < root_entries; ++i) {
            size_t o = 512u * root_sector() + 32u * i;
            uint8_t first = uint8_t(img[o]);
            // A zero first byte ends the directory; deleted (0xE5) entries are skipped, and so are
            // entries with the volume-label bit, which long-name entries also carry.
            if (first == 0) break;
            if (first == 0xE5 || (uint8_t(img[o + 11]) & 0x08)) continue;
            Entry e;
            std::string base = img.substr(o, 8), ext = img.substr(o + 8, 3);
            while (!base.empty() && base.back() == ' ') base.pop_back();
            while (!ext.empty() && ext.back() == ' ') ext.pop_back();
            // Trailing spaces are stripped from both parts, and a name without an extension gets
            // no dot.
            e.name = ext.empty() ? base : base + "." + ext;
            e.cluster = static_cast<uint16_t>(uint8_t(img[o + 26]) | uint8_t(img[o + 27]) << 8);
            e.size = uint32_t(uint8_t(img[o + 28])) | uint32_t(uint8_t(img[o + 29])) << 8 |
                     uint32_t(uint8_t(img[o + 30])) << 16 | uint32_t(uint8_t(img[o + 31])) << 24;
            out.push_back(e);
        }
        return out;
    }
    std::vector<uint16_t> chain(uint16_t first) const {
        std::vector<uint16_t> out;
        // Stops on a value below 2, on 0xFF0 or above (reserved, bad or end of chain), or after
        // 5000 clusters, so a chain that loops cannot run forever.
        for (uint16_t c = first; c >= 2 && c < 0xFF0 && out.size() < 5000; c = fat(c)) out.push_back(c);
        return out;
    }
    // The bytes of a file by its chain.
    std::string contents(const Entry& e) const {
        std::string out;
        // Appends whole clusters and then trims to the directory size: 600 bytes with one sector
        // per cluster reads 1024 bytes and keeps 600; a chain shorter than the size gives fewer
        // bytes.
        for (uint16_t c : chain(e.cluster)) out += img.substr(512u * (data_sector() + (c - 2u) * spc), 512u * spc);
        out.resize(std::min<size_t>(out.size(), e.size));
        return out;
    }
};

} // namespace ftest
