// kessave with compression on a second thread (KSX_THREADS=2) writes the
// same set, the same screens and the same end as with one thread
// (KSX_THREADS=1).
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "tests/e2e/test_backup_set.h"

using namespace ksxtest;

namespace {

// Files that cut the 60 KB fills and 2048-byte blocks at every kind of
// place: many small files to a fill, files across fills, sizes on the
// boundaries, files stored as they are (random, or a packed archive's
// name), one whose first block is random and the rest text.
void make_tree(const fs::path& c) {
    std::mt19937 rng(7);
    for (unsigned i = 0; i < 240; ++i) {
        size_t n = rng() % 3000;
        std::string body = i % 5 == 0 ? random_bytes(n, i) : text_of(n, i);
        TempMachine::write_file(c / ("S" + std::to_string(i % 3)) / ("F" + std::to_string(i) + ".TXT"), body);
    }
    TempMachine::write_file(c / "BIG.TXT", text_of(200000, 1));
    TempMachine::write_file(c / "RAND.BIN", random_bytes(70000, 2));
    TempMachine::write_file(c / "MIX.BIN", random_bytes(3000, 3) + text_of(100000, 4));
    TempMachine::write_file(c / "PACK.ZIP", text_of(9000, 5));
    TempMachine::write_file(c / "EMPTY.DAT", "");
    TempMachine::write_file(c / "B2048.TXT", text_of(2048, 6));
    TempMachine::write_file(c / "B61440.TXT", text_of(61440, 7));
    TempMachine::write_file(c / "B61441.TXT", text_of(61441, 8));
    same_time_below(c);
}

struct Outcome {
    RunResult run;
    std::map<std::string, std::string> set;   // the set's files by name
};

Outcome back_up(const std::string& job, const char* threads) {
    TwoDiskMachine t;
    make_tree(t.c);
    TempMachine::write_file(t.m.root() / "JOB.KSX", job);
    RunOptions o;
    if (threads)
        o.env["KSX_THREADS"] = threads;
    Outcome r{run_program(t.m, "kessave", {"JOB.KSX"}, o), {}};
    for (const auto& f : fs::recursive_directory_iterator(t.d))
        if (f.is_regular_file())
            r.set[fs::relative(f.path(), t.d).string()] = TempMachine::read_file(f.path());
    return r;
}

TEST(BackupThreads, SameSetScreensAndEndAsOneThread) {
    const char* jobs[] = {
        "D:\\BAK /TF /NV\r\nC:\\*.* /S\r\n",
        "D:\\BAK /TF\r\nC:\\*.* /S\r\n",
        "D:\\BAK /TF /E /NV\r\nC:\\*.* /S\r\n",
    };
    for (const char* job : jobs) {
        SCOPED_TRACE(job);
        Outcome one = back_up(job, "1");
        Outcome two = back_up(job, "2");
        ASSERT_EQ(one.run.exit_code, 1) << one.run.out << one.run.err;
        EXPECT_EQ(two.run.exit_code, one.run.exit_code) << two.run.out << two.run.err;
        EXPECT_EQ(two.run.out, one.run.out);
        EXPECT_EQ(two.run.dump, one.run.dump);
        ASSERT_GE(one.set.size(), 2u);   // a data file and the index
        ASSERT_EQ(two.set.size(), one.set.size());
        for (const auto& [name, bytes] : one.set) {
            auto it = two.set.find(name);
            ASSERT_NE(it, two.set.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name << " differs";
        }
        // The tree's text compresses: the set is smaller than the data.
        size_t stored = 0;
        for (const auto& [name, bytes] : two.set)
            stored += bytes.size();
        EXPECT_LT(stored, 800000u);
    }
}

} // namespace
