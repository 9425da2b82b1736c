// Restores from floppies written by a backup: with and without the last
// disk, with a log copy, disks in the wrong order or of another set, a bad
// sector in a data file, and disks copied to other images.
#include "tests/e2e/test_floppy_support.h"

using namespace ftest;

namespace {

const std::string KESDISK = std::string(KSX_BIN_DIR) + "/kesdisk";

std::map<std::string, std::string> spanning_tree() {
    return {{"A.BIN", random_bytes(1000000, 41)},
            {"B.BIN", random_bytes(1000000, 42)},
            {"C.BIN", random_bytes(1200000, 43)}};
}

void drop_log_copy(const Rig& rig) { fs::remove_all(rig.c / "}H_DD_N{"); }

TEST(FloppyRestore, LastDiskLostBuildsTheList) {
    Rig rig("1.44M", "feed=auto", 1);
    rig.files(spanning_tree());
    auto r = rig.save("A: /TF /M:4");
    ASSERT_EQ(r.exit_code, 1) << r.err << r.out << tail(r.dump);
    auto disks = rig.disks();
    ASSERT_EQ(disks.size(), 3u);
    fs::remove(disks[2]);
    drop_log_copy(rig);
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load("B,N");
    EXPECT_NE(l.dump.find("Insert the last disk in backup set"), std::string::npos) << tail(l.dump);
    auto got = tree(rig.c / "DATA");
    // What lies on the disks still there comes back whole.
    EXPECT_TRUE(got["A.BIN"] == rig.original["A.BIN"]) << "A.BIN " << got["A.BIN"].size() << l.err << l.out << tail(l.dump);
    EXPECT_TRUE(got["B.BIN"] == rig.original["B.BIN"]) << "B.BIN " << got["B.BIN"].size();
    EXPECT_FALSE(got["C.BIN"] == rig.original["C.BIN"]) << "the end of C.BIN was on the lost disk";
}

TEST(FloppyRestore, BackupEndedBeforeItsLastDiskOffersBuild) {
    Rig rig("1.44M", "feed=manual", 2);
    rig.files(spanning_tree());
    // The second disk is asked for and given; at the third the person gives up.
    auto r = rig.save("A: /TF /M:4", "medium:A:2");
    ASSERT_EQ(r.exit_code, 16) << r.err << r.out << tail(r.dump);
    for (auto& d : rig.disks()) EXPECT_EQ(rig.summary(d).set_files.size(), 1u) << d << ": a data file and no index";
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load("B,medium:A:2,C,N,medium:A:1,C,medium:A:2,C", {});
    EXPECT_NE(l.dump.find("Use Build"), std::string::npos) << tail(l.dump);
    auto got = tree(rig.c / "DATA");
    EXPECT_TRUE(got["A.BIN"] == rig.original["A.BIN"]) << "A.BIN " << got["A.BIN"].size() << l.err << l.out << tail(l.dump);
    EXPECT_TRUE(got["B.BIN"] == rig.original["B.BIN"]) << "B.BIN " << got["B.BIN"].size();
}

TEST(FloppyRestore, CurrentLogCopyStandsInForTheIndex) {
    if (!have_tools()) GTEST_SKIP() << "mtools missing";
    Rig rig("1.44M", "feed=auto", 1);
    rig.files(spanning_tree());
    ASSERT_EQ(rig.save("A: /TF /M:4").exit_code, 1);
    auto disks = rig.disks();
    ASSERT_EQ(disks.size(), 3u);
    // The index on the last disk is gone; the log copy on C: is current.
    std::string set = rig.summary(disks[0]).set_files[0].substr(0, 8);
    ASSERT_EQ(sh("mdel -i " + quoted(disks[2]) + " ::" + set + ".BK1"), 0);
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.err << l.out << tail(l.dump);
    EXPECT_EQ(l.dump.find("Insert the last disk"), std::string::npos);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

TEST(FloppyRestore, DisksInTheWrongOrderAreAskedForAgain) {
    Rig rig("1.44M", "feed=auto", 1);
    rig.files(spanning_tree());
    ASSERT_EQ(rig.save("A: /TF /M:4").exit_code, 1);
    ASSERT_EQ(rig.disks().size(), 3u);
    fs::remove_all(rig.c / "DATA");
    // By hand: disk 2 first, then 1, 3 instead of 2, then 2 and 3.
    rig.m.replace("A:", "A: floppy 1.44M box feed=manual");
    rig.insert(2);
    auto l = rig.load("medium:A:1,C,medium:A:3,C,medium:A:2,C,medium:A:3,C,medium:A:1,C,medium:A:2,C,medium:A:3,C");
    ASSERT_EQ(l.exit_code, 3) << l.err << l.out << tail(l.dump);
    // The prompt says which disk is in the drive.
    EXPECT_NE(l.out.find("disk is 2."), std::string::npos) << l.out;
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

TEST(FloppyRestore, DiskOfAnotherSetIsRefused) {
    Rig rig("1.44M", "feed=auto", 1);
    rig.files({{"A.BIN", random_bytes(1800000, 71)}});
    ASSERT_EQ(rig.save("A: /TF /M:4").exit_code, 1);
    ASSERT_EQ(rig.disks().size(), 2u);
    // A second set, on a disk of a second box, from the same machine: its
    // name differs from the first one's.
    fs::path box2 = rig.m.root() / "box2";
    fs::create_directory(box2);
    {
        std::string err;
        auto b = floppy::Box::open(box2.string(), err);
        ASSERT_FALSE(b->add_disk(floppy::Kind::k1440, true, err).empty()) << err;
    }
    rig.m.replace("A:", "A: floppy 1.44M box2 feed=auto");
    ASSERT_EQ(rig.save("A: /TF /M:4").exit_code, 1);
    auto first = rig.summary(rig.box / "DISK01.IMG").set_files;
    std::string err;
    auto b2 = floppy::Box::open(box2.string(), err);
    ASSERT_TRUE(b2) << err;
    auto second = b2->summary("DISK01.IMG").set_files;
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(fs::exists(box2 / "DISK02.IMG"));
    std::string ours = first[0].substr(0, 8), theirs = second[0].substr(0, 8);
    ASSERT_NE(theirs, ours);
    fs::copy_file(box2 / "DISK02.IMG", rig.box / "DISK03.IMG");
    fs::remove_all(rig.c / "DATA");
    rig.m.replace("A:", "A: floppy 1.44M box feed=manual");
    rig.insert(1);
    // Disk 2 of the other set comes first where disk 2 is asked for.
    auto l = rig.load("medium:A:3,C,medium:A:2,C");
    ASSERT_EQ(l.exit_code, 3) << l.err << l.out << tail(l.dump);
    // The other set's disk is not taken for disk 2: it is asked for again.
    EXPECT_NE(l.out.find("Please insert disk 2 from backup set " + ours + ".  The current\ndisk is 0."),
              std::string::npos)
        << l.out;
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

TEST(FloppyRestore, BadSectorInADataFileRaisesTheCriticalError) {
    struct Way {
        const char* keys;
        size_t prompts;   // times the critical error was shown
    };
    // Abort ends the run; Retry reads again (the sector is still bad: the
    // error comes again).
    for (const Way& w : {Way{"A", 1}, Way{"R,A", 2}}) {
        SCOPED_TRACE(w.keys);
        Rig rig("1.44M", "feed=manual", 1);
        rig.files({{"A.BIN", random_bytes(200000, 51)}});
        ASSERT_EQ(rig.save("A: /TF /M:4").exit_code, 1);
        std::string out;
        ASSERT_EQ(sh(KESDISK + " bad " + quoted(rig.box) + " 1 200", &out), 0) << out;
        fs::remove_all(rig.c / "DATA");
        rig.insert(1);
        auto l = rig.load(w.keys);
        EXPECT_EQ(l.exit_code, 16) << l.err << l.out << tail(l.dump);
        size_t shown = 0;
        for (size_t at = l.out.find("Drive A, Invalid data."); at != std::string::npos;
             at = l.out.find("Drive A, Invalid data.", at + 1))
            ++shown;
        EXPECT_EQ(shown, w.prompts) << l.out;
        auto got = tree(rig.c / "DATA");
        EXPECT_FALSE(got["A.BIN"] == rig.original["A.BIN"]);
    }
}

// The fault goes away: a good copy of the disk is put in while the critical
// error waits, and Retry reads on from the same place. A disk that is not
// the one being read is asked for again first and never read from.
TEST(FloppyRestore, RetryWithTheGoodDiskBackRestoresTheFile) {
    struct Way {
        const char* name;
        bool wrong_first;   // an empty disk goes in before the good copy
    };
    for (const Way& w : {Way{"good copy", false}, Way{"empty disk, then good copy", true}}) {
        SCOPED_TRACE(w.name);
        Rig rig("1.44M", "feed=manual", 1);
        rig.files({{"A.BIN", random_bytes(200000, 51)}});
        ASSERT_EQ(rig.save("A: /TF /M:4").exit_code, 1);
        // DISK02 is the good copy, DISK03 an empty formatted disk.
        fs::copy_file(rig.box / "DISK01.IMG", rig.box / "DISK02.IMG");
        rig.add_disk(floppy::Kind::k1440, true);
        std::string out;
        ASSERT_EQ(sh(KESDISK + " bad " + quoted(rig.box) + " 1 200", &out), 0) << out;
        fs::remove_all(rig.c / "DATA");
        rig.insert(1);
        auto l = rig.load(w.wrong_first ? "medium:A:3,R,medium:A:2,C" : "medium:A:2,R");
        ASSERT_EQ(l.exit_code, 3) << l.err << l.out << tail(l.dump);
        EXPECT_NE(l.out.find("Drive A, Invalid data."), std::string::npos) << l.out;
        if (w.wrong_first) {
            EXPECT_NE(l.out.find("Please insert disk 1 from backup set"), std::string::npos) << l.out;
        }
        EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
    }
}

// Many files with long paths make an index larger than a 360K disk; the
// padding fills the last data disk so that the index starts in its last
// few clusters and goes on over two more disks.
std::map<std::string, std::string> index_heavy_tree() {
    std::map<std::string, std::string> f;
    for (int i = 0; i < 11000; ++i)
        f[fmt::format("DIRNUM{:02d}/SUBDIREC/ANOTHERD/THIRDDIR/F{:05d}.TXT", i / 500, i)] = std::to_string(i);
    f["PAD.BIN"] = random_bytes(230000, 9);
    return f;
}

// The disks (1-based) holding each index piece, by piece number.
std::map<int, std::vector<int>> index_pieces(const Rig& rig) {
    std::map<int, std::vector<int>> out;
    auto disks = rig.disks();
    for (size_t d = 0; d < disks.size(); ++d)
        for (const auto& f : rig.summary(disks[d]).set_files)
            if (f.size() == 12 && f.compare(9, 2, "BK") == 0) out[f[11] - '0'].push_back(static_cast<int>(d) + 1);
    return out;
}

TEST(FloppyRestore, IndexOverThreeDisks) {
    Rig rig("360K", "feed=auto", 1, floppy::Kind::k360);
    rig.files(index_heavy_tree());
    auto r = rig.save("A: /TF /M:1");
    ASSERT_EQ(r.exit_code, 1) << r.err << r.out << tail(r.dump);
    auto disks = rig.disks();
    ASSERT_EQ(disks.size(), 5u);
    auto pieces = index_pieces(rig);
    ASSERT_EQ(pieces, (std::map<int, std::vector<int>>{{1, {3}}, {2, {4}}, {3, {5}}}));
    // Disks after the first piece's carry index data only.
    std::string set = rig.summary(disks[0]).set_files[0].substr(0, 8);
    for (int d : {4, 5}) {
        FatImage img(disks[static_cast<size_t>(d) - 1]);
        auto root = img.root();
        ASSERT_EQ(root.size(), 2u) << d;
        EXPECT_EQ(root[0].name, fmt::format("{}._{:02d}", set, d));
        EXPECT_EQ(root[0].size, 0u);
        EXPECT_EQ(root[0].cluster, 0);
    }

    // With the log copy on C:.
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.err << l.out << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);

    // Without it: every piece of the index is read from its disk.
    drop_log_copy(rig);
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.err << l.out << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
    // The pieces were asked for: the last one first, then back to the first.
    for (const char* ask : {"Insert the last disk in backup set", "Insert the next to last disk in backup set",
                            "Insert the disk with index part 1 of backup set"})
        EXPECT_NE(l.out.find(ask), std::string::npos) << ask << "\n" << l.out.substr(0, 3000);
}

// Disks copied to other images (dd, or a fresh image filled with mcopy)
// restore as the originals do.
TEST(FloppyRestore, CopiedDisksRestore) {
    if (!have_tools()) GTEST_SKIP() << "mtools missing";
    Rig rig("1.44M", "feed=auto", 1);
    rig.files({{"A.BIN", random_bytes(1600000, 61)}, {"T.TXT", text_bytes(900000)}});
    ASSERT_EQ(rig.save("A: /TF /M:4").exit_code, 1);
    auto disks = rig.disks();
    ASSERT_EQ(disks.size(), 2u);
    fs::path box2 = rig.m.root() / "box2";
    fs::create_directory(box2);
    std::string out;
    ASSERT_EQ(sh("dd if=" + quoted(disks[0]) + " of=" + quoted(box2 / "DISK01.IMG") + " bs=512 status=none", &out), 0) << out;
    // The second by files: a new disk made by mkfs.fat, the set's files copied.
    ASSERT_EQ(sh("mkfs.fat -C " + quoted(box2 / "DISK02.IMG") + " 1440", &out), 0) << out;
    ASSERT_EQ(sh("mcopy -i " + quoted(disks[1]) + " ::*.* " + quoted(rig.m.root()) + "/", &out), 0) << out;
    std::string set = rig.summary(disks[0]).set_files[0].substr(0, 8);
    for (const char* ext : {"._02", ".BK1"})
        ASSERT_EQ(sh("mcopy -i " + quoted(box2 / "DISK02.IMG") + " " + quoted(rig.m.root() / (set + ext)) + " ::", &out), 0) << out;
    rig.m.replace("A:", "A: floppy 1.44M box2 feed=auto");
    fs::remove_all(rig.c / "DATA");
    drop_log_copy(rig);
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.err << l.out << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

} // namespace
