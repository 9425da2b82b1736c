// A backup over several floppy images and its restore, with the feeder
// taking disks from the box (and by hand), headless.
#include "tests/e2e/test_floppy_support.h"

using namespace rtest;
using ftest::sh;

namespace {

std::string text_bytes(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "floppy line " + std::to_string(i) + " compresses well\r\n";
    s.resize(n);
    return s;
}

struct FloppyRig {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path box = m.root() / "box";
    std::map<std::string, std::string> original;
    std::string set_name;

    explicit FloppyRig(const std::string& options) {
        fs::create_directory(box);
        std::string err;
        auto b = floppy::Box::open(box.string(), err);
        EXPECT_FALSE(b->add_disk(floppy::Kind::k360, true, err).empty()) << err;
        m.add("A: floppy 360K box " + options);
        TempMachine::write_file(c / "DATA" / "R1.BIN", random_bytes(300000, 1));
        TempMachine::write_file(c / "DATA" / "R2.BIN", random_bytes(420000, 2));
        TempMachine::write_file(c / "DATA" / "SUB" / "T.TXT", text_bytes(120000));
        TempMachine::write_file(c / "DATA" / "SUB" / "E.TXT", "");
        original = tree(c / "DATA");
    }
    std::vector<fs::path> disks() const { return ftest::box_disks(box); }
};

TEST(FloppyRoundTrip, UnattendedBackupOverSeveralDisksAndItsRestore) {
    FloppyRig rig("feed=auto");
    auto r = kessave(rig.m, job(rig.m, "save.ksx", {"A: /TF /M:0", "C:\\DATA\\*.* /S"}));
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    auto disks = rig.disks();
    ASSERT_GE(disks.size(), 3u) << "the box gained disks as the set grew";
    // Every disk is an ordinary DOS disk holding its part of the set.
    bool tools = sh("command -v fsck.fat") == 0 && sh("command -v mdir") == 0;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::string err;
    auto b = floppy::Box::open(rig.box.string(), err);
    for (size_t i = 0; i < disks.size(); ++i) {
        auto s = b->summary(disks[i].filename().string());
        ASSERT_FALSE(s.set_files.empty()) << disks[i];
        if (rig.set_name.empty()) rig.set_name = s.set_files[0].substr(0, 8);
        char data[16];
        std::snprintf(data, sizeof data, "._%02d", static_cast<int>(i + 1));
        EXPECT_NE(std::find(s.set_files.begin(), s.set_files.end(), rig.set_name + data), s.set_files.end())
            << disks[i];
        if (tools) {
            std::string out;
            EXPECT_EQ(sh("fsck.fat -n '" + disks[i].string() + "'", &out), 0) << out;
        }
    }
    auto last = b->summary(disks.back().filename().string());
    EXPECT_NE(std::find(last.set_files.begin(), last.set_files.end(), rig.set_name + ".BK1"), last.set_files.end());

    // Restore without the log copy: the feeder finds the index and then
    // each data disk by the names in the disks' roots.
    fs::remove_all(rig.c / "DATA");
    fs::remove_all(rig.c / "}H_DD_N{");
    ASSERT_EQ(sh("echo DISK01.IMG > '" + (rig.box / ".kesdisk-drive").string() + "'"), 0);
    auto l = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}));
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err;
    EXPECT_EQ(tree(rig.c / "DATA"), rig.original);
    EXPECT_FALSE(dump_has(l, "CRC value did not check"));
    if (!tools) GTEST_SKIP() << "fsck.fat or mtools missing (scripts/deps.sh installs them): disks not checked with them";
}

TEST(FloppyRoundTrip, DisksChangedByHand) {
    FloppyRig rig("feed=manual");
    // Each "next disk" prompt is answered by the medium key: the next disk
    // from the box, a fresh one once the box runs out.
    auto r = kessave(rig.m, job(rig.m, "save.ksx", {"A: /TF /M:0", "C:\\DATA\\*.* /S"}),
                     "medium:A:2,x,medium:A:3,x,medium:A:4,x");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    auto disks = rig.disks();
    ASSERT_GE(disks.size(), 2u);
    fs::remove_all(rig.c / "DATA");
    // The log copy names the set; the disks come in by hand, in order.
    std::string keys;
    for (size_t i = 1; i <= disks.size(); ++i) keys += "medium:A:" + std::to_string(i) + ",C,";
    auto l = kesload(rig.m, job(rig.m, "load.ksx", {"A:", "C:\\DATA\\*.* /S"}), keys);
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << l.dump.substr(l.dump.size() > 3000 ? l.dump.size() - 3000 : 0);
    EXPECT_EQ(tree(rig.c / "DATA"), rig.original);
}

} // namespace
