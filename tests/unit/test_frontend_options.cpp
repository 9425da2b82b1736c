// The front end's configuration model: the options line both ways, the
// list lines, the invariants and the status texts.
#include <gtest/gtest.h>

#include "frontend/core/model.h"

using namespace fe;

namespace {


// edit changes a default Settings, start_backup and extra go to build_options_line, and line is
// the expected output.
struct BuildCase {
    const char* what;
    void (*edit)(Settings&);
    bool start_backup;
    const char* extra;
    const char* line;
};

TEST(FrontendOptions, BuildOptionsLineWritesEverySettingInItsPlace) {
    const BuildCase cases[] = {
        {"defaults with target A:", [](Settings& s) { s.target = "A:"; }, false, "", "A: /TF /M:1 /F /D "},
        {"incremental", [](Settings& s) { s.type = BackupType::incremental; }, false, "", "A: /TI /M:1 /F /D "},
        {"differential keeps the archive bit",
         [](Settings& s) {
             s.type = BackupType::differential;
             s.archive_cleared = false;
         },
         false, "", "A: /TD /NCA /M:1 /F /D "},
        {"overwrite warnings off", [](Settings& s) { s.overwrite_warnings = false; }, false, "", "A: /TF /O /M:1 /F /D "},
        {"verify and compression off",
         [](Settings& s) {
             s.verify = false;
             s.compression = false;
         },
         false, "", "A: /TF /NV /NCMP /M:1 /F /D "},
        {"720K", [](Settings& s) { s.media = Media::k720; }, false, "", "A: /TF /M:3 /F /D "},
        {"1.2M", [](Settings& s) { s.media = Media::m12; }, false, "", "A: /TF /M:2 /F /D "},
        {"1.44M", [](Settings& s) { s.media = Media::m144; }, false, "", "A: /TF /M:4 /F /D "},
        {"2.88M is written as /M:4", [](Settings& s) { s.media = Media::m288; }, false, "", "A: /TF /M:4 /F /D "},
        {"log, format ask, hidden and system",
         [](Settings& s) {
             s.log_kept = false;
             s.format = FormatMode::ask;
             s.hidden_included = false;
             s.system_included = false;
         },
         false, "", "A: /TF /M:1 /NL /FA /D  /NH /NS"},
        {"DOS drive with totals for Start Backup",
         [](Settings& s) {
             // A DOS drive writes /M:0 and no format switch, and Start Backup adds /E.
             s.target = "D:\\BAK\\";
             s.media = Media::dos_drive;
             s.format = FormatMode::none;
             s.overwrite_warnings = false;
             s.type = BackupType::incremental;
         },
         true, " ", "D:\\BAK\\ /TI /O /M:0 /D  /E "},
        {"preview restore on DOS media: /P/BSN: glued to the delete switch's blank",
         [](Settings& s) {
             s.target = "D:\\BAK\\";
             s.media = Media::dos_drive;
             s.format = FormatMode::none;
         },
         false, "/P/BSN:S1", "D:\\BAK\\ /TF /M:0 /D /P/BSN:S1"},
        {"DOS drive without delete",
         [](Settings& s) {
             // Without delete, no /D is written, so extra is glued straight onto /M:0.
             s.media = Media::dos_drive;
             s.format = FormatMode::none;
             s.delete_on = false;
         },
         false, "/DBS", "A: /TF /M:0/DBS"},
    };
    for (const auto& c : cases) {
        Settings s;
        c.edit(s);
        EXPECT_EQ(build_options_line(s, c.start_backup, c.extra), c.line) << c.what;
    }
}

struct ParseCase {
    const char* line;
    BackupType type;
    bool archive_cleared;
    bool overwrite;
    bool verify;
    bool compression;
    Media media;
    bool log;
    FormatMode format;
    bool del;
    bool hidden;
    bool system;
    const char* target;
};

// Parsing ignores case and takes the text before the first blank as the target. /D counts as
// delete only as a whole switch: at the end, or followed by a blank or a slash. DOS media forces
// format none, and a missing /M means DOS drive. Floppy media delete even without /D.
TEST(FrontendOptions, ParseOptionsLineReadsEverySetting) {
    using enum BackupType;
    const ParseCase cases[] = {
        {"A: /TF /M:1 /F /D \n", full, true, true, true, true, Media::k360, true, FormatMode::autof, true, true, true, "A:"},
        {"a: /ti /o /nv /ncmp /m:4 /nl /fa /d  /nh /ns", incremental, true, false, false, false, Media::m144, false,
         FormatMode::ask, true, false, false, "A:"},
        // /TD without /NCA still keeps the archive bit.
        {"B: /TD /M:3 /D ", differential, false, true, true, true, Media::k720, true, FormatMode::none, true, true, true,
         "B:"},
        {"B: /TF /NCA /M:2", full, false, true, true, true, Media::m12, true, FormatMode::none, true, true, true, "B:"},
        // The DOS rule wins over /FA; /M:0 and no /M both mean DOS drive.
        {"A: /M:0 /FA", full, true, true, true, true, Media::dos_drive, true, FormatMode::none, false, true, true, "A:"},
        {"D:\\BAK\\ /TI /O /M:0 /D  /E /P/BSN:X", incremental, true, false, true, true, Media::dos_drive, true,
         FormatMode::none, true, true, true, "D:\\BAK\\"},
        // No blank: the whole line less its newline is the target.
        {"C:\\JOBS\\\n", full, true, true, true, true, Media::dos_drive, true, FormatMode::none, false, true, true,
         "C:\\JOBS\\"},
        // /DBS is not the delete switch; /D at the end or glued is.
        {"D: /M:0 /DBS", full, true, true, true, true, Media::dos_drive, true, FormatMode::none, false, true, true, "D:"},
        {"D: /M:0 /D", full, true, true, true, true, Media::dos_drive, true, FormatMode::none, true, true, true, "D:"},
        {"D: /M:0 /D/P", full, true, true, true, true, Media::dos_drive, true, FormatMode::none, true, true, true, "D:"},
        // A floppy always deletes.
        {"A: /TF /M:4 /F", full, true, true, true, true, Media::m144, true, FormatMode::autof, true, true, true, "A:"},
    };
    for (const auto& c : cases) {
        Settings s = parse_options_line(c.line);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.archive_cleared, c.archive_cleared);
        EXPECT_EQ(s.overwrite_warnings, c.overwrite);
        EXPECT_EQ(s.verify, c.verify);
        EXPECT_EQ(s.compression, c.compression);
        EXPECT_EQ(s.media, c.media);
        EXPECT_EQ(s.log_kept, c.log);
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.delete_on, c.del);
        EXPECT_EQ(s.hidden_included, c.hidden);
        EXPECT_EQ(s.system_included, c.system);
        EXPECT_EQ(s.target, c.target);
    }
}

// Every mix of type, media, format and seven flags must read back equal to itself once the
// invariants hold: 3*6*3*128 = 6912 checks. The one exception is 2.88M, which reads back as 1.44M.
TEST(FrontendOptions, EveryConsistentModelSurvivesTheRoundTrip) {
    int checked = 0;
    for (int type = 0; type < 3; ++type)
        for (int media = 0; media < 6; ++media)
            for (int fmt = 0; fmt < 3; ++fmt)
                for (int flags = 0; flags < 128; ++flags) {
                    Settings s;
                    s.type = static_cast<BackupType>(type);
                    s.media = static_cast<Media>(media);
                    s.format = static_cast<FormatMode>(fmt);
                    s.overwrite_warnings = flags & 1;
                    s.archive_cleared = flags & 2;
                    s.verify = flags & 4;
                    s.compression = flags & 8;
                    s.log_kept = flags & 16;
                    s.delete_on = flags & 32;
                    s.hidden_included = flags & 64;
                    // system_included gets no bit of its own. Tying it to bits 64 and 1 still
                    // yields both values without doubling the loop.
                    s.system_included = !(flags & 64) || (flags & 1);
                    s.target = s.media == Media::dos_drive ? "D:\\BACKUP\\" : "B:";
                    // Invariants come first because some raw mixes can't survive the trip.
                    // Differential with the archive cleared, for example, parses back with the
                    // archive kept.
                    enforce_invariants(s);
                    // start_backup follows bit 1 and "/P" is appended. The parser ignores both, so
                    // neither affects the comparison.
                    Settings back = parse_options_line(build_options_line(s, (flags & 1) != 0, "/P"));
                    // 2.88M has no line of its own: it reads back as 1.44M.
                    if (s.media == Media::m288)
                        s.media = Media::m144;
                    ASSERT_EQ(back, s) << build_options_line(s);
                    ++checked;
                }
    EXPECT_EQ(checked, 3 * 6 * 3 * 128);
}

// Differential forces archive_cleared off, and a DOS drive forces format none but keeps delete as
// set. Switching to a floppy forces delete back on.
TEST(FrontendOptions, InvariantsHold) {
    Settings s;
    s.type = BackupType::differential;
    s.archive_cleared = true;
    s.media = Media::dos_drive;
    s.format = FormatMode::ask;
    s.delete_on = false;
    enforce_invariants(s);
    EXPECT_FALSE(s.archive_cleared);
    EXPECT_EQ(s.format, FormatMode::none);
    EXPECT_FALSE(s.delete_on);  // a DOS drive may keep its files
    s.media = Media::k720;
    enforce_invariants(s);
    EXPECT_TRUE(s.delete_on);
}

// Excludes are written first, then include_all lines, then includes, each group in list order.
// Lines whose text is blank or only whitespace are dropped. Prefixes are "NO " and "ALL ", and /s
// marks subdirectories.
TEST(FrontendOptions, ListLinesAreWrittenExcludesFirstThenIncludeAllThenIncludes) {
    std::vector<SpecLine> list{
        {"C:\\*.*", SpecKind::include, true},
        {"", SpecKind::include, true},
        {"C:\\TEMP\\*.*", SpecKind::exclude, true},
        {" \t ", SpecKind::exclude, false},
        {"D:\\*.DOC", SpecKind::include_all, false},
        {"*.BAK", SpecKind::exclude, false},
        {"C:\\DOS\\*.*", SpecKind::include, false},
    };
    std::vector<std::string> want{"NO C:\\TEMP\\*.*/s", "NO *.BAK", "ALL D:\\*.DOC", "C:\\*.*/s", "C:\\DOS\\*.*"};
    EXPECT_EQ(build_list_lines(list), want);
}

// "ALL" is matched even with no blank after it, so "ALLX" gives include_all with empty text. "NO"
// needs a following blank, so "NO/S" is an include whose text is NO. Text is upper-cased with
// inner spaces and CR LF removed, and anything after /s is dropped.
TEST(FrontendOptions, ListLinesReadBack) {
    struct Case {
        const char* line;
        SpecKind kind;
        bool subdirs;
        const char* text;
    };
    const Case cases[] = {
        {"all c:\\*.*", SpecKind::include_all, false, "C:\\*.*"},
        {"ALLX", SpecKind::include_all, false, ""},
        {"C:\\DOS\\*.*/S /X", SpecKind::include, true, "C:\\DOS\\*.*"},
        {"c:\\data\\*.doc/s ; letters", SpecKind::include, true, "C:\\DATA\\*.DOC"},
        {"NO C:\\TEMP\\*.*/s", SpecKind::exclude, true, "C:\\TEMP\\*.*"},
        {"no *.bak", SpecKind::exclude, false, "*.BAK"},
        {"NO/S", SpecKind::include, true, "NO"},
        {"C:\\A B\\*.*\r\n", SpecKind::include, false, "C:\\A B\\*.*"},
        {"", SpecKind::include, false, ""},
    };
    for (const auto& c : cases) {
        SpecLine l = parse_list_line(c.line);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        EXPECT_EQ(l.subdirs, c.subdirs) << c.line;
        EXPECT_EQ(l.text, c.text) << c.line;
    }
    // At most 80 characters are kept.
    EXPECT_EQ(parse_list_line(std::string(100, 'X')).text.size(), 80u);
}

// Status texts are padded to fixed widths, and every media text is 26 characters.
TEST(FrontendOptions, StatusTexts) {
    EXPECT_EQ(status_type(BackupType::differential), " Type: DIFFERENTIAL");
    EXPECT_EQ(status_archive(true), " Archive bit: CLEARED     ");
    EXPECT_EQ(status_archive(false), " Archive bit: UNCHANGED   ");
    EXPECT_EQ(status_system(true), " System: INCLUDE          ");
    EXPECT_EQ(status_delete(false), " Delete: OFF ");
    EXPECT_EQ(status_format(FormatMode::ask), " Format: ASK");
    EXPECT_EQ(status_overwrite(false), " Overwrite Warnings: OFF");
    for (Media m : {Media::k360, Media::k720, Media::m12, Media::m144, Media::m288, Media::dos_drive})
        EXPECT_EQ(status_media(m).size(), 26u) << static_cast<int>(m);
    EXPECT_EQ(status_media(Media::k360), std::string(" Media: 360k    5\xAC\"       "));
    EXPECT_EQ(status_media(Media::m144), std::string(" Media: 1.44meg 3\xAB\"       "));
    EXPECT_EQ(status_media(Media::dos_drive), " Media: DOS Drive         ");
}

TEST(FrontendOptions, DriveLineIsShortenedFromAFittingBackslash) {
    struct Case {
        const char* target;
        const char* shown;
    };
    const Case cases[] = {
        {"A:", " Drive: A:"},
        {"D:\\BACKUP\\", " Drive: D:\\BACKUP\\"},
        {"D:\\ABCDEFGHIJKLMNOP", " Drive: D:\\ABCDEFGHIJKLMNOP"},   // exactly 19
        {"D:\\ABCDEFGHIJKLMNOPQ", " Drive: D:\\A...FGHIJKLMNOPQ"},  // no backslash fits: the tail
        {"D:\\NETWORK\\BACKUPS\\DAILY\\", " Drive: D:\\N...\\DAILY\\"},
        {"D:\\A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\", " Drive: D:\\A...\\F\\G\\H\\I\\J\\"},
    };
    for (const auto& c : cases) {
        std::string shown = status_drive(c.target);
        EXPECT_EQ(shown, c.shown) << c.target;
        EXPECT_LE(shown.size(), 8u + 19u);
    }
}

// fresh_lines gives ten blank includes with subdirectories. Blank lines are dropped on write, so
// nothing is written.
TEST(FrontendOptions, FreshListIsTenEmptyIncludesWithSubdirectories) {
    auto l = fresh_lines();
    ASSERT_EQ(l.size(), 10u);
    for (const auto& x : l) {
        EXPECT_TRUE(x.blank());
        EXPECT_TRUE(x.subdirs);
        EXPECT_EQ(x.kind, SpecKind::include);
    }
    EXPECT_TRUE(build_list_lines(l).empty());
}

} // namespace
