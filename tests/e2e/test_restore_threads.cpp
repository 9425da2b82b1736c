// kesload decoding on a second thread (KSX_THREADS=2) restores and
// compares the same files, with the same screens, messages and end, as
// with one thread (KSX_THREADS=1), on a good set and on damaged ones.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>

#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

// Files whose stored bytes take one chunk or many, one read or several,
// chunks the decoder cuts at its output limit (zeros), a stored file, and
// sizes about where the loop stops handing files over.
void make_tree(const fs::path& src) {
    std::mt19937 rng(11);
    for (unsigned i = 0; i < 40; ++i) {
        size_t n = rng() % 5000;
        TempMachine::write_file(src / "SMALL" / ("F" + std::to_string(i) + ".TXT"), text_of(n, i));
    }
    for (unsigned i = 0; i < 8; ++i)
        TempMachine::write_file(src / "MID" / ("M" + std::to_string(i) + ".TXT"), text_of(12000 + 9000 * i, 100 + i));
    TempMachine::write_file(src / "BIG.TXT", text_of(600000, 1));
    TempMachine::write_file(src / "ZERO.DAT", std::string(700000, '\0'));
    TempMachine::write_file(src / "RAND.BIN", random_bytes(90000, 2));
    TempMachine::write_file(src / "MIX.BIN", random_bytes(5000, 3) + text_of(150000, 4));
    TempMachine::write_file(src / "LAST.TXT", text_of(40000, 5));
    same_time_below(src);
}

std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir))
        return files;
    for (const auto& f : fs::recursive_directory_iterator(dir))
        if (f.is_regular_file())
            files[fs::relative(f.path(), dir).string()] = TempMachine::read_file(f.path());
    return files;
}

struct Rig {
    TwoDiskMachine t;
    fs::path data;   // the set's data file
    std::string pristine;

    Rig() {
        make_tree(t.c / "SRC");
        TempMachine::write_file(t.m.root() / "SAVE.KSX", "D:\\SET /TF /NV\r\nC:\\SRC\\*.* /S\r\n");
        RunOptions o;
        o.env["KSX_THREADS"] = "1";
        EXPECT_EQ(run_program(t.m, "kessave", {"SAVE.KSX"}, o).exit_code, 1);
        for (const auto& e : fs::directory_iterator(t.d / "SET"))
            if (e.path().extension() == "._01")   // the one data file
                data = e.path();
        pristine = TempMachine::read_file(data);
    }

    struct Outcome {
        RunResult run;
        std::map<std::string, std::string> out;   // the restored tree
    };

    // One kesload run on the job with the given threads setting; with
    // `fresh` the target directory is emptied first.
    Outcome restore(const std::string& job, const char* threads, bool fresh) {
        if (fresh)
            fs::remove_all(t.c / "OUT");
        TempMachine::write_file(t.m.root() / "LOAD.KSX", job);
        RunOptions o;
        o.env["KSX_THREADS"] = threads;
        Outcome r{run_program(t.m, "kesload", {"LOAD.KSX"}, o), {}};
        r.out = tree_of(t.c / "OUT");
        return r;
    }
};

// The run's own duration is the one thing that may differ.
std::string without_elapsed(const std::string& s) {
    static const std::regex elapsed("[0-9]+:[0-9]+\\.[0-9]+ elapsed time");
    return std::regex_replace(s, elapsed, "elapsed time");
}

bool said(const RunResult& r, const char* text) {
    return r.out.find(text) != std::string::npos || r.dump.find(text) != std::string::npos;
}

// Runs the job with one thread and with two and expects the same.
void expect_same_both_ways(Rig& rig, const std::string& job, bool fresh, int code = -1) {
    Rig::Outcome one = rig.restore(job, "1", fresh);
    Rig::Outcome two = rig.restore(job, "2", fresh);
    if (code >= 0) {
        EXPECT_EQ(one.run.exit_code, code) << one.run.out << one.run.err;
    }
    EXPECT_EQ(two.run.exit_code, one.run.exit_code) << two.run.out << two.run.err;
    EXPECT_EQ(without_elapsed(two.run.out), without_elapsed(one.run.out));
    EXPECT_EQ(without_elapsed(two.run.err), without_elapsed(one.run.err));
    EXPECT_EQ(without_elapsed(two.run.dump), without_elapsed(one.run.dump));
    ASSERT_EQ(two.out.size(), one.out.size());
    for (const auto& [name, bytes] : one.out) {
        auto it = two.out.find(name);
        ASSERT_NE(it, two.out.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
}

const char* const RESTORE = "D:\\SET /O\r\nC:\\SRC\\*.* C:\\OUT\\ /S\r\n";
const char* const COMPARE = "D:\\SET /VERIFY\r\nC:\\SRC\\*.* C:\\OUT\\ /S\r\n";

TEST(RestoreThreads, GoodSetRestoresAndComparesAlike) {
    Rig rig;
    ASSERT_FALSE(rig.data.empty());
    expect_same_both_ways(rig, RESTORE, true, 3);
    // What was restored is the source, byte for byte.
    auto src = tree_of(rig.t.c / "SRC");
    auto out = tree_of(rig.t.c / "OUT");
    ASSERT_EQ(out.size(), src.size());
    for (const auto& [name, bytes] : src)
        EXPECT_TRUE(out[name] == bytes) << name;

    // Compare mode: a file changed in its middle and one cut short differ.
    std::string big = TempMachine::read_file(rig.t.c / "OUT" / "BIG.TXT");
    big[big.size() / 2] ^= 1;
    TempMachine::write_file(rig.t.c / "OUT" / "BIG.TXT", big);
    std::string zero = TempMachine::read_file(rig.t.c / "OUT" / "ZERO.DAT");
    zero.resize(zero.size() - 100);
    TempMachine::write_file(rig.t.c / "OUT" / "ZERO.DAT", zero);
    Rig::Outcome one = rig.restore(COMPARE, "1", false);
    EXPECT_TRUE(said(one.run, "DATA COMPARE ERROR")) << one.run.out;
    expect_same_both_ways(rig, COMPARE, false, one.run.exit_code);
}

TEST(RestoreThreads, DamagedSetsReportAlike) {
    Rig rig;
    ASSERT_FALSE(rig.data.empty());
    const size_t n = rig.pristine.size();
    struct Damage {
        const char* what;
        std::vector<double> flips;   // bytes flipped at these fractions of the data file
        double cut;                  // the data file cut at this fraction (1: whole)
    };
    const Damage cases[] = {
        {"flipped bytes in compressed data", {0.3, 0.55, 0.8}, 1.0},
        {"runs of bytes set to all ones", {0.45}, 1.0},
        {"cut inside a large file", {}, 0.6},
        {"flipped and cut", {0.2}, 0.9},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::string bytes = rig.pristine;
        for (double f : d.flips) {
            size_t at = static_cast<size_t>(f * static_cast<double>(n));
            if (d.what[0] == 'r')
                bytes.replace(at, 64, 64, '\xFF');
            else
                bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        }
        bytes.resize(static_cast<size_t>(d.cut * static_cast<double>(n)));
        TempMachine::write_file(rig.data, bytes);
        Rig::Outcome one = rig.restore(RESTORE, "1", true);
        // The damage shows: a file did not check, or the data ended early.
        EXPECT_TRUE(said(one.run, "CRC value did not check") || said(one.run, "ends early")) << one.run.out;
        expect_same_both_ways(rig, RESTORE, true, one.run.exit_code);
        // Comparing against the good files reports the damage alike too.
        TempMachine::write_file(rig.data, rig.pristine);
        rig.restore(RESTORE, "1", true);
        TempMachine::write_file(rig.data, bytes);
        expect_same_both_ways(rig, COMPARE, false, one.run.exit_code);
    }
}

} // namespace
