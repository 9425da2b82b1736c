// Where restored files may go: targets on drives the machine does not
// have, targets and source paths that climb with "..", and source paths
// without a drive, each run headless on a temporary drive map.
#include "tests/e2e/test_restore_support.h"

#include <set>

using namespace rtest;

namespace {

struct Rig : ksxtest::TwoDiskMachine {
    explicit Rig(const std::string& backup_target = "D:\\BAK") {
        TempMachine::write_file(c / "DOCS" / "A.TXT", "first file of the docs\r\n");
        TempMachine::write_file(c / "DOCS" / "SUB" / "B.TXT", "second file, one level down\r\n");
        auto r = kessave(m, job(m, "save.ksx", {backup_target + " /TF /M:0", "C:\\DOCS\\*.* /S"}));
        EXPECT_EQ(r.exit_code, 1) << r.out;
    }
    // Every host path under the machine's directory, the job files left out.
    std::set<std::string> host_paths() const {
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(m.root())) {
            std::string rel = fs::relative(e.path(), m.root()).generic_string();
            if (rel.size() > 4 && rel.substr(rel.size() - 4) == ".ksx")
                continue;
            out.insert(rel);
        }
        return out;
    }
};

} // namespace

TEST(RestoreTargets, TargetOnADriveNotInTheMapEndsTheRunBeforeAnythingIsWritten) {
    struct Case {
        const char* target;
        const char* message;
    } cases[] = {
        {"Q:\\OUT\\", "Invalid drive, Q:"},
        {"Q:OUT", "Invalid drive, Q:"},
        {"1:\\X\\*.BAK", "Invalid drive, 1:"},
    };
    Rig rig;
    auto before = rig.host_paths();
    for (const auto& k : cases) {
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK", std::string("C:\\DOCS\\*.TXT ") + k.target + " /S"}));
        EXPECT_EQ(r.exit_code, 60) << k.target << "\n" << r.out;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.target << "\n" << r.err;
        EXPECT_EQ(rig.host_paths(), before) << k.target;
    }
}

TEST(RestoreTargets, TargetsThatClimbStayOnTheirDriveAndAreListedWhereTheyGo) {
    struct Case {
        const char* target;
        const char* shown;          // the listing line of A.TXT
        std::vector<std::string> files;  // host paths that appear
    } cases[] = {
        {"D:\\A\\..\\..\\B\\*.BAK", " D:\\B\\A.BAK", {"d/B/A.BAK", "d/B/SUB/B.BAK"}},
        {"D:\\OLD\\.\\..\\..\\NEW\\", " D:\\NEW\\A.TXT", {"d/NEW/A.TXT", "d/NEW/SUB/B.TXT"}},
        {"..\\..\\ESC\\", " C:\\ESC\\A.TXT", {"c/ESC/A.TXT", "c/ESC/SUB/B.TXT"}},
    };
    for (const auto& k : cases) {
        Rig rig;
        auto before = rig.host_paths();
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK", std::string("C:\\DOCS\\*.TXT ") + k.target + " /S"}));
        ASSERT_EQ(r.exit_code, 3) << k.target << "\n" << r.out;
        EXPECT_TRUE(dump_has(r, k.shown)) << k.target;
        EXPECT_FALSE(dump_has(r, "..")) << k.target;
        for (const auto& f : k.files)
            EXPECT_TRUE(fs::is_regular_file(rig.m.root() / f)) << k.target << ": " << f;
        // Nothing beside the drives' own directories, and nothing else on them.
        for (const auto& p : rig.host_paths()) {
            if (before.count(p))
                continue;
            bool expected = false;
            for (const auto& f : k.files)
                expected = expected || f == p || f.compare(0, p.size() + 1, p + "/") == 0;
            EXPECT_TRUE(expected) << k.target << ": unexpected " << p;
        }
    }
}

TEST(RestoreTargets, SourcePathWithoutADriveIsTakenFromTheCurrentDrive) {
    const char* sources[] = {"BAK", "C:BAK", "\\BAK", "..\\BAK\\..\\BAK\\"};
    for (auto src : sources) {
        Rig rig("C:\\BAK");
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {src, "C:\\DOCS\\*.TXT D:\\OUT\\ /S"}));
        ASSERT_EQ(r.exit_code, 3) << src << "\n" << r.out;
        EXPECT_NE(r.err.find("2 files restored"), std::string::npos) << src << "\n" << r.err;
        EXPECT_EQ(TempMachine::read_file(rig.d / "OUT" / "SUB" / "B.TXT"),
                  TempMachine::read_file(rig.c / "DOCS" / "SUB" / "B.TXT"))
            << src;
    }
}

// A failing operation on the drive of the backup data is a critical error:
// the Abort/Retry prompt comes, Retry carries on where the run stopped and
// Abort ends it with 16. Tried at every operation of the run on that drive,
// the data reads included.
TEST(RestoreTargets, AFailureOnTheBackupDriveAsksAbortOrRetryWhereverItHits) {
    Rig rig;
    const std::string a = TempMachine::read_file(rig.c / "DOCS" / "A.TXT");
    const std::string b = TempMachine::read_file(rig.c / "DOCS" / "SUB" / "B.TXT");
    int hits = 0;
    for (int skip = 0; skip < 200; ++skip) {
        fs::remove_all(rig.c / "NEW");
        std::string faults = "D:general_failure:1:" + std::to_string(skip);
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK", "C:\\DOCS\\*.TXT C:\\NEW\\ /S"}), "R",
                         {{"KSX_FAULTS", faults}});
        ASSERT_EQ(r.exit_code, 3) << faults << "\n" << r.out;
        EXPECT_EQ(TempMachine::read_file(rig.c / "NEW" / "A.TXT"), a) << faults;
        EXPECT_EQ(TempMachine::read_file(rig.c / "NEW" / "SUB" / "B.TXT"), b) << faults;
        if (!dump_has(r, "Drive D, General failure."))
            break;   // the run ends before the fault's turn
        ++hits;
        if (skip % 4 == 0) {
            auto q = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BAK /O", "C:\\DOCS\\*.TXT C:\\NEW\\ /S"}), "A",
                             {{"KSX_FAULTS", faults}});
            EXPECT_EQ(q.exit_code, 16) << faults << "\n" << q.out;
        }
    }
    // Locating, the index and the data reads are all on that drive.
    EXPECT_GE(hits, 5);
    EXPECT_LT(hits, 200);
}

// The disk check before each 4000-byte chunk makes no directory search while
// the medium stays in: a file of some 80 chunks costs only a handful of
// operations on the backup drive (a fault after 40 of them is never met).
TEST(RestoreTargets, ChunksOfOneFileCostNoSearchOfTheBackupDrive) {
    Rig rig;
    std::string big(320000, '\0');
    uint32_t x = 12345;
    for (auto& ch : big) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 24);   // does not shrink: stored in chunks
    }
    TempMachine::write_file(rig.c / "BIG" / "RAND.BIN", big);
    auto s = kessave(rig.m, job(rig.m, "save2.ksx", {"D:\\BIG /TF /M:0", "C:\\BIG\\*.*"}));
    ASSERT_EQ(s.exit_code, 1) << s.out;
    auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BIG", "C:\\BIG\\*.* C:\\NEW\\"}), "A",
                     {{"KSX_FAULTS", "D:general_failure:1:40"}});
    ASSERT_EQ(r.exit_code, 3) << r.out;
    EXPECT_FALSE(dump_has(r, "General failure"));
    EXPECT_EQ(TempMachine::read_file(rig.c / "NEW" / "RAND.BIN"), big);
}

// Esc in the middle of a file: Cancel Request carries on where the loop was;
// Exit ends with 16 and leaves the file as far as it was written, undated.
TEST(RestoreTargets, EscInTheMiddleOfAFile) {
    Rig rig;
    std::string big(200000, '\0');
    uint32_t x = 777;
    for (auto& ch : big) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 24);   // stored: 50 chunks of 4000 bytes
    }
    TempMachine::write_file(rig.c / "BIG" / "RAND.BIN", big);
    set_mtime(rig.c / "BIG" / "RAND.BIN", 1700000000);   // a stamp no new file has
    auto s = kessave(rig.m, job(rig.m, "save2.ksx", {"D:\\BIG /TF /M:0", "C:\\BIG\\*.*"}));
    ASSERT_EQ(s.exit_code, 1) << s.out;
    // Polls: the counting pass, the loop's, then one per chunk; clicks on
    // the frame answer "no key" and let the run get into the file.
    std::string filler;
    for (int i = 0; i < 12; ++i)
        filler += "poll:click:1:1,";
    {
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BIG", "C:\\BIG\\*.* C:\\NEW\\"}), filler + "poll:Esc,R");
        ASSERT_EQ(r.exit_code, 3) << r.out;
        EXPECT_TRUE(dump_has(r, "Cancel Request"));
        EXPECT_EQ(TempMachine::read_file(rig.c / "NEW" / "RAND.BIN"), big);
    }
    fs::remove_all(rig.c / "NEW");
    {
        auto r = kesload(rig.m, job(rig.m, "load.ksx", {"D:\\BIG", "C:\\BIG\\*.* C:\\NEW\\"}), filler + "poll:Esc,X");
        ASSERT_EQ(r.exit_code, 16) << r.out;
        std::string part = TempMachine::read_file(rig.c / "NEW" / "RAND.BIN");
        EXPECT_GT(part.size(), 0u);
        EXPECT_LT(part.size(), big.size());
        EXPECT_EQ(part, big.substr(0, part.size()));
        DosProbe p(rig.m);
        DosInfo before = p.info("C:\\BIG\\RAND.BIN");
        DosInfo now = p.info("C:\\NEW\\RAND.BIN");
        ASSERT_TRUE(now.found);
        EXPECT_FALSE(now.date == before.date && now.time == before.time) << "the cut file got the backed-up stamp";
    }
}
