// Backups written to floppies through the BIOS and their restores: a set
// over several disks, every disk an ordinary DOS disk, restored byte for
// byte (also from copies of the disks).
#include "tests/e2e/test_floppy_support.h"

using namespace ftest;

namespace {

std::map<std::string, std::string> three_disk_tree() {
    return {{"R1.BIN", random_bytes(1500000, 11)},
            {"R2.BIN", random_bytes(1300000, 12)},
            {"SUB/T.TXT", text_bytes(400000)},
            {"SUB/R3.BIN", random_bytes(700000, 13)},
            {"SUB/E.TXT", ""}};
}

TEST(FloppyBackup, ThreeDisksRestoredByteForByte) {
    Rig rig("1.44M", "feed=auto", 1);
    rig.files(three_disk_tree());
    // The same tree backed up first to a directory of a hard disk (a
    // differential backup, which leaves the archive bits as they are): its
    // one data file is the stream the floppies must hold.
    fs::path d = rig.m.add_drive('D', "d");
    auto dr = kessave(rig.m, job(rig.m, "dos.ksx", {"D:\\SET /TD", "C:\\DATA\\*.* /S"}));
    ASSERT_EQ(dr.exit_code, 1) << dr.out << dr.err;
    std::string stream;
    for (auto& e : fs::directory_iterator(d / "SET"))
        if (e.path().extension() == "._01") stream = TempMachine::read_file(e.path());
    EXPECT_GT(stream.size(), 3000000u);
    auto r = rig.save("A: /TF /M:4");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    auto disks = rig.disks();
    ASSERT_GE(disks.size(), 3u);
    std::string set;
    for (size_t i = 0; i < disks.size(); ++i) {
        auto s = rig.summary(disks[i]);
        ASSERT_FALSE(s.set_files.empty()) << disks[i];
        if (set.empty()) set = s.set_files[0].substr(0, 8);
        EXPECT_NE(std::find(s.set_files.begin(), s.set_files.end(), fmt::format("{}._{:02d}", set, i + 1)),
                  s.set_files.end()) << disks[i];
    }
    auto last = rig.summary(disks.back());
    EXPECT_NE(std::find(last.set_files.begin(), last.set_files.end(), set + ".BK1"), last.set_files.end());
    if (have_tools()) {
        std::string joined;
        for (size_t i = 0; i < disks.size(); ++i) {
            std::string out;
            EXPECT_EQ(sh("fsck.fat -n " + quoted(disks[i]), &out), 0) << disks[i] << out;
            fs::path part = rig.m.root() / fmt::format("part{}", i);
            ASSERT_EQ(sh(fmt::format("mcopy -n -i {} ::{}._{:02d} {}", quoted(disks[i]), set, i + 1, quoted(part)), &out), 0)
                << out;
            joined += TempMachine::read_file(part);
        }
        size_t at = 0;
        while (at < joined.size() && at < stream.size() && joined[at] == stream[at]) ++at;
        EXPECT_TRUE(joined == stream) << joined.size() << " bytes joined, " << stream.size() << " in the stream; first difference at " << at << ": " << int(uint8_t(joined[at])) << " vs " << int(uint8_t(stream[at]));
    }
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

// Disks of the running set put back by hand: the one just filled is
// waited for, an earlier one refused; the backup goes on with the right one.
TEST(FloppyBackup, DisksOfTheRunningSetPutBack) {
    Rig rig("1.44M", "feed=manual", 3);
    rig.files(three_disk_tree());
    // Disk 1 stays in at the first change; disk 1 comes back at the second.
    auto r = rig.save("A: /TF /M:4", "medium:A:2,medium:A:1,medium:A:3");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    EXPECT_NE(r.err.find("Waiting for disk"), std::string::npos);
    EXPECT_NE(r.err.find("Disk is from the current backup set.  Another please"), std::string::npos);
    for (int i = 1; i <= 3; ++i) {
        auto s = rig.summary(rig.box / fmt::format("DISK{:02d}.IMG", i));
        ASSERT_FALSE(s.set_files.empty()) << i;
        EXPECT_EQ(s.set_files[0].substr(8), fmt::format("._{:02d}", i));
    }
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    rig.m.replace("A:", "A: floppy 1.44M box feed=auto");
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

} // namespace
