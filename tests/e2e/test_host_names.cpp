// Host names across a round trip: kessave keeps them in a table beside the
// index and the log copies, kesload gives them back where they are free,
// and the headless listing shows them. A set without the table restores
// under its DOS names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

// Host files (path under c -> content), with names DOS cannot hold.
const std::map<std::string, std::string> kTree = {
    {"My Docs/Annual Report.doc", "annual"},
    {"My Docs/plain.txt", "plain"},
    {"My Docs/Report.TXT", "upper"},
    {"My Docs/report.txt", "lower"},   // differs from the one above only in case
    {"docs/changelog.Debian.gz", "z"},
    {"docs/README", "readme"},
};

std::map<std::string, std::string> host_tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = TempMachine::read_file(e.path());
    return out;
}

struct Rig {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path d = m.add_drive('D', "d");
    std::string set;
    Rig() {
        m.write();
        for (const auto& [p, content] : kTree)
            TempMachine::write_file(c / "src" / p, content);
        RunResult r = run("kessave", "D:\\BAK /TF\r\nC:\\SRC\\*.* /S\r\n");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        for (const auto& e : fs::directory_iterator(d / "BAK"))
            if (e.path().extension() == ".BK1")
                set = e.path().stem().string();
    }
    RunResult run(const std::string& prog, const std::string& job) {
        TempMachine::write_file(m.root() / "JOB.KSX", job);
        RunOptions o;
        o.dump = false;
        return run_program(m, prog, {"JOB.KSX"}, o);
    }
    fs::path table() const { return d / "BAK" / (set + ".KNT"); }
};

TEST(HostNames, TableBesideTheIndexNamesWhatDosCannot) {
    Rig rig;
    ASSERT_EQ(rig.set.size(), 8u);
    std::string t = TempMachine::read_file(rig.table());
    ASSERT_EQ(t.rfind("KNT1\r\n", 0), 0u) << t;
    for (const char* host : {"\tMy Docs\r\n", "\tAnnual Report.doc\r\n", "\tchangelog.Debian.gz\r\n",
                             "\tplain.txt\r\n", "\tReport.TXT\r\n", "\treport.txt\r\n", "\tsrc\r\n", "\tdocs\r\n"})
        EXPECT_NE(t.find(host), std::string::npos) << host << "\n" << t;
    // A host name that is its DOS name needs no line.
    EXPECT_EQ(t.find("\tREADME\r\n"), std::string::npos) << t;
}

TEST(HostNames, TableCoversEveryLevelWhereFilesAndDirectoriesAlternate) {
    // Each level holds files, a name DOS can hold and the next level, so the
    // list goes back and forth between a directory and the ones below it.
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path d = m.add_drive('D', "d");
    m.write();
    std::vector<std::string> want = {"src"};
    fs::path dir = c / "src";
    for (const char* level : {"A dir", "B dir", "C dir"}) {
        for (int i = 1; i <= 3; ++i) {
            const std::string name = "file " + std::to_string(i) + ".txt";
            TempMachine::write_file(dir / name, name);
            want.push_back(name);
        }
        TempMachine::write_file(dir / "KEEP.TXT", "k");
        dir /= level;
        want.push_back(level);
    }
    TempMachine::write_file(dir / "last file.txt", "l");
    want.push_back("last file.txt");
    TempMachine::write_file(m.root() / "JOB.KSX", "D:\\BAK /TF\r\nC:\\SRC\\*.* /S\r\n");
    RunOptions o;
    o.dump = false;
    RunResult r = run_program(m, "kessave", {"JOB.KSX"}, o);
    ASSERT_EQ(r.exit_code, 1) << r.err;
    std::string table;
    for (const auto& e : fs::directory_iterator(d / "BAK"))
        if (e.path().extension() == ".KNT")
            table = TempMachine::read_file(e.path());
    ASSERT_EQ(table.rfind("KNT1\r\n", 0), 0u) << table;
    std::vector<std::string> got;
    for (size_t pos = 6; pos < table.size();) {
        size_t end = table.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << table;
        const std::string line = table.substr(pos, end - pos);
        pos = end + 2;
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        got.push_back(line.substr(tab + 1));
        EXPECT_NE(got.back(), "KEEP.TXT") << table;
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << table;
}

TEST(HostNames, RestoreElsewhereGivesTheHostNamesBack) {
    Rig rig;
    RunResult r = rig.run("kesload", "D:\\BAK\r\nC:\\SRC\\*.* C:\\NEW\\ /S\r\n");
    ASSERT_EQ(r.exit_code, 3) << r.err;
    std::map<std::string, std::string> want;
    for (const auto& [p, content] : kTree)
        want[p] = content;
    EXPECT_EQ(host_tree(rig.c / "NEW"), want);

    // Back in place after a delete: the same names again.
    fs::remove_all(rig.c / "src" / "My Docs");
    r = rig.run("kesload", "D:\\BAK /O\r\nC:\\SRC\\*.* /S\r\n");
    ASSERT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(host_tree(rig.c / "src"), want);
}

TEST(HostNames, WithoutTheTableTheSetRestoresUnderDosNames) {
    Rig rig;
    fs::remove(rig.table());
    RunResult r = rig.run("kesload", "D:\\BAK\r\nC:\\SRC\\DOCS\\*.* C:\\NEW\\\r\n");
    ASSERT_EQ(r.exit_code, 3) << r.err;
    std::map<std::string, std::string> got = host_tree(rig.c / "NEW");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.count("README"), 1u);
    EXPECT_EQ(got.count("changelog.Debian.gz"), 0u);
    for (const auto& [p, content] : got)
        EXPECT_TRUE(p == "README" || std::regex_match(p, std::regex(R"(CH~[0-9A-Z]{5}\.GZ)"))) << p;
}

TEST(HostNames, CompareRenamesNothingAndTheListingShowsBothNames) {
    Rig rig;
    RunResult v = rig.run("kesload", "D:\\BAK /VERIFY\r\nC:\\SRC\\*.* /S\r\n");
    EXPECT_EQ(v.exit_code, 3) << v.err;
    EXPECT_NE(v.out.find(", 0 different"), std::string::npos) << v.out;
    std::map<std::string, std::string> want(kTree.begin(), kTree.end());
    EXPECT_EQ(host_tree(rig.c / "src"), want);

    RunResult l = rig.run("kesload", "D:\\BAK /DBS\r\n");
    EXPECT_EQ(l.exit_code, 5) << l.err;
    // The entry's line, then its host name.
    std::regex pair(R"(AN~[0-9A-Z]{5} DOC .*\n    host name: Annual Report\.doc\n)");
    EXPECT_TRUE(std::regex_search(l.out, pair)) << l.out;
    EXPECT_NE(l.out.find("    host name: report.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("    host name: Report.TXT\n"), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find("host name: README"), std::string::npos) << l.out;
}

// A set over several media keeps its table beside the log copy too, so a
// restore that loads the log copy still finds the names.
TEST(HostNames, TableBesideTheLogCopy) {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path a = m.add_drive('A', "a", "removable capacity=40960");
    m.write();
    TempMachine::write_file(c / "data" / "Big File.bin", random_bytes(60000, 5));
    TempMachine::write_file(m.root() / "JOB.KSX", "A: /TF\r\nC:\\DATA\\*.*\r\n");
    RunOptions o;
    o.dump = false;
    ASSERT_EQ(run_program(m, "kessave", {"JOB.KSX"}, o).exit_code, 1);
    std::string set;
    for (const auto& e : fs::recursive_directory_iterator(a))
        if (e.path().extension() == ".BK1")
            set = e.path().stem().string();
    ASSERT_FALSE(set.empty());
    fs::path log_table = c / "}H_DD_N{" / (set + ".KNT");
    ASSERT_TRUE(fs::exists(log_table));
    EXPECT_NE(TempMachine::read_file(log_table).find("\tBig File.bin\r\n"), std::string::npos);
    // Only the log copy's table is left.
    for (const auto& e : fs::recursive_directory_iterator(a))
        if (e.path().extension() == ".KNT")
            fs::remove(e.path());
    TempMachine::write_file(m.root() / "JOB.KSX", "A:\r\nC:\\DATA\\*.* C:\\NEW\\\r\n");
    RunResult r = run_program(m, "kesload", {"JOB.KSX"}, o);
    ASSERT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(TempMachine::read_file(c / "NEW" / "Big File.bin"), TempMachine::read_file(c / "data" / "Big File.bin"));
}

} // namespace
