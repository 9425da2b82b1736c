// .KSX files through the DOS machine: file-name rules, load and save with
// their messages, the 1024-line limit, LAST.KSX, and retries after a
// critical error.
#include "tests/unit/test_frontend_fixture.h"

#include "frontend/core/config_file.h"

using namespace fe;
using fetest::FrontendMachine;
namespace fs = std::filesystem;

namespace {

// The tests read shown and numbers() for the messages raised, and fill answers and retries to
// script the replies to questions and critical errors.
class FrontendConfig : public FrontendMachine {};

TEST_F(FrontendConfig, FileNameRules) {
    struct Case {
        const char* name;
        bool saving;
        const char* path;
        int message;
    };
    // When saving, a bare name goes to the program directory C:\KESTRIX and the extension is
    // stripped from the path. An extension other than .KSX, in either case, also gives message -5.
    // When loading, a bare name stays bare, and a dot inside a directory name is no extension.
    const Case cases[] = {
        {"MYSET", true, "C:\\KESTRIX\\MYSET", 0},
        {"MYSET.KSX", true, "C:\\KESTRIX\\MYSET", 0},
        {"myset.ksx", true, "C:\\KESTRIX\\myset", 0},
        {"MYSET.TXT", true, "C:\\KESTRIX\\MYSET", -5},
        {"D:MYSET.TXT", true, "D:MYSET", -5},
        {"D:\\JOBS\\DAILY", true, "D:\\JOBS\\DAILY", 0},
        {"\\JOBS\\DAILY.K", true, "\\JOBS\\DAILY", -5},
        {"MYSET", false, "MYSET", 0},
        {"MYSET.BAK", false, "MYSET", -5},
        {"D:\\A.B\\JOB", false, "D:\\A.B\\JOB", 0},
    };
    for (const auto& c : cases) {
        NameRules r = apply_name_rules(c.name, c.saving);
        EXPECT_EQ(r.path, c.path) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
    EXPECT_TRUE(has_drive_or_dir("D:X"));
    EXPECT_TRUE(has_drive_or_dir("\\X"));
    EXPECT_FALSE(has_drive_or_dir("X.KSX"));
    // config_name_for shortens a program-directory path to its upper-cased name plus .KSX when the
    // second argument is true. Otherwise it upper-cases the whole path.
    EXPECT_EQ(config_name_for("C:\\KESTRIX\\myset", true), "MYSET.KSX");
    EXPECT_EQ(config_name_for("C:\\KESTRIX\\SUB\\X", false), "C:\\KESTRIX\\SUB\\X");
    EXPECT_EQ(config_name_for("d:\\jobs\\x", false), "D:\\JOBS\\X");
}

TEST_F(FrontendConfig, SavingDefaultsWithTargetAWritesTheDocumentedLine) {
    Model mo;
    // The list holds an include, an exclude and an empty line, and the empty line must not reach
    // the file.
    mo.list = {{"C:\\*.*", SpecKind::include, true}, {"C:\\TEMP\\*.*", SpecKind::exclude, true}, {"", SpecKind::include, true}};
    EXPECT_EQ(save_configuration(mo, "MYSET", "", false), SaveResult::saved);
    // The defaults give the options line with a trailing space, and every line ends in CR LF. The
    // exclude is written before the include, and a true flag adds /s.
    EXPECT_EQ(read(prog() / "MYSET.KSX"), "A: /TF /M:1 /F /D \r\nNO C:\\TEMP\\*.*/s\r\nC:\\*.*/s\r\n");
    EXPECT_EQ(mo.config_name, "MYSET.KSX");
    // A first save to a new name asks nothing.
    EXPECT_TRUE(shown.empty());
}

TEST_F(FrontendConfig, SavingWithAnotherExtensionWarnsAndWritesKsx) {
    Model mo;
    EXPECT_EQ(save_configuration(mo, "MYSET.TXT", "", false), SaveResult::saved);
    EXPECT_EQ(numbers(), std::vector<int>{-5});
    EXPECT_TRUE(fs::exists(prog() / "MYSET.KSX"));
    EXPECT_FALSE(fs::exists(prog() / "MYSET.TXT"));
}

TEST_F(FrontendConfig, OverwriteQuestionDecidesAndSilentSavesDoNotAsk) {
    write(prog() / "OLD.KSX", "B: /TF\r\n");
    Model mo;
    mo.s.target = "D:";
    // answers is consumed by the overwrite question, which shows -8. Cancelling gives declined and
    // leaves the old file as it was.
    answers = {kAnswerCancel};
    EXPECT_EQ(save_configuration(mo, "OLD", "", false), SaveResult::declined);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(-8, 64));
    EXPECT_EQ(read(prog() / "OLD.KSX"), "B: /TF\r\n");

    answers = {kAnswerContinue};
    EXPECT_EQ(save_configuration(mo, "OLD", "", false), SaveResult::saved);
    // Continuing overwrites the file, now starting with the model's target D:.
    EXPECT_EQ(read(prog() / "OLD.KSX").substr(0, 6), "D: /TF");

    shown.clear();
    // With the last argument true, the save overwrites without asking. The extra switches "/P" are
    // appended to the options line.
    EXPECT_EQ(save_configuration(mo, "OLD", "/P", true), SaveResult::saved);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(read(prog() / "OLD.KSX"), "D: /TF /M:1 /F /D /P\r\n");
}

TEST_F(FrontendConfig, SaveThatCannotCreateShowsMinus9) {
    Model mo;
    // A file that cannot be created shows -9, gives create_failed and leaves config_name empty.
    EXPECT_EQ(save_configuration(mo, "R:\\JOB", "", false), SaveResult::create_failed);
    EXPECT_EQ(numbers(), std::vector<int>{-9});
    EXPECT_EQ(mo.config_name, "");
    // A missing directory, an empty name, a lone extension, a bare drive and a name ending in a
    // backslash each fail the same way.
    for (const char* name : {"D:\\NO\\SUCH\\JOB", "", ".KSX", "D:", "D:\\JOBS\\"}) {
        shown.clear();
        EXPECT_EQ(save_configuration(mo, name, "", false), SaveResult::create_failed) << name;
        EXPECT_EQ(numbers(), std::vector<int>{-9}) << name;
    }
    // No file named .KSX is left behind in the program directory.
    EXPECT_FALSE(fs::exists(prog() / ".KSX"));
}

TEST_F(FrontendConfig, AFullDiskShowsMinus9OnceAndKeepsWhatFitted) {
    // A second machine with a tiny removable drive.
    dos::shutdown();
    fs::create_directories(m.root() / "tiny");
    m.add("E: tiny removable capacity=1K cluster=512 feed=manual");
    m.write();
    std::string err;
    ASSERT_TRUE(dos::boot(0, nullptr, err)) << err;
    install_critical_handler();
    Model mo;
    // 200 lines of about 20 bytes each far exceed the 1K drive.
    for (int i = 0; i < 200; ++i)
        mo.list.push_back({"C:\\DIRECTORY" + std::to_string(i) + "\\*.*", SpecKind::include, true});
    // A disk that fills partway still counts as saved and shows -9 once. The bytes that fitted
    // stay, starting with the options line.
    EXPECT_EQ(save_configuration(mo, "E:\\BIG", "", false), SaveResult::saved);
    EXPECT_EQ(numbers(), std::vector<int>{-9});
    // The files of removable drive E: lie under tiny/DISK01 on the host.
    std::string written = read(m.root() / "tiny" / "DISK01" / "BIG.KSX");
    EXPECT_LE(written.size(), 1024u);
    EXPECT_EQ(written.substr(0, 20), "A: /TF /M:1 /F /D \r\n");
}

TEST_F(FrontendConfig, LoadReadsCommentsSpecLinesAndAppendsFiveEmptyLines) {
    write(prog() / "JOB.KSX",
          "; my daily job\r\n;second comment\r\nd:\\bak\\ /ti /o /m:0 /d \r\n"
          "c:\\data\\*.doc/s ; letters\r\n; a comment between\r\n"
          "all c:\\*.*\r\nALLX\r\nNO C:\\TEMP\\*.*/S\r\nC:\\DOS\\*.*/S /X\r\n");
    Model mo;
    mo.changed = true;
    // Five spec lines are read, with comment lines and text after ';' dropped. Five empty include
    // lines are appended, giving 10.
    int n = load_configuration(mo, "JOB");
    EXPECT_EQ(n, 5 + 5);
    EXPECT_TRUE(shown.empty());
    // The options line is upper-cased: /TI gives incremental, /O turns overwrite warnings off,
    // /M:0 gives a DOS drive and /D turns deletion on.
    EXPECT_EQ(mo.s.target, "D:\\BAK\\");
    EXPECT_EQ(mo.s.type, BackupType::incremental);
    EXPECT_FALSE(mo.s.overwrite_warnings);
    EXPECT_EQ(mo.s.media, Media::dos_drive);
    EXPECT_TRUE(mo.s.delete_on);
    // A successful load clears changed and stores the name as given.
    EXPECT_FALSE(mo.changed);
    EXPECT_EQ(mo.config_name, "JOB");
    ASSERT_EQ(mo.list.size(), 10u);
    EXPECT_EQ(mo.list[0], (SpecLine{"C:\\DATA\\*.DOC", SpecKind::include, true}));
    // ALL gives an include_all line without /s, and ALLX loads as an include_all line with empty
    // text. /S in capitals sets the flag, and the trailing /X is not kept in the text.
    EXPECT_EQ(mo.list[1], (SpecLine{"C:\\*.*", SpecKind::include_all, false}));
    EXPECT_EQ(mo.list[2], (SpecLine{"", SpecKind::include_all, false}));
    EXPECT_EQ(mo.list[3], (SpecLine{"C:\\TEMP\\*.*", SpecKind::exclude, true}));
    EXPECT_EQ(mo.list[4], (SpecLine{"C:\\DOS\\*.*", SpecKind::include, true}));
    for (size_t i = 5; i < 10; ++i)
        EXPECT_EQ(mo.list[i], (SpecLine{"", SpecKind::include, true}));

    // Saved again: the ALLX line (now empty) and the empty lines are dropped.
    EXPECT_EQ(save_configuration(mo, "JOB2", "", true), SaveResult::saved);
    // Saving writes the options in capitals, then excludes, then ALL lines, then includes.
    EXPECT_EQ(read(prog() / "JOB2.KSX"),
              "D:\\BAK\\ /TI /O /M:0 /D \r\nNO C:\\TEMP\\*.*/s\r\nALL C:\\*.*\r\nC:\\DATA\\*.DOC/s\r\nC:\\DOS\\*.*/s\r\n");
}

TEST_F(FrontendConfig, LoadFallsBackToTheProgramDirectoryAndReportsMissingFiles) {
    // No D:\ELSEWHERE\ONLY.KSX exists, so the program directory's ONLY.KSX is read. 0 spec lines
    // plus 5 empty ones gives 5, and /M:3 selects 720K.
    write(prog() / "ONLY.KSX", "B: /TF /M:3\r\n");
    Model mo;
    // A path elsewhere that does not exist: the program directory's file of that name.
    EXPECT_EQ(load_configuration(mo, "D:\\ELSEWHERE\\ONLY"), 5);
    EXPECT_EQ(mo.s.target, "B:");
    EXPECT_EQ(mo.s.media, Media::k720);
    EXPECT_EQ(mo.config_name, "ONLY");

    Model before = mo;
    mo.changed = true;
    // A missing file shows -3 and returns it, leaving the settings and the changed flag as they
    // were.
    EXPECT_EQ(load_configuration(mo, "NOTHERE"), -3);
    EXPECT_EQ(numbers(), std::vector<int>{-3});
    EXPECT_EQ(mo.s, before.s);  // a failed load leaves the model
    EXPECT_TRUE(mo.changed);

    // A file in another directory keeps its path as the name.
    write(ddir / "JOBS" / "X.KSX", "D: /TF\r\n");
    // The stored name loses .KSX but keeps its path.
    EXPECT_GE(load_configuration(mo, "D:\\JOBS\\X.KSX"), 0);
    EXPECT_EQ(mo.config_name, "D:\\JOBS\\X");
}

TEST_F(FrontendConfig, FilesWithoutAnOptionsLineAreNotJobFiles) {
    // An empty file, a file of only comments and a file whose first line is blank each give -4 and
    // show it.
    const char* bodies[] = {"", "; only\r\n; comments\r\n", "\r\nC:\\*.*\r\n"};
    int i = 0;
    for (const char* body : bodies) {
        std::string name = "BAD" + std::to_string(i++);
        write(prog() / (name + ".KSX"), body);
        shown.clear();
        Model mo;
        EXPECT_EQ(load_configuration(mo, name), -4) << name;
        EXPECT_EQ(numbers(), std::vector<int>{-4}) << name;
    }
}

TEST_F(FrontendConfig, ListLimitIs1024Lines) {
    struct Case {
        int lines;
        int result;
        size_t kept;
    };
    // Results count the 5 empty lines appended after loading, capped at 1024. 1019+5 fills exactly
    // 1024, 1022+5 is cut to 1024 without a message, and 1024 leaves no room for empties. From
    // 1025 lines on, the load returns and shows -1 and keeps the first 1024.
    const Case cases[] = {{1019, 1024, 1024}, {1022, 1024, 1024}, {1024, 1024, 1024}, {1025, -1, 1024}, {2000, -1, 1024}};
    for (const auto& c : cases) {
        std::string body = "A: /TF\r\n";
        for (int i = 0; i < c.lines; ++i)
            body += "C:\\D" + std::to_string(i) + "\\*.*\r\n";
        write(prog() / "BIG.KSX", body);
        shown.clear();
        Model mo;
        EXPECT_EQ(load_configuration(mo, "BIG"), c.result) << c.lines;
        EXPECT_EQ(mo.list.size(), c.kept) << c.lines;
        // The lines kept are the first lines of the file.
        EXPECT_EQ(mo.list[0].text, "C:\\D0\\*.*");
        if (c.result == -1)
            EXPECT_EQ(numbers(), std::vector<int>{-1});
        else
            EXPECT_TRUE(shown.empty());
    }
}

TEST_F(FrontendConfig, LongLinesAreSplitAndLongTextsCut) {
    struct Case {
        size_t length;
        std::vector<size_t> texts;  // lengths of the list texts read
    };
    // Lines are read in pieces of 255 characters, and each piece is cut to 80. 300 gives 255 and
    // 45, so texts of 80 and 45. 256 gives 80 and 1, 510 gives 80 and 80, and 81 gives a single
    // 80.
    const Case cases[] = {{300, {80, 45}}, {255, {80}}, {256, {80, 1}}, {510, {80, 80}}, {80, {80}}, {81, {80}}};
    for (const auto& c : cases) {
        write(prog() / "LONG.KSX", "A: /TF\r\n" + std::string(c.length, 'X') + "\r\nC:\\LAST\r\n");
        Model mo;
        // The count is the pieces, plus the C:\LAST line, plus 5 appended empty lines. C:\LAST
        // must follow right after the pieces.
        EXPECT_EQ(load_configuration(mo, "LONG"), static_cast<int>(c.texts.size() + 1 + 5)) << c.length;
        for (size_t i = 0; i < c.texts.size() && i < mo.list.size(); ++i)
            EXPECT_EQ(mo.list[i].text.size(), c.texts[i]) << c.length << " line " << i;
        EXPECT_EQ(mo.list[c.texts.size()].text, "C:\\LAST") << c.length;
    }
}

TEST_F(FrontendConfig, SlashesInANameAreBackslashes) {
    Model mo;
    write(ddir / "JOBS" / "X.KSX", "D: /TF\r\n");
    // Forward slashes become backslashes in the stored name. The load drops the extension, but the
    // save keeps the name with .KSX as typed.
    EXPECT_GE(load_configuration(mo, "D:/JOBS/X"), 0);
    EXPECT_EQ(mo.config_name, "D:\\JOBS\\X");
    EXPECT_EQ(save_configuration(mo, "D:/JOBS/Y.KSX", "", true), SaveResult::saved);
    EXPECT_EQ(mo.config_name, "D:\\JOBS\\Y.KSX");
}

TEST_F(FrontendConfig, LastKsxGoesToTheProgramDirectoryWithTheRunSwitches) {
    fs::create_directories(ddir / "WORK");
    // The current directory is D:\WORK, yet LAST.KSX must go to the program directory and replace
    // its old contents.
    ASSERT_EQ(dos::change_dir("D:\\WORK"), dos::ok);
    dos::set_current_drive(3);
    Model mo;
    mo.s.target = "D:\\BAK\\";
    mo.s.media = Media::dos_drive;
    enforce_invariants(mo.s);
    mo.config_name = "MYSET";
    mo.start_backup = true;
    write(prog() / "LAST.KSX", "old");
    // start_backup adds /E, and the switch text passed in, here a single space, goes into the
    // options line as well.
    EXPECT_EQ(write_last_ksx(mo, " "), SaveResult::saved);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(read(prog() / "LAST.KSX"), "D:\\BAK\\ /TF /M:0 /D  /E \r\n");
    EXPECT_FALSE(fs::exists(ddir / "WORK" / "LAST.KSX"));
    // After writing, config_name becomes LAST.KSX.
    EXPECT_EQ(mo.config_name, "LAST.KSX");
    // configuration_text builds the same line without writing, with the given switches directly
    // after /E.
    EXPECT_EQ(configuration_text(mo, "/DBS").substr(0, 30), "D:\\BAK\\ /TF /M:0 /D  /E/DBS\r\n");
}

TEST_F(FrontendConfig, CriticalErrorsAreRetriedOrCancelled) {
    write(m.root() / "a" / "DISK01" / "JOB.KSX", "A: /TF /M:4\r\n");
    // Retry after the drive became ready: loads without any message.
    dos::test_inject(0, dos::Fault::not_ready, -1);
    retries = {true};
    Model mo;
    EXPECT_EQ(load_configuration(mo, "A:\\JOB"), 5);
    // Code 2 is drive not ready, and a retried error shows no message.
    EXPECT_EQ(hardware_errors, std::vector<int>{2});
    EXPECT_EQ(critical_error_text(hardware_errors[0]), "Drive not ready.");
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(mo.s.media, Media::m144);

    // Cancel: -33, not shown, the model untouched.
    hardware_errors.clear();
    // With retries empty, the critical error is cancelled. The load returns -33 without a message
    // and sets the critical-error flag, and other keeps its default 360K media.
    dos::test_inject(0, dos::Fault::not_ready, -1);
    Model other;
    EXPECT_EQ(load_configuration(other, "A:\\JOB"), -33);
    EXPECT_EQ(hardware_errors, std::vector<int>{2});
    EXPECT_TRUE(critical_error_flag());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(other.s.media, Media::k360);

    // Saving to a drive that stays not ready ends quietly too.
    hardware_errors.clear();
    // The not-ready fault injected above still holds, so the save also meets a critical error and
    // ends as cancelled with no message.
    EXPECT_EQ(save_configuration(other, "A:\\NEW", "", false), SaveResult::cancelled);
    EXPECT_FALSE(hardware_errors.empty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(FrontendConfig, WriteProtectedSaveRetriesThenSucceeds) {
    fs::create_directories(m.root() / "a" / "DISK01");
    // Write protect is injected once, and one retry passes it. The file is then written with the
    // default options line, and the error code is 0.
    dos::test_inject(0, dos::Fault::write_protected, 1);
    retries = {true};
    Model mo;
    EXPECT_EQ(save_configuration(mo, "A:\\NEW", "", false), SaveResult::saved);
    EXPECT_EQ(hardware_errors, std::vector<int>{0});
    EXPECT_EQ(critical_error_text(0), "Write protect error. Remove or move.");
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(read(m.root() / "a" / "DISK01" / "NEW.KSX"), "A: /TF /M:1 /F /D \r\n");
}

TEST_F(FrontendConfig, PickListsProgramDirectoryThenCurrentDirectory) {
    write(prog() / "B.KSX", "A: /TF\r\n");
    write(prog() / "A.KSX", "A: /TF\r\n");
    write(prog() / "NOTE.TXT", "x");
    int message = 1;
    // Program-directory .KSX names come sorted and without extension. NOTE.TXT is skipped, and
    // message is set to 0.
    EXPECT_EQ(config_pick_list(&message), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(message, 0);

    write(ddir / "JOBS" / "NIGHTLY.KSX", "A: /TF\r\n");
    write(ddir / "LONGDIR1" / "LONGDIR2" / "LONGDIR3" / "NIGHTLY.KSX", "A: /TF\r\n");
    dos::set_current_drive(3);
    ASSERT_EQ(dos::change_dir("D:\\JOBS"), dos::ok);
    // Files from the current directory follow, shown with their directory but no drive.
    // pick_entry_to_field puts the current drive back in front and leaves bare names alone.
    EXPECT_EQ(config_pick_list(), (std::vector<std::string>{"A", "B", "\\JOBS\\NIGHTLY"}));
    EXPECT_EQ(pick_entry_to_field("\\JOBS\\NIGHTLY"), "D:\\JOBS\\NIGHTLY");
    EXPECT_EQ(pick_entry_to_field("A"), "A");

    ASSERT_EQ(dos::change_dir("D:\\LONGDIR1\\LONGDIR2\\LONGDIR3"), dos::ok);
    auto list = config_pick_list();
    ASSERT_EQ(list.size(), 3u);
    // A deep directory is shortened with "..." to keep the entry within 24 characters, yet it
    // still maps back to the full path.
    EXPECT_LE(list[2].size(), 24u);
    EXPECT_EQ(list[2], "\\LON...\\LONGDIR3\\NIGHTLY");
    EXPECT_EQ(pick_entry_to_field(list[2]), "D:\\LONGDIR1\\LONGDIR2\\LONGDIR3\\NIGHTLY");
}

TEST_F(FrontendConfig, PickListStopsAt1024Entries) {
    for (int i = 0; i < 1030; ++i)
        write(prog() / ("J" + std::to_string(i) + ".KSX"), "A: /TF\r\n");
    int message = 0;
    // 1030 files are cut to 1024 entries, and message becomes -1.
    EXPECT_EQ(config_pick_list(&message).size(), 1024u);
    EXPECT_EQ(message, -1);
}

} // namespace
