// A backup set is outside input: damaged at random (flipped bytes, cut
// files, fields set to all ones, a lost index rebuilt with Build), it must
// never crash or hang kesload, and nothing may appear outside the drive map.
// The seeds are fixed, so a failure is repeatable.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

std::set<std::string> entries_outside_drives(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (rel == "c" || rel == "d") {
            it.disable_recursion_pending();
            continue;
        }
        out.insert(rel);
    }
    return out;
}

void damage(const fs::path& file, std::mt19937& rng) {
    std::string bytes = TempMachine::read_file(file);
    if (bytes.empty())
        return;
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    switch (pick(3)) {
    case 0:  // a few flipped bytes
        for (size_t i = 0, n = 1 + pick(8); i < n; ++i)
            bytes[pick(bytes.size())] ^= static_cast<char>(1 + pick(255));
        break;
    case 1:  // cut short
        bytes.resize(pick(bytes.size()));
        break;
    default:  // a 32-bit field set to all ones (counts, sizes, offsets)
        if (bytes.size() >= 4) {
            size_t at = pick(bytes.size() - 3);
            bytes.replace(at, 4, 4, '\xFF');
        }
        break;
    }
    TempMachine::write_file(file, bytes);
}

TEST(RestoreDamage, RandomlyDamagedSetsNeverCrashHangOrWriteOutsideTheMap) {
    TwoDiskMachine t;
    for (int i = 0; i < 12; ++i) {
        std::string name = "F" + std::to_string(i) + ".DAT";
        std::string content = i % 3 == 0 ? random_bytes(3000 + 700 * i, static_cast<unsigned>(i))
                                         : std::string(2500 + 900 * i, static_cast<char>('a' + i));
        TempMachine::write_file(t.c / "SRC" / (i < 6 ? "" : "SUB") / name, content);
    }
    TempMachine::write_file(t.m.root() / "SAVE.KSX", "D:\\SET /TF /NV\r\nC:\\SRC\\*.* /S\r\n");
    ASSERT_EQ(run_program(t.m, "kessave", {"SAVE.KSX"}).exit_code, 1);
    TempMachine::write_file(t.m.root() / "LOAD.KSX", "D:\\SET /O\r\nC:\\SRC\\*.* C:\\OUT\\ /S\r\n");

    std::vector<fs::path> set_files;
    for (const auto& e : fs::directory_iterator(t.d / "SET"))
        set_files.push_back(e.path());
    std::sort(set_files.begin(), set_files.end());
    ASSERT_EQ(set_files.size(), 2u);   // one data file and the index
    std::map<fs::path, std::string> pristine;
    for (const auto& f : set_files)
        pristine[f] = TempMachine::read_file(f);
    const std::set<std::string> outside = entries_outside_drives(t.m.root());

    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        for (const auto& [f, bytes] : pristine)
            TempMachine::write_file(f, bytes);
        fs::remove_all(t.c / "OUT");
        std::mt19937 rng(seed);
        RunOptions opt;
        opt.dump = false;
        opt.timeout_s = 60;
        if (seed % 5 == 0) {
            // The index is lost: Build reads the damaged data file.
            fs::remove(set_files[0].extension() == "._01" ? set_files[1] : set_files[0]);
            damage(set_files[0].extension() == "._01" ? set_files[0] : set_files[1], rng);
            opt.env["KSX_KEYS"] = "B";
        } else {
            damage(set_files[std::uniform_int_distribution<size_t>(0, 1)(rng)], rng);
        }
        RunResult r = run_program(t.m, "kesload", {"LOAD.KSX"}, opt);
        EXPECT_FALSE(r.timed_out);
        // kesload's codes are 3 and up; a sanitizer ends with 1, a signal above 128.
        EXPECT_GE(r.exit_code, 3) << r.err.substr(0, 4000);
        EXPECT_LT(r.exit_code, 70) << r.err.substr(0, 4000);
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 4000);
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err.substr(0, 4000);
        EXPECT_EQ(entries_outside_drives(t.m.root()), outside);
    }
}

} // namespace
