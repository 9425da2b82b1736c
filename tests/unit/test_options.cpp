// Tokenizer, line preparation, spec-line syntax and the backup options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engines/backup/options.h"
#include "platform/dos.h"
#include "tests/support/machine.h"

namespace {

// count_words starts a scan that next_word continues; after the counted words the next call must
// give WORD_NONE.
std::vector<std::string> tokens(const std::string& text, int* count = nullptr) {
    std::vector<std::string> out;
    int n = count_words(text.c_str());
    if (count)
        *count = n;
    char w[WORD_SIZE];
    for (int i = 0; i < n; ++i) {
        int r = next_word(w);
        EXPECT_NE(r, WORD_NONE) << "token " << i << " of " << text;
        out.emplace_back(w);
    }
    EXPECT_EQ(next_word(w), WORD_NONE) << text;
    return out;
}

using V = std::vector<std::string>;

// Blanks, tabs, '+' and ';' separate words, '/' starts a new word and stays in it, commas between
// words give empty words but a trailing one does not, and CR ends the text.
TEST(Tokenizer, Table) {
    struct Case { const char* text; V want; };
    const Case cases[] = {
        {"A:/TF/M:4", {"A:", "/TF", "/M:4"}},
        {"A: /TF /M:4/P", {"A:", "/TF", "/M:4", "/P"}},
        {"  D:\\BAK   /TI\t/O ", {"D:\\BAK", "/TI", "/O"}},
        {"", {}},
        {"   \t ", {}},
        {"A,B", {"A", "B"}},
        {"A,,B", {"A", "", "B"}},
        {",A", {"", "A"}},
        {"A,", {"A"}},
        {"A+B;C", {"A", "B", "C"}},
        {"A , B", {"A", "B"}},
        {"//", {"/", "/"}},
        {"A/", {"A", "/"}},
        {"/TF\r/P", {"/TF"}},
        {"A B", {"A", "B"}},
        {"/BSN:SET00001 /DBS", {"/BSN:SET00001", "/DBS"}},
    };
    for (const auto& c : cases) {
        int n = -1;
        EXPECT_EQ(tokens(c.text, &n), c.want) << "text: \"" << c.text << "\"";
        EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.text;
    }
}

TEST(Tokenizer, LongAndEmptyWords) {
    // WORD_SIZE - 1 characters still fit with the terminator; WORD_SIZE characters do not.
    std::string ok(WORD_SIZE - 1, 'X');
    std::string longer(WORD_SIZE, 'Y');
    std::string text = ok + " " + longer + " Z";
    ASSERT_EQ(count_words(text.c_str()), 3);
    char w[WORD_SIZE];
    EXPECT_EQ(next_word(w), WORD_OK);
    EXPECT_EQ(std::string(w), ok);
    EXPECT_EQ(next_word(w), WORD_TOO_LONG);
    // A word that is too long is cut to WORD_SIZE - 1 characters.
    EXPECT_EQ(std::string(w), longer.substr(0, WORD_SIZE - 1));
    // The scan goes on after the long word.
    EXPECT_EQ(next_word(w), WORD_OK);
    EXPECT_STREQ(w, "Z");
}

TEST(Tokenizer, RefusalsEndWithCode18) {
    // Both a word that is too long and an empty word end the program with exit code 18.
    EXPECT_EXIT(refuse_bad_word(WORD_TOO_LONG, "ABC"), testing::ExitedWithCode(18), "");
    EXPECT_EXIT(refuse_bad_word(WORD_OK, ""), testing::ExitedWithCode(18), "");
    refuse_bad_word(WORD_OK, "A:");   // returns
}

TEST(Lines, Prepare) {
    struct Case { const char* in; const char* out; };
    // Text is uppercased, cut at ';', and stripped of trailing blanks, tabs, CR, LF, VT and FF.
    const Case cases[] = {
        {"a: /tf /m:4 ; comment", "A: /TF /M:4"},
        {"; only a comment", ""},
        {"c:\\data\\*.doc/s \t\r\n", "C:\\DATA\\*.DOC/S"},
        {"x\v\f", "X"},
        {"   ", ""},
        {"A:/T;F", "A:/T"},
    };
    for (const auto& c : cases) {
        char buf[OPTIONS_LINE_SIZE];
        std::strcpy(buf, c.in);
        prepare_line(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(Lines, SpecSyntax) {
    struct Case {
        const char* in;
        bool valid;
        spec_kind kind;
        bool subdirs;
        const char* spec;
        const char* second;
    };
    // NO takes the rest of the line as one spec, blanks included; ALL needs a blank after it, so
    // ALLFILES.TXT is an include. A second spec is read only when a blank separates it; words
    // after it are dropped.
    const Case cases[] = {
        {"C:\\DATA\\*.DOC/s ; letters", true, spec_kind::include, true, "C:\\DATA\\*.DOC", nullptr},
        {"NO *.BAK", true, spec_kind::exclude, false, "*.BAK", nullptr},
        {"no c:\\tmp\\*.* /s", true, spec_kind::exclude, true, "C:\\TMP\\*.* ", nullptr},
        {"NO A B.TXT", true, spec_kind::exclude, false, "A B.TXT", nullptr},
        {"ALL C:\\*.SYS", true, spec_kind::include_all, false, "C:\\*.SYS", nullptr},
        {"all c:\\dos\\*.* /s", true, spec_kind::include_all, true, "C:\\DOS\\*.*", nullptr},
        {"C:\\DOCS\\*.TXT D:\\OLD\\*.BAK /S", true, spec_kind::include, true, "C:\\DOCS\\*.TXT", "D:\\OLD\\*.BAK"},
        {"C:\\DOCS\\*.TXT/S D:\\OLD", true, spec_kind::include, true, "C:\\DOCS\\*.TXT", nullptr},
        {"C:\\A.TXT   D:\\B  extra", true, spec_kind::include, false, "C:\\A.TXT", "D:\\B"},
        {"NOTES.TXT", true, spec_kind::include, false, "NOTES.TXT", nullptr},
        {"ALLFILES.TXT", true, spec_kind::include, false, "ALLFILES.TXT", nullptr},
        {"   ; nothing", false, spec_kind::include, false, nullptr, nullptr},
        // Blanks before an include spec are skipped, never leaving it empty.
        {"   C:\\DATA\\*.*", true, spec_kind::include, false, "C:\\DATA\\*.*", nullptr},
        {"\t C:\\DATA\\*.* /S", true, spec_kind::include, true, "C:\\DATA\\*.*", nullptr},
        {"ALL   C:\\*.SYS  D:\\X", true, spec_kind::include_all, false, "C:\\*.SYS", "D:\\X"},
    };
    for (const auto& c : cases) {
        char buf[SPEC_LINE_SIZE];
        std::strcpy(buf, c.in);
        prepare_line(buf);
        spec_line s;
        // ASSERT, because an invalid line leaves nothing to compare.
        ASSERT_EQ(split_spec_line(buf, s), c.valid) << c.in;
        if (!c.valid)
            continue;
        EXPECT_EQ(s.kind, c.kind) << c.in;
        EXPECT_EQ(s.subdirs, c.subdirs) << c.in;
        EXPECT_STREQ(s.spec, c.spec) << c.in;
        if (c.second)
            EXPECT_STREQ(s.second, c.second) << c.in;
        else
            EXPECT_EQ(s.second, nullptr) << c.in;
    }
}

TEST(Lines, ReadInPiecesOfTheBuffer) {
    ksxtest::TempDir dir;
    std::string long_line(200, 'A');
    // The Ctrl-Z byte comes before C:\AFTER\EOF, so that line is never read.
    std::string text = "D: /TF\r\n" + long_line + "\r\nNO *.BAK\r\n\r\n  ; only a comment\r\n"
                       "C:\\DATA\\*.DOC/s\r\n\x1A" "C:\\AFTER\\EOF\r\n";
    ksxtest::TempMachine::write_file(dir.path() / "job.ksx", text);
    open_config_file((dir.path() / "job.ksx").c_str());
    char buf[OPTIONS_LINE_SIZE];
    read_options_line(buf, "Empty input file");
    // The newline stays in the buffer after the first line is read.
    EXPECT_STREQ(buf, "D: /TF\n");
    spec_line s;
    // The long line comes in two pieces: 131 characters, then the rest.
    ASSERT_TRUE(read_spec_line(buf, SPEC_LINE_SIZE, s));
    EXPECT_EQ(std::string(s.spec), std::string(131, 'A'));
    ASSERT_TRUE(read_spec_line(buf, SPEC_LINE_SIZE, s));
    EXPECT_EQ(std::string(s.spec), std::string(69, 'A'));
    ASSERT_TRUE(read_spec_line(buf, SPEC_LINE_SIZE, s));
    EXPECT_EQ(s.kind, spec_kind::exclude);
    EXPECT_STREQ(s.spec, "*.BAK");
    // Empty and comment lines are skipped.
    ASSERT_TRUE(read_spec_line(buf, SPEC_LINE_SIZE, s));
    EXPECT_STREQ(s.spec, "C:\\DATA\\*.DOC");
    EXPECT_TRUE(s.subdirs);
    // Ctrl-Z ends the file.
    EXPECT_FALSE(read_spec_line(buf, SPEC_LINE_SIZE, s));
    // config_file is global; it is closed and set to null so that the second file opens afresh.
    std::fclose(config_file);
    config_file = nullptr;

    // The restore engine's 128-byte buffer takes 127 characters at a time.
    ksxtest::TempMachine::write_file(dir.path() / "r.ksx", std::string(130, 'B') + "\r\n");
    open_config_file((dir.path() / "r.ksx").c_str());
    char rbuf[RESTORE_SPEC_LINE_SIZE];
    ASSERT_TRUE(read_line(rbuf, RESTORE_SPEC_LINE_SIZE));
    // 127 characters and the terminator fill the buffer; the newline waits for the next read.
    EXPECT_EQ(std::string(rbuf), std::string(127, 'B'));
    ASSERT_TRUE(read_line(rbuf, RESTORE_SPEC_LINE_SIZE));
    // The remaining 3 characters come with their newline.
    EXPECT_EQ(std::string(rbuf), "BBB\n");
    EXPECT_FALSE(read_line(rbuf, RESTORE_SPEC_LINE_SIZE));
    std::fclose(config_file);
    config_file = nullptr;
}

// A booted machine with drives C: and D: for the parser's drive checks.
class BackupOptions : public testing::Test {
protected:
    void SetUp() override {
        m.add_drive('C', "c");
        m.add_drive('D', "d");
        std::filesystem::create_directories(m.root() / "d" / "BAK");
        // The console runs headless and no screen dump is written, so the parser's output needs no
        // screen.
        setenv("KSX_CONSOLE", "headless", 1);
        unsetenv("KSX_SCREEN_DUMP");
        std::string err;
        // Booted under the name kessave; every test then shuts the machine down in TearDown.
        ASSERT_TRUE(ksxtest::boot_in_process(m, "kessave", err)) << err;
    }
    void TearDown() override { dos::shutdown(); }
    void parse(const char* text) {
        // Copied into the member buffer because parse_backup_options takes a writable line.
        std::strcpy(line, text);
        parse_backup_options(line);
    }
    ksxtest::TempMachine m;
    char line[OPTIONS_LINE_SIZE] = {};
};

TEST_F(BackupOptions, DefaultsAndFlags) {
    parse("d:\\bak /TF");
    // /TF alone sets a full backup with archive bits cleared, compression, log and verify on.
    EXPECT_EQ(backup_type, 1);
    EXPECT_EQ(changed_only, 0);
    EXPECT_EQ(clear_archive, 1);
    EXPECT_EQ(compress_flag, 1);
    EXPECT_EQ(log_flag, 1);
    EXPECT_EQ(totals_flag, 0);
    EXPECT_EQ(preview_flag, 0);
    EXPECT_EQ(verify_flag, 1);
    // The DOS verify switch follows verify_flag, here and after /NV.
    EXPECT_TRUE(dos::get_verify());
    // 0x06 is the DOS hidden and system attribute bits; the flags parsed below bring the mask to
    // 0.
    EXPECT_EQ(attr_mask, 0x06);
    EXPECT_EQ(media_size, 0);
    EXPECT_EQ(target_drive, 'D');
    // The target path always ends in a backslash.
    EXPECT_STREQ(target_path, "D:\\BAK\\");

    // All the optional flags at once, /TI choosing an incremental backup.
    parse("D:\\BAK\\ /TI /NCMP /NL /E /P /O /D /FA /SLOW /NV /NH /NS /DBS /BSN:ANY");
    EXPECT_EQ(backup_type, 2);
    EXPECT_EQ(changed_only, 1);
    EXPECT_EQ(clear_archive, 1);
    EXPECT_EQ(compress_flag, 0);
    EXPECT_EQ(log_flag, 0);
    EXPECT_EQ(totals_flag, 1);
    EXPECT_EQ(preview_flag, 1);
    EXPECT_EQ(overwrite_flag, 1);
    EXPECT_EQ(delete_flag, 1);
    EXPECT_EQ(format_ask, 1);
    EXPECT_EQ(format_always, 0);
    EXPECT_EQ(slow_flag, 1);
    EXPECT_EQ(verify_flag, 0);
    EXPECT_FALSE(dos::get_verify());
    EXPECT_EQ(attr_mask, 0);
    EXPECT_STREQ(target_path, "D:\\BAK\\");

    // Every parse starts from the defaults again.
    parse("D: /TF");
    EXPECT_EQ(compress_flag, 1);
    EXPECT_EQ(verify_flag, 1);
    EXPECT_TRUE(dos::get_verify());
    EXPECT_EQ(preview_flag, 0);
    EXPECT_STREQ(target_path, "D:\\");
}

TEST_F(BackupOptions, ArchiveFlagOrder) {
    struct Case { const char* line; int type; int changed; int clear; };
    const Case cases[] = {
        {"D: /TD /NCA", 3, 1, 0},
        {"D: /NCA /TD", 3, 1, 0},
        {"D: /TD /TF", 1, 0, 0},   // nothing sets clear-archive again
        {"D: /TF", 1, 0, 1},
        {"D: /TF /NCA", 1, 0, 0},
        {"D: /TI /TF", 1, 0, 1},
        {"D: /TDX", 3, 1, 0},
    };
    for (const auto& c : cases) {
        parse(c.line);
        EXPECT_EQ(backup_type, c.type) << c.line;
        EXPECT_EQ(changed_only, c.changed) << c.line;
        EXPECT_EQ(clear_archive, c.clear) << c.line;
    }
}

TEST_F(BackupOptions, LocationWords) {
    // Only the first location word counts; C: is ignored.
    parse("D: C: /TF");
    EXPECT_EQ(target_drive, 'D');
    EXPECT_STREQ(target_path, "D:\\");
    parse("D:/TF/M:0");
    EXPECT_STREQ(target_path, "D:\\");
    EXPECT_EQ(media_size, 0);
    EXPECT_EQ(media_type, 0);
    // A relative target is expanded against the drive's current directory,
    // which stays as it was.
    std::filesystem::create_directories(m.root() / "d" / "BAK" / "SUB");
    ASSERT_EQ(dos::change_dir("D:\\BAK"), dos::ok);
    parse("d:sub /TF");
    EXPECT_STREQ(target_path, "D:\\BAK\\SUB\\");
    std::string cwd;
    // Drive number 3 is D:.
    dos::get_current_dir(3, cwd);
    EXPECT_EQ(cwd, "BAK");
    // A target directory that does not exist yet keeps its backslash.
    parse("D:\\NEW /TF");
    EXPECT_STREQ(target_path, "D:\\NEW\\");
}

TEST_F(BackupOptions, ErrorsEndWithTheirCodes) {
    struct Case { const char* line; int code; };
    // Exit codes: 20 for an unknown or missing backup type, 19 for a bad /M value, 21 for /F
    // without floppy media, 18 for a word that is unknown, empty or a lone slash, 60 for a drive
    // that does not exist, 24 for a floppy size on D:.
    const Case cases[] = {
        {"D: /TF /TX", 20},
        {"D:", 20},
        {"D: /TF /M:5", 19},
        {"D: /TF /M:-1", 19},
        {"D: /TF /M:0 /F", 21},
        {"D: /TF /F", 21},
        {"D: /TF /DB", 18},
        {"D: /TF /VERIFY", 18},
        {"D: /TF /C_RATIO", 18},
        {"D: /TF /", 18},
        {"D:,,/TF", 18},
        {"Q: /TF", 60},
        {"D: /TF /M:4", 24},   // D: is no floppy drive
    };
    for (const auto& c : cases)
        EXPECT_EXIT(parse(c.line), testing::ExitedWithCode(c.code), "") << c.line;
    // A target word of 128 characters cannot fit with its backslash, so it ends with code 18.
    std::string longer = "D:\\" + std::string(125, 'A') + " /TF";
    EXPECT_EXIT(parse(longer.c_str()), testing::ExitedWithCode(18), "");
}

TEST_F(BackupOptions, LongestTargetFits) {
    // 126 characters and the backslash fill the 128-byte field.
    std::string word = "D:\\" + std::string(123, 'A');
    std::string text = word + " /TF";
    ASSERT_LT(text.size(), static_cast<size_t>(OPTIONS_LINE_SIZE));
    parse(text.c_str());
    EXPECT_EQ(std::strlen(target_path), 127u);
    EXPECT_EQ(target_path[126], '\\');
    EXPECT_EQ(std::string(target_path, 3), "D:\\");
}

} // namespace
