// What a new user meets first: --help and --version, the usage line, a
// missing drive map, kesname, headless runs from scripts, the guide and the
// manual pages, and an installed copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/machine.h"

using namespace ksxtest;

namespace {

int count_lines_matching(const std::string& text, const std::regex& re) {
    std::istringstream in(text);
    int n = 0;
    for (std::string l; std::getline(in, l);)
        n += std::regex_match(l, re) ? 1 : 0;
    return n;
}

std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    auto nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A machine whose drive map does not exist.
RunOptions no_map(const TempMachine& m) {
    RunOptions o;
    o.env["KSX_DRIVES"] = (m.root() / "nowhere" / "drives.map").string();
    o.dump = false;
    return o;
}

TEST(Newcomer, HelpAndVersionWorkWithoutADriveMap) {
    TempMachine m;   // its map is never written
    for (const std::string prog : {"kessave", "kesload", "keshand", "kesname"}) {
        for (const std::string opt : {"--help", "-h"}) {
            RunResult r = run_program(m, prog, {opt}, no_map(m));
            EXPECT_EQ(r.exit_code, 0) << prog << opt << r.err;
            EXPECT_EQ(r.out.rfind("Usage: " + prog + " ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("man " + prog), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
        for (const std::string opt : {"--version", "-V"}) {
            RunResult r = run_program(m, prog, {opt}, no_map(m));
            EXPECT_EQ(r.exit_code, 0) << prog << opt;
            EXPECT_TRUE(std::regex_match(r.out, std::regex(prog + " \\(Kestrix\\) [0-9]+\\.[0-9]+\\.[0-9]+\n")))
                << r.out;
        }
    }
}

TEST(Newcomer, NoArgumentGivesTheFixedTextThenTheUsageWithCode10) {
    TempMachine m;
    for (const std::string prog : {"kessave", "kesload"}) {
        RunResult r = run_program(m, prog, {}, no_map(m));
        EXPECT_EQ(r.exit_code, 10) << prog;
        EXPECT_EQ(r.err, "\n No input file\nUsage: " + prog + " JOB.KSX [/C:colours]\nTry '" + prog +
                             " --help' for more.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(Newcomer, AMissingDriveMapSaysWhereItLookedAndWhatOneLooksLike) {
    TempMachine m;
    TempMachine::write_file(m.root() / "job.ksx", "D: /TF\r\n");
    struct Case {
        std::string prog;
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases = {
        {"kessave", {"job.ksx"}, 70},
        {"kesload", {"job.ksx"}, 70},
        {"keshand", {"KESTRIX.EXE", "X", "KESSAVE.EXE", "LAST.KSX"}, 2},
        {"kesname", {"job.ksx"}, 2},
    };
    const std::string where = (m.root() / "nowhere" / "drives.map").string();
    for (const auto& c : cases) {
        RunResult r = run_program(m, c.prog, c.args, no_map(m));
        EXPECT_EQ(r.exit_code, c.code) << c.prog << r.err;
        EXPECT_NE(r.err.find("the drive map was looked for in " + where + " (named by KSX_DRIVES)"),
                  std::string::npos) << r.err;
        EXPECT_NE(r.err.find("A minimal drive map"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("    C: /"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Full syntax: 'man " + c.prog + "'"), std::string::npos) << r.err;
    }
    // A broken map names its line and the syntax, without the beginner's text.
    TempMachine::write_file(m.map_file(), "C: c bogus\n");
    fs::create_directories(m.root() / "c");
    RunOptions o;
    o.dump = false;
    RunResult r = run_program(m, "kessave", {"job.ksx"}, o);
    EXPECT_EQ(r.exit_code, 70);
    EXPECT_NE(r.err.find("drives.map:1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Full syntax"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("A minimal drive map"), std::string::npos) << r.err;
}

// A tree of `n` files of known sizes on C:, and D: for the sets.
struct Tree {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    fs::path d = m.add_drive('D', "d");
    uint64_t bytes = 0;
    explicit Tree(int n) {
        m.write();
        for (int i = 0; i < n; ++i) {
            std::string content(static_cast<size_t>(100 + 37 * i), static_cast<char>('a' + i % 26));
            TempMachine::write_file(c / "WORK" / ("F" + std::to_string(i) + ".TXT"), content);
            bytes += content.size();
        }
    }
    RunResult run(const std::string& prog, const std::string& job, RunOptions o = {}) {
        TempMachine::write_file(m.root() / "JOB.KSX", job);
        return run_program(m, prog, {"JOB.KSX"}, o);
    }
};

TEST(Newcomer, HeadlessBackupLogsToStdoutOnceAndEndsWithASummary) {
    Tree t(30);
    RunResult r = t.run("kessave", "D:\\BAK /TF\r\nC:\\WORK\\*.*\r\n");
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    // The closing message is a diagnostic, the log is stdout.
    EXPECT_NE(r.err.find(" 30 files, "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" C:\\WORK\\F29.TXT\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("C:\\WORK\\F29.TXT"), std::string::npos);
    // The file counter is rewritten in place after every file: the log
    // holds its final value only, not 0, 1, 2, ...
    EXPECT_EQ(count_lines_matching(r.out, std::regex(" *[0-9]+")), 3) << r.out;
    EXPECT_EQ(count_lines_matching(r.out, std::regex(" +30")), 1) << r.out;
    EXPECT_EQ(count_lines_matching(r.out, std::regex(" +29")), 0) << r.out;
    // The set written is named in the summary, which is the log's last line.
    std::string set;
    for (const auto& e : fs::directory_iterator(t.d / "BAK"))
        if (e.path().extension() == ".BK1")
            set = e.path().stem().string();
    ASSERT_EQ(set.size(), 8u);
    EXPECT_EQ(last_line(r.out), "kessave: set " + set + " in D:\\BAK\\, 1 medium, 30 files, " +
                                    std::to_string(t.bytes) + " bytes");

    // A compare after one file changed: the summary counts the difference.
    TempMachine::write_file(t.c / "WORK" / "F3.TXT", std::string(211, 'X'));
    RunResult v = t.run("kesload", "D:\\BAK /VERIFY\r\nC:\\WORK\\*.*\r\n");
    EXPECT_EQ(last_line(v.out), "kesload: set " + set + " in D:\\BAK\\, 30 files compared, 0 failed, 1 different")
        << v.out << v.err;
    // A restore elsewhere: none failed.
    RunResult l = t.run("kesload", "D:\\BAK\r\nC:\\WORK\\*.* C:\\NEW\\\r\n");
    EXPECT_EQ(l.exit_code, 3) << l.err;
    EXPECT_EQ(last_line(l.out), "kesload: set " + set + " in D:\\BAK\\, 30 files restored, 0 failed, 0 different");
    EXPECT_NE(l.err.find(" 30 files restored"), std::string::npos) << l.err;
}

// A listing pauses after every page; without scripted keys a headless one
// goes on to its end instead of taking Exit.
TEST(Newcomer, HeadlessListingsRunToTheirEndWithoutKeys) {
    Tree t(40);
    ASSERT_EQ(t.run("kessave", "D:\\BAK /TF\r\nC:\\WORK\\*.*\r\n").exit_code, 1);
    struct Case {
        std::string prog;
        std::string job;
        int code;
        std::string last_entry;
    };
    const std::vector<Case> cases = {
        {"kesload", "D:\\BAK /DBS\r\n", 5, "F9       TXT"},
        {"kesload", "D:\\BAK /P\r\nC:\\WORK\\*.*\r\n", 4, "C:\\WORK\\F9.TXT"},
        {"kessave", "D:\\NEW /TF /P\r\nC:\\WORK\\*.*\r\n", 2, "C:\\WORK\\F9.TXT"},
    };
    for (const auto& c : cases) {
        RunResult r = t.run(c.prog, c.job);
        EXPECT_EQ(r.exit_code, c.code) << c.job << r.err;
        EXPECT_NE(r.out.find(c.last_entry), std::string::npos) << r.out;
        // Each listing ends with its summary: all 40 files and their bytes.
        std::string tail = ", 40 files, " + std::to_string(t.bytes) + " bytes";
        std::string last = last_line(r.out);
        EXPECT_EQ(last.rfind(c.prog + ": ", 0), 0u) << last;
        EXPECT_EQ(last.size() >= tail.size() ? last.substr(last.size() - tail.size()) : last, tail) << last;
        // A scripted Exit at the pause still ends the listing there.
        RunOptions o;
        o.env["KSX_KEYS"] = "X";
        RunResult x = t.run(c.prog, c.job, o);
        EXPECT_EQ(x.exit_code, 16) << c.job;
        EXPECT_EQ(x.out.find(c.last_entry), std::string::npos) << x.out;
    }
}

TEST(Newcomer, KesnameShowsDosNamesAndHostFiles) {
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    m.write();
    TempMachine::write_file(c / "docs" / "changelog.Debian.gz", "z");
    TempMachine::write_file(c / "docs" / "readme.txt", "r");
    TempMachine::write_file(c / "My Letter.txt", "l");
    RunOptions o;
    o.dump = false;
    // Host -> DOS; then each DOS name shown must lead back to its host file.
    const std::vector<std::pair<fs::path, std::regex>> host_cases = {
        {c / "docs" / "readme.txt", std::regex(R"(C:\\DOCS\\README\.TXT)")},
        {c / "docs" / "changelog.Debian.gz", std::regex(R"(C:\\DOCS\\CH~[0-9A-Z]{5}\.GZ)")},
        {c / "My Letter.txt", std::regex(R"(C:\\MY~[0-9A-Z]{5}\.TXT)")},
        {c / "docs", std::regex(R"(C:\\DOCS)")},
        {c, std::regex(R"(C:\\)")},
    };
    for (const auto& [host, want] : host_cases) {
        RunResult r = run_program(m, "kesname", {host.string()}, o);
        ASSERT_EQ(r.exit_code, 0) << host << r.err;
        auto tab = r.out.find('\t');
        ASSERT_NE(tab, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(0, tab), host.string());
        std::string dos_path = r.out.substr(tab + 1, r.out.size() - tab - 2);
        EXPECT_TRUE(std::regex_match(dos_path, want)) << dos_path;
        RunResult back = run_program(m, "kesname", {"--host", dos_path}, o);
        ASSERT_EQ(back.exit_code, 0) << dos_path << back.err;
        EXPECT_EQ(fs::canonical(back.out.substr(back.out.find('\t') + 1, back.out.size() - back.out.find('\t') - 2)),
                  fs::canonical(host));
    }
    // Found and not found in one call: 1, the found ones still printed.
    RunResult mixed = run_program(m, "kesname", {"C:\\DOCS\\README.TXT", "C:\\NOPE.TXT", "/etc"}, o);
    EXPECT_EQ(mixed.exit_code, 1);
    EXPECT_NE(mixed.out.find("C:\\DOCS\\README.TXT\t"), std::string::npos);
    EXPECT_NE(mixed.err.find("C:\\NOPE.TXT: not found"), std::string::npos) << mixed.err;
    EXPECT_NE(mixed.err.find("/etc: not on a mapped DOS drive"), std::string::npos) << mixed.err;
    EXPECT_EQ(run_program(m, "kesname", {}, o).exit_code, 2);
}

// Option words as the two option parsers know them, read from their sources
// so that a new option cannot be added without being documented.
std::set<std::string> option_words() {
    std::set<std::string> words;
    const fs::path src(KSX_SOURCE_DIR);
    const std::string backup = TempMachine::read_file(src / "engines" / "backup" / "options.cpp");
    const std::string restore = TempMachine::read_file(src / "engines" / "restore" / "ks_s_opt.cpp");
    std::smatch mt;
    for (const auto& [text, re] : std::vector<std::pair<std::string, std::regex>>{
             {backup, std::regex(R"re(str(?:n)?cmp\(w, "([A-Z_:]+)")re")},
             {restore, std::regex(R"re(opt(?:\.substr\(0, \d\))? == "([A-Z_:]+)")re")},
         }) {
        for (auto it = text.cbegin(); std::regex_search(it, text.cend(), mt, re); it = mt[0].second)
            words.insert(mt[1]);
    }
    // The backup types are one test on the letter after T; the restore
    // engine's list of accepted backup options is one string.
    std::regex list(R"re(" ((?:[A-Z]+ )+)")re");
    if (std::regex_search(restore, mt, list)) {
        std::istringstream in(mt[1].str());
        for (std::string w; in >> w;)
            words.insert(w);
    }
    return words;
}

TEST(Newcomer, EveryOptionIsInTheGuideAndTheManualPages) {
    std::set<std::string> words = option_words();
    // The extraction itself must keep working.
    for (const char* w : {"TF", "TI", "TD", "NCA", "SLOW", "M:", "BSN:", "VERIFY", "C_RATIO", "DBS", "NH"})
        EXPECT_TRUE(words.count(w)) << w;
    const std::string guide = TempMachine::read_file(fs::path(KSX_SOURCE_DIR) / "docs" / "USER-GUIDE.md");
    for (const std::string page : {"kessave", "kesload"}) {
        const std::string man = TempMachine::read_file(fs::path(KSX_BIN_DIR) / "man" / (page + ".1"));
        ASSERT_FALSE(man.empty()) << page << ".1 was not built";
        for (const auto& w : words) {
            // Not the start of a longer option: /F is not found in /FA.
            std::regex re("/" + std::regex_replace(w, std::regex(":"), ":") + "(?![A-Z_])");
            EXPECT_TRUE(std::regex_search(guide, re)) << "/" << w << " missing in USER-GUIDE.md";
            EXPECT_TRUE(std::regex_search(man, re)) << "/" << w << " missing in " << page << ".1";
        }
        EXPECT_NE(man.find(".SH DESCRIPTION"), std::string::npos);
        EXPECT_NE(man.find(".SH EXIT CODES"), std::string::npos);
    }
    for (const std::string page : {"keshand", "kesname"})
        EXPECT_NE(TempMachine::read_file(fs::path(KSX_BIN_DIR) / "man" / (page + ".1")).find(".SH DESCRIPTION"),
                  std::string::npos) << page;
}

TEST(Newcomer, AnInstalledCopyRunsFromAnywhere) {
    TempDir prefix;
    std::string cmd = std::string("\"") + KSX_CMAKE + "\" --install \"" + KSX_BIN_DIR + "\" --prefix \"" +
                      prefix.path().string() + "\" > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const char* p : {"kessave", "kesload", "keshand", "kesname"})
        EXPECT_TRUE(fs::exists(prefix.path() / "bin" / p)) << p;
    for (const char* p : {"kessave.1", "kesload.1", "keshand.1", "kesname.1"})
        EXPECT_TRUE(fs::exists(prefix.path() / "share" / "man" / "man1" / p)) << p;
    EXPECT_TRUE(fs::exists(prefix.path() / "share" / "doc" / "kestrix" / "USER-GUIDE.md"));

    // From another directory, by PATH alone.
    TempDir elsewhere;
    std::string out = (elsewhere.path() / "out").string();
    std::string run = "cd \"" + elsewhere.path().string() + "\" && env -i PATH=\"" +
                      (prefix.path() / "bin").string() + ":/usr/bin:/bin\" kessave --version > \"" + out + "\"";
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    EXPECT_EQ(TempMachine::read_file(out).rfind("kessave (Kestrix) ", 0), 0u);
    // Its help points at the guide installed beside it.
    std::string help = "env -i \"" + (prefix.path() / "bin" / "kessave").string() + "\" --help > \"" + out + "\"";
    ASSERT_EQ(std::system(help.c_str()), 0);
    EXPECT_NE(TempMachine::read_file(out).find("guide: " +
                                               (prefix.path() / "share" / "doc" / "kestrix" / "USER-GUIDE.md").string()),
              std::string::npos)
        << TempMachine::read_file(out);

    // And the installed engine works: a backup through the installed kessave
    // and keshand, which finds the engine beside itself.
    TempMachine m;
    fs::path c = m.add_drive('C', "c");
    m.add_drive('D', "d");
    m.write();
    TempMachine::write_file(c / "A.TXT", "a");
    TempMachine::write_file(c / "KESTRIX" / "LAST.KSX", "D:\\ /TF\r\nC:\\A.TXT\r\n");
    std::string job = "cd \"" + elsewhere.path().string() + "\" && env -i PATH=/usr/bin:/bin KSX_CONSOLE=headless " +
                      "KSX_DRIVES=\"" + m.map_file().string() + "\" \"" + (prefix.path() / "bin" / "keshand").string() +
                      "\" KESTRIX.EXE X KESSAVE.EXE LAST.KSX > /dev/null 2>&1";
    int status = std::system(job.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // keshand then starts the installed front end, whose own ending is not
    // this test's business: the set on D: shows the engine's run.
    bool data = false, index = false;
    for (const auto& f : fs::directory_iterator(m.root() / "d")) {
        std::string ext = f.path().extension().string();
        data = data || ext == "._01";
        index = index || ext == ".BK1";
    }
    EXPECT_TRUE(data && index);
}

} // namespace
