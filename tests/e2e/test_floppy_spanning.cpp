// How the writer lays a set out over disks: bad clusters skipped by the
// chains, the first clusters the directory names, the index split over
// two disks, the synchronous (/SLOW) and unverified (/NV) ways of writing.
#include "tests/e2e/test_floppy_support.h"

#include <set>

using namespace ftest;

namespace {

const std::string KESDISK = std::string(KSX_BIN_DIR) + "/kesdisk";

void mark_bad(const Rig& rig, int disk, const std::vector<uint32_t>& sectors) {
    std::string cmd = KESDISK + " bad " + quoted(rig.box) + " " + std::to_string(disk);
    for (uint32_t s : sectors) cmd += " " + std::to_string(s);
    std::string out;
    ASSERT_EQ(sh(cmd, &out), 0) << out;
}

// Every set file on the disk: its chain is as long as its size needs,
// passes through no bad cluster, and is shared with no other file.
void check_chains(const FatImage& f, const std::string& set) {
    std::set<uint16_t> used;
    for (const auto& e : f.root()) {
        if (e.name.rfind(set, 0) != 0) continue;
        auto ch = f.chain(e.cluster);
        uint32_t need = (e.size + 512u * f.spc - 1) / (512u * f.spc);
        EXPECT_EQ(ch.size(), need) << e.name;
        if (e.size == 0) {
            EXPECT_EQ(e.cluster, 0) << e.name << ": an empty file owns no cluster";
        }
        for (uint16_t c : ch) {
            EXPECT_NE(f.fat(c), 0xFF7) << e.name << " passes through bad cluster " << c;
            EXPECT_TRUE(used.insert(c).second) << e.name << " shares cluster " << c;
        }
        if (!ch.empty()) {
            EXPECT_EQ(f.fat(ch.back()), 0xFFF) << e.name;
        }
    }
    for (uint16_t c = 2; c < 2 + (f.total - f.data_sector()) / f.spc; ++c)
        EXPECT_EQ(f.fat(c), f.fat(c, 1)) << "the FAT copies differ at " << c;
}

std::string set_of(const FatImage& f) {
    for (const auto& e : f.root())
        if (e.name.size() == 12 && e.name[9] == '_') return e.name.substr(0, 8);
    return {};
}

TEST(FloppySpanning, BadSectorsInTheDataAreaAreSkipped) {
    Rig rig("1.44M", "feed=auto", 1);
    rig.files({{"R1.BIN", random_bytes(400000, 21)}, {"T.TXT", text_bytes(200000)}});
    // Two neighbours early on, one in the middle of a later track.
    mark_bad(rig, 1, {40, 41, 500});
    auto r = rig.save("A: /TF /M:4");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    EXPECT_NE((r.dump + r.err).find("Found some bad clusters on the floppy:0:"), std::string::npos);
    FatImage f(rig.box / "DISK01.IMG");
    for (uint32_t s : {40u, 41u, 500u}) EXPECT_EQ(f.fat(f.cluster_of_sector(s)), 0xFF7) << "sector " << s;
    std::string set = set_of(f);
    ASSERT_FALSE(set.empty());
    check_chains(f, set);
    if (have_tools()) {
        std::string out;
        EXPECT_EQ(sh("fsck.fat -n " + quoted(rig.box / "DISK01.IMG"), &out), 0) << out;
    }
    fs::remove_all(rig.c / "DATA");
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

TEST(FloppySpanning, DirectoryNamesTheFirstClustersActuallyLinked) {
    std::map<std::string, std::string> files = {{"R.BIN", random_bytes(100000, 5)}};
    uint32_t data_size = 0;
    {
        Rig probe("1.44M", "feed=auto", 1);
        probe.files(files);
        ASSERT_EQ(probe.save("A: /TF /M:4").exit_code, 1);
        FatImage f(probe.box / "DISK01.IMG");
        for (const auto& e : f.root())
            if (e.name.size() == 12 && e.name[9] == '_') data_size = e.size;
    }
    ASSERT_GT(data_size, 0u);
    uint32_t clusters = (data_size + 511) / 512;
    Rig rig("1.44M", "feed=auto", 1);
    rig.files(files);
    // Cluster 2 and the cluster right after the data are bad.
    mark_bad(rig, 1, {33, 33 + 1 + clusters});
    auto r = rig.save("A: /TF /M:4");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    FatImage f(rig.box / "DISK01.IMG");
    auto root = f.root();
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].cluster, 3) << "the data begins after the bad cluster 2";
    EXPECT_EQ(root[0].size, data_size);
    EXPECT_EQ(root[1].cluster, 3 + clusters + 1) << "the index begins after the bad cluster behind the data";
    check_chains(f, set_of(f));
    fs::remove_all(rig.c / "DATA");
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

// Many small files make an index of several KB; one large file fills the
// first disk so that only a little of the index fits behind it.
std::map<std::string, std::string> index_heavy(uint32_t big) {
    std::map<std::string, std::string> f;
    f["BIG.BIN"] = random_bytes(big, 8);
    for (int i = 0; i < 300; ++i) f[fmt::format("D{}/FILE{:03d}.TXT", i / 50, i)] = "";
    return f;
}

TEST(FloppySpanning, IndexSplitOverTwoDisks) {
    const uint32_t capacity = 2847u * 512u;
    uint32_t overhead = 0, index = 0;
    {
        Rig probe("1.44M", "feed=auto", 1);
        probe.files(index_heavy(1000000));
        ASSERT_EQ(probe.save("A: /TF /M:4").exit_code, 1);
        FatImage f(probe.box / "DISK01.IMG");
        for (const auto& e : f.root()) {
            if (e.name.size() == 12 && e.name[9] == '_') overhead = e.size - 1000000;
            if (e.name.size() == 12 && e.name.substr(9) == "BK1") index = e.size;
        }
    }
    ASSERT_GT(index, 4096u);
    // The data leaves a little over two clusters for the index.
    uint32_t big = capacity - 1200 - overhead;
    Rig rig("1.44M", "feed=auto", 1);
    rig.files(index_heavy(big));
    auto r = rig.save("A: /TF /M:4");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    auto disks = rig.disks();
    ASSERT_EQ(disks.size(), 2u);
    FatImage d1(disks[0]), d2(disks[1]);
    std::string set = set_of(d1);
    auto r1 = d1.root(), r2 = d2.root();
    ASSERT_EQ(r1.size(), 2u);
    ASSERT_EQ(r2.size(), 2u);
    EXPECT_EQ(r1[0].name, set + "._01");
    EXPECT_EQ(r1[1].name, set + ".BK1");
    EXPECT_EQ(r2[0].name, set + "._02");
    EXPECT_EQ(r2[0].size, 0u) << "the second disk carries index data only";
    EXPECT_EQ(r2[0].cluster, 0);
    EXPECT_EQ(r2[1].name, set + ".BK2");
    EXPECT_EQ(r1[1].size + r2[1].size, index);
    check_chains(d1, set);
    check_chains(d2, set);
    if (have_tools()) {
        for (auto& d : disks) {
            std::string out;
            EXPECT_EQ(sh("fsck.fat -n " + quoted(d), &out), 0) << out;
        }
    }
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

struct WayOfWriting {
    const char* name;
    const char* options;
};
void PrintTo(const WayOfWriting& w, std::ostream* os) { *os << w.name; }

class Writing : public ::testing::TestWithParam<WayOfWriting> {};

// Two disks written each way restore byte for byte, and no background
// write ever had its buffer changed under it.
TEST_P(Writing, TwoDisksRestore) {
    Rig rig("1.44M", "feed=auto", 1);
    rig.files({{"R.BIN", random_bytes(1700000, 31)}, {"T.TXT", text_bytes(300000)}});
    fs::path stats = rig.m.root() / "stats.txt";
    auto r = rig.save_env(std::string("A: /TF /M:4 ") + GetParam().options, {{"KSX_FLOPPY_STATS", stats.string()}});
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    std::string st = TempMachine::read_file(stats);
    EXPECT_NE(st.find("buffer_changes=0"), std::string::npos) << st;
    ASSERT_EQ(rig.disks().size(), 2u);
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

const WayOfWriting WAYS[] = {
    {"background_and_verified", ""},
    {"synchronous", "/SLOW"},
    {"unverified", "/NV"},
    {"synchronous_unverified", "/SLOW /NV"},
};
INSTANTIATE_TEST_SUITE_P(Ways, Writing, ::testing::ValuesIn(WAYS), [](const auto& i) { return std::string(i.param.name); });

} // namespace

namespace {

// A disk swapped while the writer is in the middle of it: the writer asks
// for it back and nothing of the set goes to the other disk.
TEST(FloppySpanning, DiskSwappedInTheMiddleOfARun) {
    Rig rig("1.44M", "feed=manual", 2);
    rig.files({{"R.BIN", random_bytes(900000, 81)}});
    std::string keys;
    for (int i = 0; i < 150; ++i) keys += "poll:x,";
    keys += "poll:medium:A:2,medium:A:1";
    auto r = rig.save("A: /TF /M:4", keys);
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    EXPECT_NE(r.err.find("Disk changed.  Please put disk 1 back in the drive"), std::string::npos) << tail(r.err);
    EXPECT_TRUE(rig.summary(rig.box / "DISK02.IMG").set_files.empty());
    if (have_tools()) {
        std::string out;
        EXPECT_EQ(sh("fsck.fat -n " + quoted(rig.box / "DISK01.IMG"), &out), 0) << out;
    }
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

} // namespace

namespace {

struct BadCase {
    const char* name;
    const char* drive;
    floppy::Kind kind;
    bool formatted;
    const char* options;
    std::vector<uint32_t> bad;
};
void PrintTo(const BadCase& b, std::ostream* os) { *os << b.name; }

class BadClusters : public ::testing::TestWithParam<BadCase> {};

// Runs committed before a failing sector are kept (a retry on a track that
// holds them writes again without formatting it away), and a chain whose
// tail turns bad is linked past it.
TEST_P(BadClusters, ChainsSkipThemAndTheDataRestores) {
    const BadCase& k = GetParam();
    Rig rig(k.drive, "feed=auto", 0);
    rig.add_disk(k.kind, k.formatted);
    rig.files({{"R.BIN", random_bytes(300000, 91)}, {"T.TXT", text_bytes(100000)}});
    mark_bad(rig, 1, k.bad);
    auto r = rig.save(k.options);
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    FatImage f(rig.box / "DISK01.IMG");
    for (uint32_t s : k.bad) EXPECT_EQ(f.fat(f.cluster_of_sector(s)), 0xFF7) << "sector " << s;
    check_chains(f, set_of(f));
    if (have_tools()) {
        std::string out;
        EXPECT_EQ(sh("fsck.fat -n " + quoted(rig.box / "DISK01.IMG"), &out), 0) << out;
    }
    fs::remove_all(rig.c / "DATA");
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

const BadCase BAD_CASES[] = {
    // Track 2 of a 1.44M disk is sectors 36-53: runs before 45 are committed
    // when 45 fails, then 50 fails on the same track.
    {"formatted_now_two_on_one_track", "1.44M", floppy::Kind::k1440, false, "A: /TF /M:4 /F", {45, 50}},
    {"formatted_now_first_of_a_track", "1.44M", floppy::Kind::k1440, false, "A: /TF /M:4 /F", {54}},
    // 720K: cluster 8 is sectors 26 and 27, across the end of track 2; the
    // run of track 3 starts in the chain's tail, and that sector is bad.
    {"tail_cluster_turns_bad", "720K", floppy::Kind::k720, true, "A: /TF /M:3", {27}},
    {"tail_cluster_turns_bad_formatted_now", "720K", floppy::Kind::k720, false, "A: /TF /M:3 /F", {27}},
};
INSTANTIATE_TEST_SUITE_P(Cases, BadClusters, ::testing::ValuesIn(BAD_CASES),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace

namespace {

// A reused disk keeps its bad-cluster marks (even once the sectors read
// well again) and every other cluster is free for the new set.
TEST(FloppySpanning, ReusedDiskKeepsItsBadClusterMarks) {
    Rig rig("1.44M", "feed=auto", 1);
    rig.files({{"R.BIN", random_bytes(200000, 95)}});
    mark_bad(rig, 1, {60});
    ASSERT_EQ(rig.save("A: /TF /M:4").exit_code, 1);
    std::string out;
    ASSERT_EQ(sh(KESDISK + " bad " + quoted(rig.box) + " 1 60 --clear", &out), 0) << out;
    // A smaller set over the old one.
    fs::remove_all(rig.c / "DATA");
    rig.files({{"S.BIN", random_bytes(50000, 96)}});
    rig.insert(1);
    auto r = rig.save("A: /TF /M:4 /O");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    FatImage f(rig.box / "DISK01.IMG");
    EXPECT_EQ(f.fat(f.cluster_of_sector(60)), 0xFF7);
    auto root = f.root();
    ASSERT_EQ(root.size(), 2u);
    size_t used = 0, bad = 0;
    for (uint16_t c = 2; c < 2 + (f.total - f.data_sector()) / f.spc; ++c) {
        if (f.fat(c) == 0xFF7) ++bad;
        else if (f.fat(c) != 0) ++used;
    }
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(used, f.chain(root[0].cluster).size() + f.chain(root[1].cluster).size()) << "no cluster of the old set left";
    check_chains(f, set_of(f));
}

} // namespace

namespace {

struct Shape {
    const char* name;
    const char* drive;
    floppy::Kind kind;
    const char* options;
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class Shapes : public ::testing::TestWithParam<Shape> {};

// Many files of assorted sizes, compressible and not, over several disks:
// the ring wraps and joins at every kind of place; two-sector clusters on
// the 720K and 360K disks keep a cluster's tail below `take`.
TEST_P(Shapes, ManyFilesOverSeveralDisksRestore) {
    const Shape& k = GetParam();
    Rig rig(k.drive, "feed=auto", 0);
    rig.add_disk(k.kind, true);
    std::map<std::string, std::string> files;
    const size_t sizes[] = {0, 1, 511, 512, 513, 2047, 2048, 2049, 9216, 10240, 33000, 70001};
    for (int i = 0; i < 48; ++i) {
        size_t n = sizes[i % 12] + static_cast<size_t>(i) * 97;
        files[fmt::format("D{}/F{:02d}.{}", i % 3, i, i % 2 ? "BIN" : "TXT")] =
            i % 2 ? random_bytes(n, 100 + i) : text_bytes(n, i);
    }
    files["BIG.BIN"] = random_bytes(k.kind == floppy::Kind::k360 ? 500000 : k.kind == floppy::Kind::k1440 ? 1500000 : 900000, 7);
    rig.files(files);
    fs::path stats = rig.m.root() / "stats.txt";
    auto r = rig.save_env(k.options, {{"KSX_FLOPPY_STATS", stats.string()}});
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err << tail(r.dump);
    EXPECT_NE(TempMachine::read_file(stats).find("buffer_changes=0"), std::string::npos);
    ASSERT_GE(rig.disks().size(), 2u);
    for (auto& d : rig.disks()) {
        FatImage f(d);
        check_chains(f, set_of(f));
    }
    fs::remove_all(rig.c / "DATA");
    rig.insert(1);
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

const Shape SHAPES[] = {
    {"on_720K", "720K", floppy::Kind::k720, "A: /TF /M:3"},
    {"on_720K_slow", "720K", floppy::Kind::k720, "A: /TF /M:3 /SLOW"},
    {"on_360K", "360K", floppy::Kind::k360, "A: /TF /M:1"},
    {"on_1_2M", "1.2M", floppy::Kind::k1200, "A: /TF /M:2"},
    {"on_1_44M_unverified", "1.44M", floppy::Kind::k1440, "A: /TF /M:4 /NV"},
};
INSTANTIATE_TEST_SUITE_P(Drives, Shapes, ::testing::ValuesIn(SHAPES), [](const auto& i) { return std::string(i.param.name); });

} // namespace
