// kesload decoding on a second thread (as users run it, and with
// KSX_THREADS=2) restores and compares the same files, with the same
// screens, messages and end, as with one thread (KSX_THREADS=1), on a good
// set and on damaged ones.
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

// Many small files in a few directories: text of every size up to just
// under a chunk's worth of stored bytes, incompressible ones, empty ones,
// zeros that decode in several chunks from a few stored bytes, and every
// hundredth a text of 2,500 bytes (the damaged test's targets).
void make_small_tree(const fs::path& src) {
    std::mt19937 rng(21);
    for (unsigned i = 0; i < 600; ++i) {
        const fs::path dir = src / ("D" + std::to_string(i % 5));
        const std::string name = "S" + std::to_string(i) + (i % 4 == 0 ? ".DAT" : ".TXT");
        const size_t n = rng() % 3500;
        std::string body = i % 17 == 0 ? random_bytes(n, i) : text_of(n, 1000 + i);
        if (i % 50 == 7)
            body = std::string(80000, '\0');
        if (i % 45 == 0)
            body.clear();
        if (i % 100 == 42)
            body = text_of(2500, 7 + i);
        TempMachine::write_file(dir / name, body);
    }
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

    explicit Rig(void (*make)(const fs::path&) = make_tree) {
        make(t.c / "SRC");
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

void expect_same(const Rig::Outcome& two, const Rig::Outcome& one);

// Runs the job with one thread, with two (small files in batches, large
// ones chunk by chunk) and as users run it (small files in batches), and
// expects the same.
void expect_same_both_ways(Rig& rig, const std::string& job, bool fresh, int code = -1) {
    Rig::Outcome one = rig.restore(job, "1", fresh);
    Rig::Outcome two = rig.restore(job, "2", fresh);
    if (code >= 0) {
        EXPECT_EQ(one.run.exit_code, code) << one.run.out << one.run.err;
    }
    {
        SCOPED_TRACE("KSX_THREADS=2");
        expect_same(two, one);
    }
    SCOPED_TRACE("KSX_THREADS unset");
    expect_same(rig.restore(job, "", fresh), one);
}

void expect_same(const Rig::Outcome& two, const Rig::Outcome& one) {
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

// What was restored is the source, byte for byte.
void expect_out_is_source(Rig& rig) {
    auto src = tree_of(rig.t.c / "SRC");
    auto out = tree_of(rig.t.c / "OUT");
    ASSERT_EQ(out.size(), src.size());
    for (const auto& [name, bytes] : src)
        EXPECT_TRUE(out[name] == bytes) << name;
}

const char* const RESTORE = "D:\\SET /O\r\nC:\\SRC\\*.* C:\\OUT\\ /S\r\n";
const char* const COMPARE = "D:\\SET /VERIFY\r\nC:\\SRC\\*.* C:\\OUT\\ /S\r\n";

TEST(RestoreThreads, GoodSetRestoresAndComparesAlike) {
    Rig rig;
    ASSERT_FALSE(rig.data.empty());
    expect_same_both_ways(rig, RESTORE, true, 3);
    expect_out_is_source(rig);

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

// Small files are decoded ahead a batch at a time: the same files, screens
// and end, also where files are passed over and where they replace others.
TEST(RestoreThreads, ManySmallFilesRestoreAndCompareAlike) {
    Rig rig(make_small_tree);
    ASSERT_FALSE(rig.data.empty());
    expect_same_both_ways(rig, RESTORE, true, 3);
    expect_out_is_source(rig);

    // Every file there already: each replaces the one before (/O).
    expect_same_both_ways(rig, RESTORE, false, 3);
    // A selection that passes over every fourth file.
    expect_same_both_ways(rig, "D:\\SET /O\r\nC:\\SRC\\*.TXT C:\\OUT\\ /S\r\n", true, 3);

    // Compare: a few files changed, one cut short.
    rig.restore(RESTORE, "1", true);
    for (const char* f : {"D2/S42.TXT", "D2/S242.TXT", "D2/S342.TXT"}) {
        std::string b = TempMachine::read_file(rig.t.c / "OUT" / f);
        ASSERT_FALSE(b.empty()) << f;
        b[b.size() / 2] ^= 1;
        TempMachine::write_file(rig.t.c / "OUT" / f, b);
    }
    std::string cut = TempMachine::read_file(rig.t.c / "OUT" / "D2" / "S142.TXT");
    cut.resize(cut.size() - 1);
    TempMachine::write_file(rig.t.c / "OUT" / "D2" / "S142.TXT", cut);
    Rig::Outcome one = rig.restore(COMPARE, "1", false);
    EXPECT_EQ(one.run.exit_code, 45);
    EXPECT_TRUE(said(one.run, "DATA COMPARE ERROR")) << one.run.out;
    expect_same_both_ways(rig, COMPARE, false, 45);
}

TEST(RestoreThreads, DamagedSmallFilesReportAlike) {
    Rig rig(make_small_tree);
    ASSERT_FALSE(rig.data.empty());
    // The stored bytes of a file begin after the NUL ending its header's
    // path.
    auto stored_at = [&](const std::string& name) {
        const size_t at = rig.pristine.find("\\" + name + std::string(1, '\0'));
        EXPECT_NE(at, std::string::npos) << name;
        return at == std::string::npos ? 0 : at + name.size() + 2;
    };
    struct Damage {
        const char* what;
        std::vector<const char*> files;   // a byte flipped early in each one's stored bytes
        double cut;                       // the data file cut at this fraction (1: whole)
    };
    const Damage cases[] = {
        {"one small file", {"S242.TXT"}, 1.0},
        {"small files close together", {"S42.TXT", "S142.TXT", "S442.TXT"}, 1.0},
        {"cut among small files", {}, 0.5},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::string bytes = rig.pristine;
        for (const char* f : d.files) {
            const size_t at = stored_at(f) + 20;
            ASSERT_LT(at, bytes.size());
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        }
        bytes.resize(static_cast<size_t>(d.cut * static_cast<double>(bytes.size())));
        TempMachine::write_file(rig.data, bytes);
        Rig::Outcome one = rig.restore(RESTORE, "1", true);
        EXPECT_EQ(one.run.exit_code, 45);
        EXPECT_TRUE(said(one.run, "CRC value did not check") || said(one.run, "ends early")) << one.run.out;
        expect_same_both_ways(rig, RESTORE, true, 45);
        // Compared against the good files, the damage reports alike too.
        TempMachine::write_file(rig.data, rig.pristine);
        rig.restore(RESTORE, "1", true);
        TempMachine::write_file(rig.data, bytes);
        expect_same_both_ways(rig, COMPARE, false, 45);
    }
}

} // namespace
