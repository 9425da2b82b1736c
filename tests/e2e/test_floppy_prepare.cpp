// Which disks the backup takes and how: formatting with /F and /FA (key or
// click), refusals with their messages, the overwrite question, bad
// sectors in track 0 and in the data area.
#include "tests/e2e/test_floppy_support.h"

using namespace ftest;

namespace {

const std::string KESDISK = std::string(KSX_BIN_DIR) + "/kesdisk";

struct Disk {
    floppy::Kind kind = floppy::Kind::k1440;
    bool formatted = true;
    std::string kesdisk;   // a kesdisk command on disk 1 ("protect", "bad 5")
    bool with_file = false;
    bool deleted_file = false;
};

struct Case {
    const char* name;
    Disk disk;
    const char* options;
    const char* keys;
    int exit_code;
    const char* message;   // shown on the screen (empty: none checked)
    const char* absent;    // never shown
};

const Case CASES[] = {
    {"blank disk refused", {floppy::Kind::k1440, false}, "A: /TF /M:4", "", 16,
     " Disk is not formatted.  Another disk please", ""},
    {"blank disk formatted with /F", {floppy::Kind::k1440, false}, "A: /TF /M:4 /F", "", 1, "Formatted & Written", ""},
    {"blank disk formatted after a key with /FA", {floppy::Kind::k1440, false}, "A: /TF /M:4 /FA", "x", 1,
     " Insert formatted disk, or press any key to format", ""},
    {"blank disk formatted after a click with /FA", {floppy::Kind::k1440, false}, "A: /TF /M:4 /FA", "click:40:12", 1,
     " Insert formatted disk, or press any key to format", ""},
    {"no key with /FA: nothing formatted", {floppy::Kind::k1440, false}, "A: /TF /M:4 /FA", "", 16,
     " Insert formatted disk, or press any key to format", "Formatted"},
    {"720K disk for a 1.44M set", {floppy::Kind::k720, true}, "A: /TF /M:4", "", 16,
     " Wrong density. Another disk please.  ", ""},
    {"write-protected disk", {floppy::Kind::k1440, true, "protect"}, "A: /TF /M:4", "medium:A:1,medium:A:1", 16,
     " Disk write protected or Bad Track 0.", ""},
    {"write-protected blank disk with /F", {floppy::Kind::k1440, false, "protect"}, "A: /TF /M:4 /F", "", 16,
     " Disk is Write protected.  Another disk please.  ", ""},
    {"bad sector in the FAT: the disk cannot be read", {floppy::Kind::k1440, true, "bad 1 3"}, "A: /TF /M:4", "", 16,
     " Waiting for disk  ", ""},
    {"bad sector in track 0", {floppy::Kind::k1440, true, "bad 1 25"}, "A: /TF /M:4", "medium:A:1,medium:A:1", 16,
     " Disk write protected or Bad Track 0.", ""},
    {"bad track 0 shown only every third time", {floppy::Kind::k1440, true, "bad 1 20"}, "A: /TF /M:4",
     "medium:A:1", 16, "", "Bad Track 0"},
    {"files on the disk: the overwrite question, a key", {floppy::Kind::k1440, true, "", true}, "A: /TF /M:4", "x", 1,
     " Press any key to overwrite current files on this disk", ""},
    {"files on the disk: no question with /O", {floppy::Kind::k1440, true, "", true}, "A: /TF /M:4 /O", "", 1, "",
     "Press any key to overwrite"},
    {"files on the disk: Esc at the question", {floppy::Kind::k1440, true, "", true}, "A: /TF /M:4", "Esc,x", 16,
     " Press any key to overwrite current files on this disk", ""},
    {"files on the disk: Esc, Cancel Request, then a key", {floppy::Kind::k1440, true, "", true}, "A: /TF /M:4",
     "Esc,R,x", 1, " Press any key to overwrite current files on this disk", ""},
    {"only deleted entries: no question", {floppy::Kind::k1440, true, "", false, true}, "A: /TF /M:4", "", 1, "",
     "Press any key to overwrite"},
    {"empty drive", {floppy::Kind::k1440, true, "eject"}, "A: /TF /M:4", "", 16, " Waiting for formatted disk", ""},
    {"verify off: no \"& Verified\"", {floppy::Kind::k1440, true}, "A: /TF /M:4 /NV", "", 1, "of disk 1 Written\n",
     "Verified"},
    {"verify on", {floppy::Kind::k1440, true}, "A: /TF /M:4", "", 1, "of disk 1 Written & Verified", ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Prepare : public ::testing::TestWithParam<Case> {};

TEST_P(Prepare, DiskTakenOrRefused) {
    const Case& c = GetParam();
    bool needs_tools = c.disk.with_file || c.disk.deleted_file;
    if (needs_tools && !have_tools()) GTEST_SKIP() << "mtools missing";
    Rig rig("1.44M", "feed=manual", 0);
    rig.add_disk(c.disk.kind, c.disk.formatted);
    rig.files({{"A.TXT", text_bytes(60000)}, {"B.BIN", random_bytes(50000, 3)}});
    fs::path img = rig.box / "DISK01.IMG";
    if (!c.disk.kesdisk.empty()) {
        std::string cmd = c.disk.kesdisk;
        std::string out;
        std::string line = cmd.rfind("bad", 0) == 0
                               ? KESDISK + " bad " + quoted(rig.box) + cmd.substr(3)
                               : KESDISK + " " + cmd + " " + quoted(rig.box) + (cmd == "eject" ? "" : " 1");
        ASSERT_EQ(sh(line, &out), 0) << line << out;
    }
    if (c.disk.with_file || c.disk.deleted_file) {
        TempMachine::write_file(rig.m.root() / "OLD.TXT", "old file");
        ASSERT_EQ(sh("mcopy -i " + quoted(img) + " " + quoted(rig.m.root() / "OLD.TXT") + " ::OLD.TXT"), 0);
        if (c.disk.deleted_file) {
            ASSERT_EQ(sh("mdel -i " + quoted(img) + " ::OLD.TXT"), 0);
        }
    }
    auto r = rig.save(c.options, c.keys);
    ASSERT_EQ(r.exit_code, c.exit_code) << r.out << r.err << tail(r.dump);
    std::string shown = r.dump + r.err;
    if (*c.message) {
        EXPECT_NE(shown.find(c.message), std::string::npos) << tail(r.dump) << r.err;
    }
    if (*c.absent) {
        EXPECT_EQ(shown.find(c.absent), std::string::npos) << tail(r.dump) << r.err;
    }
    if (c.exit_code != 1) return;
    // The disk holds the set and nothing else, and it restores.
    auto s = rig.summary(img);
    EXPECT_TRUE(s.formatted) << "every track of the disk is formatted";
    ASSERT_EQ(s.set_files.size(), 2u);
    if (have_tools()) {
        std::string out;
        EXPECT_EQ(sh("fsck.fat -n " + quoted(img), &out), 0) << out;
        EXPECT_EQ(rig.mdir(img).find("OLD"), std::string::npos) << rig.mdir(img);
    }
    fs::remove_all(rig.c / "DATA");
    auto l = rig.load();
    ASSERT_EQ(l.exit_code, 3) << l.out << l.err << tail(l.dump);
    EXPECT_SAME_TREE(tree(rig.c / "DATA"), rig.original);
}

INSTANTIATE_TEST_SUITE_P(Cases, Prepare, ::testing::ValuesIn(CASES), [](const auto& p) {
    std::string n;
    for (char ch : std::string(p.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

} // namespace
