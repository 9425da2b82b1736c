// The host-name table's text form, and the machine calls behind it and
// kesname: a host file's DOS path, a DOS path's host file, and giving a
// restored entry its host name back.
#include "engines/backup/name_table.h"
#include "platform/dos_lookup.h"
#include "tests/unit/test_dos_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace {

using dostest::DosTest;
using ksxtest::TempMachine;
namespace fs = std::filesystem;

TEST(NameTable, RoundTripKeepsEveryByteOfAHostName) {
    name_table t = {
        {"C:\\MY~1IPVO.TXT", "My Letter.txt"},
        {"C:\\DOCS\\README.TXT", "readme.txt"},
        {"C:\\ODD\\OD~ABCDE", std::string("tab\there%, cr\r lf\n del\x7F \xC3\xA9t\xC3\xA9")},
    };
    std::string text = encode_name_table(t);
    EXPECT_EQ(text.rfind("KNT1\r\n", 0), 0u);
    // One line per entry: nothing in a name can break a line or a field.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 3);
    EXPECT_EQ(decode_name_table(text), t);
}

TEST(NameTable, BrokenTextsGiveWhatCanBeTrusted) {
    struct Case {
        std::string text;
        name_table want;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"KNT2\r\nC:\\A\ta\r\n", {}},                              // not our table
        {"C:\\A\ta\r\n", {}},                                       // no first line
        {"KNT1\r\nC:\\A\ta\r\nno tab here\r\n\tempty path\r\nC:\\B\t\r\n", {{"C:\\A", "a"}}},
        {"KNT1\nC:\\A\tbad %4\nC:\\B\tbad %zz\nC:\\C\tgood %25\n", {{"C:\\C", "good %"}}},
        {"KNT1\r\nC:\\A\tcut off at the end", {{"C:\\A", "cut off at the end"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_name_table(c.text), c.want) << c.text;
}

class Lookup : public DosTest {
protected:
    void SetUp() override {
        c = m.add_drive('C', "c");
        r = m.add_drive('R', "r", "readonly");
        TempMachine::write_file(c / "docs" / "My Letter.txt", "l");
        TempMachine::write_file(c / "docs" / "MY~ZZZZZ.TXT", "z");
        TempMachine::write_file(c / "docs" / "taken name", "t");
        TempMachine::write_file(r / "Long Name.txt", "r");
        must_boot();
    }
    std::string dos_of(const fs::path& p) {
        std::string d;
        EXPECT_EQ(dos::dos_path_of_host(p.string(), d), dos::ok) << p;
        return d;
    }
    fs::path c, r;
};

TEST_F(Lookup, HostAndDosPathsLeadToEachOther) {
    std::string letter = dos_of(c / "docs" / "My Letter.txt");
    EXPECT_TRUE(std::regex_match(letter, std::regex(R"(C:\\DOCS\\MY~[0-9A-Z]{5}\.TXT)"))) << letter;
    std::string host;
    bool exists = false;
    ASSERT_EQ(dos::host_path_of_dos(letter, host, exists), dos::ok);
    EXPECT_TRUE(exists);
    EXPECT_EQ(fs::canonical(host), fs::canonical(c / "docs" / "My Letter.txt"));
    // A name not there yet: where it would be created.
    ASSERT_EQ(dos::host_path_of_dos("C:\\DOCS\\NEW.TXT", host, exists), dos::ok);
    EXPECT_FALSE(exists);
    EXPECT_EQ(fs::path(host).filename(), "NEW.TXT");
    // Outside the drives, missing, and a FIFO DOS does not see.
    std::string d;
    EXPECT_EQ(dos::dos_path_of_host("/", d), dos::path_not_found);
    EXPECT_EQ(dos::dos_path_of_host((c / "nope").string(), d), dos::file_not_found);
    ASSERT_EQ(::mkfifo((c / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(dos::dos_path_of_host((c / "fifo").string(), d), dos::file_not_found);
}

TEST_F(Lookup, CachedDirectoryNamesAgreeWithTheLookupOfEachName) {
    std::vector<std::pair<std::string, std::string>> names;
    // Not walked yet: the caches do not hold it, and the caller must ask
    // name by name.
    EXPECT_EQ(dos::cached_host_names("C:\\DOCS", names), dos::file_not_found);
    EXPECT_TRUE(names.empty());
    std::string host;
    bool exists = false;
    ASSERT_EQ(dos::host_path_of_dos("C:\\DOCS\\NEW.TXT", host, exists), dos::ok);
    for (std::string dir : {"C:\\DOCS", "c:\\docs\\", "C:\\"}) {
        ASSERT_EQ(dos::cached_host_names(dir, names), dos::ok) << dir;
        ASSERT_FALSE(names.empty()) << dir;
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << dir;
        if (dir.back() != '\\')
            dir += '\\';
        for (const auto& [dos_name, host_name] : names) {
            ASSERT_EQ(dos::host_path_of_dos(dir + dos_name, host, exists), dos::ok) << dos_name;
            EXPECT_TRUE(exists) << dos_name;
            EXPECT_EQ(fs::path(host).filename().string(), host_name) << dos_name;
        }
    }
    ASSERT_EQ(dos::cached_host_names("C:\\DOCS", names), dos::ok);
    std::vector<std::string> hosts;
    for (const auto& n : names)
        hosts.push_back(n.second);
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{"MY~ZZZZZ.TXT", "My Letter.txt", "taken name"}));
    EXPECT_EQ(dos::cached_host_names("Q:\\", names), dos::invalid_drive);
    EXPECT_EQ(dos::cached_host_names("C:\\NODIR", names), dos::file_not_found);
    EXPECT_TRUE(names.empty());
}

TEST_F(Lookup, SetHostNameOnlyToAFreeHostName) {
    std::string letter = dos_of(c / "docs" / "My Letter.txt");
    ASSERT_EQ(dos::rename(letter, "C:\\DOCS\\PLAIN.TXT"), dos::ok);   // as a restore would create it
    struct Case {
        std::string name;
        dos::Err want;
    };
    const std::vector<Case> refused = {
        {"", dos::invalid_access},      {".", dos::invalid_access},
        {"..", dos::invalid_access},    {"../escape.txt", dos::invalid_access},
        {"a/b", dos::invalid_access},   {std::string(256, 'x'), dos::invalid_access},
        {"taken name", dos::file_exists},
    };
    for (const auto& k : refused) {
        EXPECT_EQ(dos::set_host_name("C:\\DOCS\\PLAIN.TXT", k.name), k.want) << k.name;
        EXPECT_TRUE(fs::exists(c / "docs" / "PLAIN.TXT")) << k.name;
    }
    EXPECT_EQ(TempMachine::read_file(c / "docs" / "taken name"), "t");
    EXPECT_EQ(dos::set_host_name("C:\\DOCS\\NOPE.TXT", "x"), dos::file_not_found);
    ASSERT_EQ(dos::set_host_name("C:\\DOCS\\PLAIN.TXT", "My Letter.txt"), dos::ok);
    EXPECT_FALSE(fs::exists(c / "docs" / "PLAIN.TXT"));
    EXPECT_EQ(TempMachine::read_file(c / "docs" / "My Letter.txt"), "l");
    // The machine sees the new name at once, under the DOS name it makes.
    EXPECT_EQ(dos_of(c / "docs" / "My Letter.txt"), letter);
    // The same name again is nothing to do; a directory works like a file.
    EXPECT_EQ(dos::set_host_name(letter, "My Letter.txt"), dos::ok);
    ASSERT_EQ(dos::set_host_name("C:\\DOCS", "My Documents"), dos::ok);
    EXPECT_TRUE(fs::exists(c / "My Documents" / "My Letter.txt"));
    EXPECT_EQ(dos::set_host_name(dos_of(r / "Long Name.txt"), "other.txt"), dos::write_protected);
}

} // namespace
