// 8.3 names over host directories, find order and attribute selection,
// paths that try to leave a drive.
#include "test_dos_fixture.h"
#include "platform/src/dos_machine.h"

#include <chrono>
#include <map>
#include <thread>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace dostest;
using ksxtest::TempMachine;

namespace {

class Names : public DosTest {
protected:
    fs::path c;
    void SetUp() override { c = m.add_drive('C', "c"); }
    void host(const std::string& rel, const std::string& data = "x") { TempMachine::write_file(c / rel, data); }
};

struct Mapping {
    const char* host;
    const char* dos;  // exact name, or a regex when it holds "~"
};

TEST_F(Names, HostNamesAppearAsUpperCase83OrGeneratedNames) {
    const Mapping table[] = {
        {"readme.txt", "README.TXT"},
        {"MiXeD.Doc", "MIXED.DOC"},
        {"a.b", "A.B"},
        {"12345678.123", "12345678.123"},
        {"noext", "NOEXT"},
        {"$odd_{x}.!#", "$ODD_{X}.!#"},
        {"longfilename.txt", "LO~[0-9A-Z]{5}\\.TXT"},
        {"two.dots.txt", "TW~[0-9A-Z]{5}\\.TXT"},
        {"space name", "SP~[0-9A-Z]{5}"},
        {".profile", "PR~[0-9A-Z]{5}"},
        {"ext.toolong", "EX~[0-9A-Z]{5}\\.TOO"},
        {"p+q.txt", "PQ~[0-9A-Z]{5}\\.TXT"},
        {"dot.", "DO~[0-9A-Z]{5}"},
        {"\xc3\xa9t\xc3\xa9.txt", "T~[0-9A-Z]{5}\\.TXT"},
    };
    for (const auto& t : table)
        host(t.host);
    must_boot();
    auto names = list("C:\\*.*");
    ASSERT_EQ(names.size(), std::size(table));
    std::set<std::string> seen(names.begin(), names.end());
    EXPECT_EQ(seen.size(), names.size()) << "every name is unique";
    for (const auto& t : table) {
        bool exact = std::string(t.dos).find('~') == std::string::npos;
        bool hit = false;
        for (auto& n : names) hit = hit || (exact ? n == t.dos : std::regex_match(n, std::regex(t.dos)));
        EXPECT_TRUE(hit) << t.host << " should appear as " << t.dos;
    }
    // Every listed name opens the host file it stands for.
    for (auto& n : names)
        EXPECT_EQ(get("C:\\" + n), "x") << n;
}

TEST_F(Names, NamesDifferingOnlyInCaseFirstInByteOrderKeepsThePlainName) {
    host("abc.txt", "lower");
    host("ABC.TXT", "upper");
    host("Abc.Txt", "mixed");
    must_boot();
    EXPECT_EQ(get("C:\\ABC.TXT"), "upper");
    auto names = list("C:\\*.*");
    ASSERT_EQ(names.size(), 3u);
    int generated = 0;
    for (auto& n : names)
        if (n != "ABC.TXT") {
            EXPECT_TRUE(std::regex_match(n, std::regex("AB~[0-9A-Z]{5}\\.TXT"))) << n;
            ++generated;
        }
    EXPECT_EQ(generated, 2);
}

TEST_F(Names, GeneratedNamesStayWhenFilesAreAddedAndAcrossRuns) {
    host("Annual Report 1994.doc", "a");
    host("annual budget.doc", "b");
    host("zzz long name here", "z");
    must_boot();
    auto before = list("C:\\*.*");
    // Add many look-alikes, in and outside the layer.
    for (int i = 0; i < 40; ++i)
        host("Annual " + std::to_string(i) + " extra.doc", "n");
    put("C:\\ANN.DOC", "p");
    auto after = list("C:\\*.*");
    for (auto& n : before)
        EXPECT_NE(std::find(after.begin(), after.end(), n), after.end()) << n << " changed";
    for (auto& n : before)
        EXPECT_EQ(get("C:\\" + n).size(), 1u);
    std::string a_name;
    for (auto& n : before) {
        if (get("C:\\" + n) == "a") a_name = n;
    }
    must_boot();  // a new run sees the same name
    EXPECT_EQ(get("C:\\" + a_name), "a");
}

TEST_F(Names, AGeneratedNameOnceGivenStaysWhenAClashingFileArrives) {
    // Find two host names whose generated names clash.
    std::map<std::string, std::string> by_name;
    std::string first, second;
    for (int i = 0; i < 1000000 && first.empty(); ++i) {
        std::string h = "xx" + std::to_string(i) + ".long";
        auto [it, fresh] = by_name.emplace(dos::detail::generated_name(h, 0), h);
        if (!fresh) {
            // The newcomer sorts first in byte order, so order alone would
            // give it the name.
            first = std::max(it->second, h);
            second = std::min(it->second, h);
        }
    }
    ASSERT_FALSE(first.empty());
    host(first, "1");
    must_boot();
    auto before = list("C:\\*.*");
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], dos::detail::generated_name(first, 0));
    host(second, "2");
    auto after = list("C:\\*.*");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(get("C:\\" + before[0]), "1");
    EXPECT_NE(after[0], after[1]);
}

TEST_F(Names, CreatedNamesAreCanonicalisedAndCreatedInUpperCase) {
    must_boot();
    const std::pair<const char*, const char*> table[] = {
        {"C:\\foo.text", "FOO.TEX"},
        {"c:\\verylongname.txt", "VERYLONG.TXT"},
        {"C:\\trail.  ", "TRAIL"},
        {"C:\\dotted.", "DOTTED"},
        {"C:\\mix.Ed", "MIX.ED"},
    };
    for (auto& [dos_name, host_name] : table) {
        put(dos_name, "v");
        EXPECT_TRUE(fs::exists(c / host_name)) << dos_name;
        EXPECT_EQ(get(dos_name), "v");
    }
    dos::Handle h;
    for (const char* bad : {"C:\\a.b.c", "C:\\sl/ash", "C:\\st*r", "C:\\q?", "C:\\.", "C:\\"})
        EXPECT_NE(dos::create(bad, 0, h), dos::ok) << bad;
    EXPECT_EQ(dos::make_dir("C:\\newdirectory"), dos::ok);
    EXPECT_TRUE(fs::is_directory(c / "NEWDIREC"));
}

TEST_F(Names, DeleteAndCreateAgainKeepsTheHostName) {
    host("report.txt", "old");
    host("My Long Name.txt", "old");
    must_boot();
    std::string long_dos;
    for (auto& n : list("C:\\*.*"))
        if (n != "REPORT.TXT") long_dos = n;
    for (std::string n : {std::string("REPORT.TXT"), long_dos}) {
        ASSERT_EQ(dos::remove("C:\\" + n), dos::ok);
        put("C:\\" + n, "new");
    }
    EXPECT_EQ(TempMachine::read_file(c / "report.txt"), "new");
    EXPECT_EQ(TempMachine::read_file(c / "My Long Name.txt"), "new");
    EXPECT_FALSE(fs::exists(c / "REPORT.TXT"));
    EXPECT_EQ(get("C:\\" + long_dos), "new");
}

TEST_F(Names, OnlyRegularFilesAndDirectoriesArePresented) {
    host("plain.txt");
    fs::create_directory(c / "sub");
    ASSERT_EQ(mkfifo((c / "fifo").c_str(), 0600), 0);
    // A sparse file of 4 GiB cannot be held by a DOS size: it is listed with
    // the largest size DOS can tell, so a program can report it, and it
    // cannot be opened.
    {
        int fd = ::open((c / "huge.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 0x100000000LL), 0);
        ::close(fd);
    }
    must_boot();
    // The huge file shows (a backup can name it) with the largest DOS size,
    // and refuses to open.
    EXPECT_EQ(list("C:\\*.*"), (std::vector<std::string>{"HUGE.BIN", "PLAIN.TXT", "SUB"}));
    dos::FindData fd;
    ASSERT_EQ(dos::find_first("C:\\HUGE.BIN", 0, fd), dos::ok);
    EXPECT_EQ(fd.size, 0xFFFFFFFFu);
    dos::Handle h;
    EXPECT_EQ(dos::open("C:\\HUGE.BIN", dos::OPEN_READ, h), dos::access_denied);
    EXPECT_NE(dos::open("C:\\FIFO", dos::OPEN_READ, h), dos::ok);
}

// A host change in the same clock tick as the layer's own change leaves the
// directory's stamp as the layer saw it; the next lookup must still see it,
// also when the number of entries stays the same (one name for another, a
// file turned into a directory).
TEST_F(Names, SameTickHostChangesAfterOwnChangeAreSeen) {
    host("a.txt");
    host("b.txt");
    host("kind");
    must_boot();
    uint8_t a = 0;
    ASSERT_EQ(dos::get_attr("C:\\A.TXT", a), dos::ok);
    dos::Handle h;
    ASSERT_EQ(dos::create("C:\\NEW.TXT", 0, h), dos::ok);
    dos::close(h);
    struct stat before{};
    ASSERT_EQ(stat(c.c_str(), &before), 0);
    fs::remove(c / "b.txt");
    host("other.txt");
    fs::remove(c / "kind");
    fs::create_directory(c / "kind");
    const timespec keep[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, c.c_str(), keep, 0), 0);
    EXPECT_EQ(dos::get_attr("C:\\OTHER.TXT", a), dos::ok);
    EXPECT_EQ(dos::get_attr("C:\\B.TXT", a), dos::file_not_found);
    ASSERT_EQ(dos::get_attr("C:\\KIND", a), dos::ok);
    EXPECT_TRUE(a & dos::ATTR_DIRECTORY);
    EXPECT_EQ(dos::get_attr("C:\\NEW.TXT", a), dos::ok);
}

// Names the layer knows are reached without a fresh look at their
// directories; whatever the host changed since (with the directory's stamp
// left as the layer saw it, as within one clock tick) must still be
// answered as the host holds it now.
TEST_F(Names, HostChangesBehindWhatTheLayerKnowsAreAnsweredAsTheHostHoldsThem) {
    host("a.txt", "a");
    host("gone.txt", "g");
    host("sub/b.txt", "b");
    host("sub/kind.txt", "k");
    host("dir/f.txt", "f");
    must_boot();
    ASSERT_EQ(list("C:\\*.*").size(), 4u);
    ASSERT_EQ(list("C:\\SUB\\*.*").size(), 4u);
    ASSERT_EQ(list("C:\\DIR\\*.*").size(), 3u);
    struct stat root{}, sub{};
    ASSERT_EQ(stat(c.c_str(), &root), 0);
    ASSERT_EQ(stat((c / "sub").c_str(), &sub), 0);
    auto keep_stamps = [&] {
        const timespec r[2] = {root.st_atim, root.st_mtim}, s[2] = {sub.st_atim, sub.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, c.c_str(), r, 0), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, (c / "sub").c_str(), s, 0), 0);
    };
    host("X.TXT", "host's");
    host("sub/lower.txt", "host's");
    fs::remove(c / "gone.txt");
    fs::remove(c / "sub" / "kind.txt");
    fs::create_directory(c / "sub" / "kind.txt");
    fs::rename(c / "dir", c / "moved");
    keep_stamps();
    // A create acts on what it knows for a moment after a directory was
    // checked; a change older than that is seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));

    dos::Handle h;
    uint8_t a = 0;
    // A name made on the host since: an exclusive create meets it.
    EXPECT_EQ(dos::create_new("C:\\X.TXT", 0, h), dos::file_exists);
    EXPECT_EQ(dos::create_new("C:\\SUB\\LOWER.TXT", 0, h), dos::file_exists);
    ASSERT_EQ(dos::create("C:\\X.TXT", 0, h), dos::ok) << "a create truncates what is there";
    dos::close(h);
    EXPECT_EQ(TempMachine::read_file(c / "X.TXT"), "");
    // A name gone since is gone for every call.
    EXPECT_EQ(dos::open("C:\\GONE.TXT", dos::OPEN_READ, h), dos::file_not_found);
    EXPECT_EQ(dos::get_attr("C:\\GONE.TXT", a), dos::file_not_found);
    EXPECT_EQ(dos::set_attr("C:\\GONE.TXT", 0), dos::file_not_found);
    EXPECT_EQ(dos::remove("C:\\GONE.TXT"), dos::file_not_found);
    // A file turned into a directory.
    EXPECT_EQ(dos::open("C:\\SUB\\KIND.TXT", dos::OPEN_READ, h), dos::access_denied);
    ASSERT_EQ(dos::get_attr("C:\\SUB\\KIND.TXT", a), dos::ok);
    EXPECT_TRUE(a & dos::ATTR_DIRECTORY);
    EXPECT_EQ(dos::remove("C:\\SUB\\KIND.TXT"), dos::access_denied);
    EXPECT_TRUE(fs::is_directory(c / "sub" / "kind.txt"));
    // A directory renamed: its old name leads nowhere, its new one works.
    EXPECT_EQ(dos::open("C:\\DIR\\F.TXT", dos::OPEN_READ, h), dos::path_not_found);
    EXPECT_EQ(dos::create("C:\\DIR\\NEW.TXT", 0, h), dos::path_not_found);
    EXPECT_FALSE(fs::exists(c / "moved" / "NEW.TXT"));
    EXPECT_EQ(get("C:\\MOVED\\F.TXT"), "f");
    // Exactly the host's entries, each once.
    EXPECT_EQ(list("C:\\*.*"), (std::vector<std::string>{"A.TXT", "MOVED", "SUB", "X.TXT"}));
    EXPECT_EQ(list("C:\\SUB\\*.*"), (std::vector<std::string>{".", "..", "B.TXT", "KIND.TXT", "LOWER.TXT"}));
}

TEST_F(Names, FindReturnsEntriesInDosNameOrder) {
    for (const char* n : {"zeta.txt", "b.txt", "A.TXT", "10.txt", "_u.txt", "c"})
        host(n);
    fs::create_directory(c / "mid");
    must_boot();
    EXPECT_EQ(list("C:\\*.*"),
              (std::vector<std::string>{"10.TXT", "A.TXT", "B.TXT", "C", "MID", "ZETA.TXT", "_U.TXT"}));
    EXPECT_EQ(list("C:\\*.TXT"), (std::vector<std::string>{"10.TXT", "A.TXT", "B.TXT", "ZETA.TXT", "_U.TXT"}));
    EXPECT_EQ(list("C:\\*"), (std::vector<std::string>{"C", "MID"}));
    EXPECT_EQ(list("C:\\?.TXT"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(list("C:\\b.txt"), (std::vector<std::string>{"B.TXT"}));
}

TEST_F(Names, FindSelectsByAttributeMask) {
    if (!xattrs_here()) GTEST_SKIP() << "no user extended attributes in " << m.root();
    fs::create_directory(c / "d");
    must_boot();
    put("C:\\NORMAL", "");
    put("C:\\RO", "");
    put("C:\\HID", "");
    put("C:\\SYS", "");
    put("C:\\D\\INNER", "");
    ASSERT_EQ(dos::set_attr("C:\\RO", dos::ATTR_READONLY), dos::ok);
    ASSERT_EQ(dos::set_attr("C:\\HID", dos::ATTR_HIDDEN), dos::ok);
    ASSERT_EQ(dos::set_attr("C:\\SYS", dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE), dos::ok);
    struct Case { uint8_t mask; std::vector<std::string> names; };
    const Case table[] = {
        {0x00, {"NORMAL", "RO"}},
        {0x02, {"HID", "NORMAL", "RO"}},
        {0x04, {"NORMAL", "RO", "SYS"}},
        {0x10, {"D", "NORMAL", "RO"}},
        {0x16, {"D", "HID", "NORMAL", "RO", "SYS"}},
        {0x08, {}},
    };
    for (const auto& t : table)
        EXPECT_EQ(list("C:\\*.*", t.mask), t.names) << int(t.mask);
    // A subdirectory lists . and .. when directories are asked for.
    EXPECT_EQ(list("C:\\D\\*.*", 0x10), (std::vector<std::string>{".", "..", "INNER"}));
    EXPECT_EQ(list("C:\\D\\*.*", 0x00), (std::vector<std::string>{"INNER"}));
    // A directory found by its own name (how selection looks up a top directory).
    dos::FindData fd;
    ASSERT_EQ(dos::find_first("C:\\D", 0x1F, fd), dos::ok);
    EXPECT_STREQ(fd.name, "D");
    EXPECT_EQ(fd.attr & dos::ATTR_DIRECTORY, dos::ATTR_DIRECTORY);
    EXPECT_EQ(dos::find_first("C:\\NOPE\\*.*", 0, fd), dos::path_not_found);
    EXPECT_EQ(dos::find_first("C:\\*.XYZ", 0, fd), dos::no_more_files);
    uint8_t a = 0;
    ASSERT_EQ(dos::get_attr("C:\\HID", a), dos::ok);
    EXPECT_EQ(a, dos::ATTR_HIDDEN);
    ASSERT_EQ(dos::get_attr("C:\\D", a), dos::ok);
    EXPECT_EQ(a, dos::ATTR_DIRECTORY);
}

TEST_F(Names, WildcardMatchFollowsDos83Rules) {
    struct Case { const char* pat; const char* name; bool match; };
    const Case table[] = {
        {"*.*", "README.TXT", true}, {"*.*", "README", true},   {"*", "README", true},
        {"*", "README.TXT", false},  {"A*B.TXT", "AXXX.TXT", true}, {"A*B.TXT", "BXX.TXT", false},
        {"?.TXT", "A.TXT", true},    {"?.TXT", "AB.TXT", false}, {"??.TXT", "A.TXT", true},
        {"*.T?T", "X.TXT", true},    {"*.T?T", "X.TX", false},   {"*.T*", "X.T", true},
        {"readme.txt", "README.TXT", true}, {"*.", "NOEXT", true}, {"*.", "X.E", false},
    };
    for (const auto& t : table)
        EXPECT_EQ(dos::wildcard_match(t.pat, t.name), t.match) << t.pat << " vs " << t.name;
}

TEST_F(Names, PathsNeverLeaveTheDrive) {
    fs::path outside = m.root() / "secret";
    TempMachine::write_file(outside / "x.txt", "secret");
    fs::create_directory(c / "sub");
    host("sub/in.txt", "in");
    host("top.txt", "top");
    fs::create_directory_symlink(outside, c / "out");          // leads outside: not presented
    fs::create_symlink(outside / "x.txt", c / "outfile.txt");   // likewise
    fs::create_directory_symlink(c / "sub", c / "link");       // stays inside: not presented either
    fs::create_directory_symlink(c, c / "sub" / "loop");       // back up the tree: not presented
    must_boot();
    dos::Handle h;
    const char* escapes[] = {"C:\\..\\SECRET\\X.TXT", "C:..\\..\\..\\SECRET\\X.TXT", "C:\\OUT\\X.TXT",
                             "C:\\OUTFILE.TXT", "C:\\SUB\\..\\..\\SECRET\\X.TXT", "C:/../secret/x.txt",
                             "C:\\SUB/../../SECRET/X.TXT"};
    for (const char* p : escapes)
        EXPECT_NE(dos::open(p, dos::OPEN_READ, h), dos::ok) << p;
    EXPECT_EQ(get("C:\\..\\..\\TOP.TXT"), "top");  // ".." at the root stays there
    EXPECT_EQ(dos::open("C:\\LINK\\IN.TXT", dos::OPEN_READ, h), dos::path_not_found);
    EXPECT_EQ(list("C:\\*.*"), (std::vector<std::string>{"SUB", "TOP.TXT"}));
    EXPECT_EQ(list("C:\\SUB\\*.*"), (std::vector<std::string>{".", "..", "IN.TXT"}));
    EXPECT_EQ(dos::change_dir("C:\\..\\.."), dos::ok);
    std::string cwd;
    dos::get_current_dir(2, cwd);
    EXPECT_EQ(cwd, "");
    EXPECT_EQ(dos::create(std::string("C:\\a\0b", 6), 0, h), dos::path_not_found);
    // A link out of the drive under a plain 8.3 name is not written through.
    fs::create_symlink(outside / "x.txt", c / "ESCAPE.TXT");
    EXPECT_EQ(dos::create("C:\\ESCAPE.TXT", 0, h), dos::access_denied);
    EXPECT_EQ(dos::create_new("C:\\ESCAPE.TXT", 0, h), dos::access_denied);
    EXPECT_EQ(TempMachine::read_file(outside / "x.txt"), "secret");
    EXPECT_EQ(dos::make_dir("C:\\..\\ESCAPE"), dos::ok);
    EXPECT_TRUE(fs::is_directory(c / "ESCAPE"));
    EXPECT_FALSE(fs::exists(m.root() / "ESCAPE"));
    // Longer than DOS allows: error 3, even where the host has the file.
    std::string deep = "C:";
    fs::path host_deep = c;
    for (int i = 0; i < 8; ++i) {
        deep += "\\DIR" + std::to_string(i) + "XXXX";
        host_deep /= "DIR" + std::to_string(i) + "XXXX";
    }
    TempMachine::write_file(host_deep / "F.TXT", "deep");
    std::string ok_path = deep.substr(0, deep.rfind('\\'));  // 7 levels: 62 characters
    EXPECT_EQ(dos::change_dir(ok_path), dos::ok);
    EXPECT_EQ(dos::change_dir(deep), dos::path_not_found);
    EXPECT_EQ(dos::open(deep + "\\F.TXT", dos::OPEN_READ, h), dos::path_not_found);
    EXPECT_EQ(dos::make_dir(deep + "\\X"), dos::path_not_found);
}

TEST_F(Names, CurrentDirectoryPerDriveAndDirectoryCalls) {
    m.add_drive('D', "d");
    host("a/b/f.txt", "f");
    must_boot();
    EXPECT_EQ(dos::current_drive(), 2);
    ASSERT_EQ(dos::change_dir("C:\\A\\B"), dos::ok);
    ASSERT_EQ(dos::change_dir("D:\\"), dos::ok);
    std::string cwd;
    dos::get_current_dir(2, cwd);
    EXPECT_EQ(cwd, "A\\B");
    EXPECT_EQ(get("F.TXT"), "f");
    EXPECT_EQ(get("C:..\\B\\F.TXT"), "f");
    EXPECT_EQ(dos::remove_dir("C:\\A\\B"), dos::remove_current_dir);
    EXPECT_EQ(dos::remove_dir("C:\\A"), dos::remove_current_dir);
    EXPECT_EQ(dos::change_dir("C:\\NOPE"), dos::path_not_found);
    ASSERT_EQ(dos::change_dir("\\"), dos::ok);
    EXPECT_EQ(dos::remove_dir("C:\\A\\B"), dos::access_denied);  // not empty
    EXPECT_EQ(dos::make_dir("C:\\A"), dos::access_denied);       // exists
    ASSERT_EQ(dos::remove("C:\\A\\B\\F.TXT"), dos::ok);
    EXPECT_EQ(dos::remove_dir("C:\\A\\B"), dos::ok);
    EXPECT_FALSE(fs::exists(c / "a" / "b"));
    dos::set_current_drive(3);
    EXPECT_EQ(dos::current_drive(), 3);
    dos::set_current_drive(20);  // not mapped: stays
    EXPECT_EQ(dos::current_drive(), 3);
}

// How a DOS path splits into canonical directories and a name, for every
// kind of component: empty ones, "." and "..", relative paths, names that
// are cut or refused, wildcards and slashes, with and without a name wanted.
TEST_F(Names, ParsePathTable) {
    host("sub/f.txt");
    must_boot();
    ASSERT_EQ(dos::change_dir("C:\\SUB"), dos::ok);
    struct Case {
        const char* path;
        bool want_name;
        bool wild;
        dos::Err err;
        const char* dirs;  // joined with '\'
        const char* name;
    };
    using dos::ok;
    const Case cases[] = {
        {"C:\\A\\B\\F.TXT", true, false, ok, "A\\B", "F.TXT"},
        {"C:\\A\\B\\", true, false, ok, "A", "B"},
        {"C:\\A\\B\\\\\\", true, false, ok, "A", "B"},
        {"C:\\A\\\\B\\F", true, false, ok, "A\\B", "F"},
        {"C:\\", true, false, ok, "", ""},
        {"C:\\\\", true, false, ok, "", ""},
        {"C:", true, false, ok, "SUB", ""},
        {"C:F.TXT", true, false, ok, "SUB", "F.TXT"},
        {"C:A\\F", true, false, ok, "SUB\\A", "F"},
        {"C:..\\F.TXT", true, false, ok, "", "F.TXT"},
        {"C:..\\..\\..", true, false, ok, "", ""},
        {"\\A\\F", true, false, ok, "A", "F"},
        {"F", true, false, ok, "SUB", "F"},
        {"C:\\A\\..", true, false, ok, "", ""},
        {"C:\\A\\..\\", true, false, ok, "", ""},
        {"C:\\A\\.", true, false, ok, "A", ""},
        {"C:\\.\\A\\.\\F.TXT", true, false, ok, "A", "F.TXT"},
        {"C:\\A\\B\\..\\..\\..\\C", false, false, ok, "C", ""},
        {"C:\\A\\B\\", false, false, ok, "A\\B", ""},
        {"C:\\A\\B", false, false, ok, "A\\B", ""},
        {"c:\\longdirname.text\\f.txt", true, false, ok, "LONGDIRN.TEX", "F.TXT"},
        {"C:\\dir.\\f", true, false, ok, "DIR", "F"},
        {"C:\\DIR  \\F  ", true, false, ok, "DIR", "F"},
        {"C:\\A\\*.TXT", true, true, ok, "A", "*.TXT"},
        {"C:\\A\\*.TXT", true, false, dos::file_not_found, "", ""},
        {"C:\\A*\\F", true, true, dos::path_not_found, "", ""},
        {"C:\\a b\\x.txt", true, false, dos::path_not_found, "", ""},
        {"C:\\A.B.C\\F", true, false, dos::path_not_found, "", ""},
        {"C:\\ \\F", true, false, dos::path_not_found, "", ""},
        {"C:\\A/B\\F", true, false, dos::path_not_found, "", ""},
        {"C:\\A\\F/G", true, false, dos::file_not_found, "", ""},
        {"C:\\A\\F/G", true, true, dos::path_not_found, "", ""},
        {"C:\\A\\F G", true, false, dos::file_not_found, "", ""},
        {"Q:\\X", true, false, dos::invalid_drive, "", ""},
        {"1:\\X", true, false, dos::invalid_drive, "", ""},
    };
    for (const Case& k : cases) {
        int drive = -1;
        dos::detail::DosPath p;
        dos::Err e = dos::detail::parse_path(k.path, drive, p, k.want_name, k.wild);
        EXPECT_EQ(e, k.err) << k.path;
        if (e != ok || k.err != ok)
            continue;
        EXPECT_EQ(drive, 2) << k.path;
        std::string dirs;
        for (const auto& d : p.dirs) dirs += (dirs.empty() ? "" : "\\") + d;
        EXPECT_EQ(dirs, k.dirs) << k.path;
        EXPECT_EQ(p.name, k.name) << k.path;
    }
    int drive = -1;
    dos::detail::DosPath p;
    EXPECT_EQ(dos::detail::parse_path(std::string(128, 'A'), drive, p, true, false), dos::path_not_found);
}

// Opens go through the name caches, which keep the last directory looked
// up: a directory renamed, removed or made again through the layer between
// two opens leads to what is there now.
TEST_F(Names, OpensFollowDirectoriesChangedThroughTheLayer) {
    host("a/f.txt", "first");
    host("b/f.txt", "second");
    host("b/g.txt", "g");
    must_boot();
    dos::Handle h = -1;
    EXPECT_EQ(get("C:\\A\\F.TXT"), "first");
    ASSERT_EQ(dos::rename("C:\\A", "C:\\X"), dos::ok);
    EXPECT_EQ(dos::open("C:\\A\\F.TXT", dos::OPEN_READ, h), dos::path_not_found);
    EXPECT_EQ(get("C:\\X\\F.TXT"), "first");
    ASSERT_EQ(dos::rename("C:\\B", "C:\\A"), dos::ok);
    EXPECT_EQ(get("C:\\A\\F.TXT"), "second");
    ASSERT_EQ(dos::rename("C:\\A\\F.TXT", "C:\\A\\H.TXT"), dos::ok);
    EXPECT_EQ(dos::open("C:\\A\\F.TXT", dos::OPEN_READ, h), dos::file_not_found);
    EXPECT_EQ(get("C:\\A\\H.TXT"), "second");
    // Removed with its cache and made again: a new cache, no stale one.
    ASSERT_EQ(dos::remove("C:\\A\\H.TXT"), dos::ok);
    ASSERT_EQ(dos::remove("C:\\A\\G.TXT"), dos::ok);
    ASSERT_EQ(dos::remove_dir("C:\\A"), dos::ok);
    EXPECT_EQ(dos::open("C:\\A\\G.TXT", dos::OPEN_READ, h), dos::path_not_found);
    ASSERT_EQ(dos::make_dir("C:\\A"), dos::ok);
    put("C:\\A\\G.TXT", "third");
    EXPECT_EQ(get("C:\\A\\G.TXT"), "third");
    EXPECT_EQ(get("C:\\X\\F.TXT"), "first");
}

TEST_F(Names, StartsOnTheDriveHoldingTheWorkingDirectory) {
    fs::path d = m.add_drive('D', "d");
    fs::create_directories(d / "Work Area" / "inner");
    fs::path old = fs::current_path();
    fs::current_path(d / "Work Area" / "inner");
    must_boot();
    fs::current_path(old);
    EXPECT_EQ(dos::current_drive(), 3);
    std::string cwd;
    dos::get_current_dir(3, cwd);
    EXPECT_TRUE(std::regex_match(cwd, std::regex("WO~[0-9A-Z]{5}\\\\INNER"))) << cwd;
}

} // namespace
