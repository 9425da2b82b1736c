// kessave with verification: the machine layer reads written data back in
// pieces of about 1 MB while the next pieces are written, so a write the
// medium did not keep is found some writes later (two pieces on), or when
// its file is stamped or closed. It is still a write
// fault on the target drive, Retry writes the piece again, and the set
// ends byte for byte as a run without the fault made it.
#include <chrono>

#include "tests/e2e/test_backup_set.h"
#include "tests/e2e/test_restore_support.h"

using namespace rtest;
using ksxtest::same_time_below;
using ksxtest::text_of;

namespace {

// big: about 3.3 MB that does not compress, so the data file spans four
// pieces (a piece holds 50 to 57 writes of the ring); medium: 600 KB, one
// piece that is checked when the data file is stamped; small: a few files
// whose set goes out in one write of data and one of the index.
enum class Size { small, medium, big };

void make_tree(const fs::path& c, Size size) {
    if (size == Size::big)
        TempMachine::write_file(c / "DOCS" / "BIG.BIN", random_bytes(3u << 20, 1));
    if (size != Size::small)
        TempMachine::write_file(c / "DOCS" / "SUB" / "MID.BIN", random_bytes(600000, 2));
    TempMachine::write_file(c / "DOCS" / "A.TXT", text_of(9000, 3));
    TempMachine::write_file(c / "DOCS" / "EMPTY.DAT", "");
    TempMachine::write_file(c / "DOCS" / "SUB" / "B.TXT", text_of(4000, 4));
    same_time_below(c);
}

struct Outcome {
    RunResult run;
    std::map<std::string, std::string> set;    // the set's files by name
    std::map<std::string, std::string> source; // the tree backed up
    std::map<std::string, std::string> restored;
};

// A verified backup of a fresh tree with `faults` on the target drive and
// `keys` for the prompts; after a complete set, the tree is restored in
// place of the original.
Outcome back_up(Size size, const std::string& faults, const std::string& keys) {
    ksxtest::TwoDiskMachine t;
    make_tree(t.c, size);
    Outcome r;
    r.source = tree(t.c / "DOCS");
    RunOptions o;
    if (!faults.empty())
        o.env["KSX_FAULTS"] = faults;
    if (!keys.empty())
        o.env["KSX_KEYS"] = keys;
    r.run = run_program(t.m, "kessave", {job(t.m, "save.ksx", {"D:\\BAK /TF", "C:\\DOCS\\*.* /S"})}, o);
    r.set = tree(t.d);
    if (r.run.exit_code == 1) {
        fs::remove_all(t.c / "DOCS");
        RunResult l = kesload(t.m, job(t.m, "load.ksx", {"D:\\BAK", "C:\\DOCS\\*.* /S"}));
        EXPECT_EQ(l.exit_code, 3) << l.out;
        r.restored = tree(t.c / "DOCS");
    }
    return r;
}

bool has_index(const std::map<std::string, std::string>& set) {
    for (const auto& [name, bytes] : set)
        if (name.find(".BK") != std::string::npos)
            return true;
    return false;
}

TEST(BackupVerify, LostWriteIsAWriteFaultAndRetryGivesTheSameSet) {
    struct Case {
        const char* name;
        Size size;
        const char* faults;
    };
    const Case table[] = {
        // The 21st and the 80th write lie in the middle of the first and
        // the second piece: each is found two pieces later, at the latest
        // when the data file is stamped.
        {"a write in the middle of the first piece", Size::big, "D:lost:1:20"},
        {"a write in the middle of the second piece", Size::big, "D:lost:1:80"},
        {"a piece found when the data file is stamped", Size::medium, "D:lost:1:15"},
        {"the only write of a small data file", Size::small, "D:lost:1:0"},
        {"the index, found when its piece is stamped", Size::small, "D:lost:1:1"},
    };
    std::map<Size, Outcome> clean;
    for (Size s : {Size::small, Size::medium, Size::big})
        clean[s] = back_up(s, "", "");
    for (const auto& [size, c] : clean) {
        ASSERT_EQ(c.run.exit_code, 1) << c.run.out << c.run.err;
        EXPECT_NE(c.run.dump.find("Written & Verified"), std::string::npos);
        EXPECT_FALSE(dump_has(c.run, "Write fault"));
        EXPECT_TRUE(c.restored == c.source) << "a verified set restores byte for byte";
        ASSERT_TRUE(has_index(c.set));
    }
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        const Outcome& want = clean[t.size];
        Outcome r = back_up(t.size, t.faults, "R");
        ASSERT_EQ(r.run.exit_code, 1) << r.run.out << r.run.err;
        EXPECT_TRUE(dump_has(r.run, "Drive D, Write fault.")) << r.run.out.substr(0, 3000);
        ASSERT_EQ(r.set.size(), want.set.size());
        for (const auto& [name, bytes] : want.set) {
            auto it = r.set.find(name);
            ASSERT_NE(it, r.set.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name << " differs from the set made without the fault";
        }
        EXPECT_TRUE(r.restored == r.source);
    }
}

TEST(BackupVerify, AbortAtALostWriteEndsWithoutAnIndex) {
    struct Case {
        Size size;
        const char* faults;
    };
    for (const Case& t : {Case{Size::big, "D:lost:1:20"}, Case{Size::medium, "D:lost:1:15"}}) {
        SCOPED_TRACE(t.faults);
        Outcome r = back_up(t.size, t.faults, "A");
        EXPECT_EQ(r.run.exit_code, 16) << r.run.out << r.run.err;
        EXPECT_TRUE(dump_has(r.run, "Drive D, Write fault."));
        EXPECT_FALSE(has_index(r.set)) << "a set whose data did not verify got an index";
    }
}

} // namespace
