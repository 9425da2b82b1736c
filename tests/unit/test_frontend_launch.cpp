// Start-up and engine runs: the command line, the display choice, the
// display-switch string, the checks before a run, the backup-set choice,
// finding the host programs and keshand's arguments.
#include "tests/unit/test_frontend_fixture.h"

#include "frontend/core/config_file.h"
#include "frontend/core/launch.h"
#include "frontend/core/startup.h"

#include <sys/stat.h>

using namespace fe;
using fetest::FrontendMachine;
namespace fs = std::filesystem;

namespace {

// Switches are case-insensitive and the last of /T and /G wins. Names are uppercased and switches
// may be glued to the name. /E sets a result, but reentry also needs a separate /NP. A glued /E
// leaves no name, and only the first name of several is kept.
TEST(FrontendStartup, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool text, graphics, mono, nvga, reentry, no_closing, changed, has_result;
        int result;
        const char* config;
        bool usage;
    };
    const Case cases[] = {
        {{}, false, false, false, false, false, false, false, false, 0, "", false},
        {{"/T", "/G"}, false, true, false, false, false, false, false, false, 0, "", false},
        {{"/g", "/t"}, true, false, false, false, false, false, false, false, 0, "", false},
        {{"/M", "/NVGA", "/SH", "/C"}, false, false, true, true, false, true, true, false, 0, "", false},
        {{"D:\\CFG\\MYSET/G/C"}, false, true, false, false, false, false, true, false, 0, "D:\\CFG\\MYSET", false},
        {{"myset/t/c", "/NP", "/E:1"}, true, false, false, false, true, false, true, true, 1, "MYSET", false},
        {{"/E:99", "/np", "LAST.KSX/T"}, true, false, false, false, true, false, false, true, 99, "LAST.KSX", false},
        {{"/e:-3"}, false, false, false, false, false, false, false, true, -3, "", false},
        {{"X/E:44"}, false, false, false, false, false, false, false, true, 44, "", false},
        {{"JOB/SH/NVGA"}, false, false, false, true, false, true, false, false, 0, "JOB", false},
        {{"A", "B"}, false, false, false, false, false, false, false, false, 0, "A", false},
        // /M glued is the display-switch string handing monochrome on; /NP is not glued.
        {{"JOB/T/M"}, true, false, true, false, false, false, false, false, 0, "JOB", false},
        {{"JOB/NP"}, false, false, false, false, false, false, false, false, 0, "", true},
        // No name, glued switches only.
        {{"/T/C"}, true, false, false, false, false, false, true, false, 0, "", false},
        {{""}, false, false, false, false, false, false, false, false, 0, "", false},
        // Host paths and unknown switches give the usage line.
        {{"/home/user/job.ksx"}, false, false, false, false, false, false, false, false, 0, "", true},
        {{"./job.ksx"}, false, false, false, false, false, false, false, false, 0, "", true},
        {{"/X"}, false, false, false, false, false, false, false, false, 0, "", true},
    };
    // The name is compared only when no usage error is expected.
    for (const auto& c : cases) {
        CommandLine cl = parse_command_line(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(cl.text, c.text) << what;
        EXPECT_EQ(cl.graphics, c.graphics) << what;
        EXPECT_EQ(cl.mono, c.mono) << what;
        EXPECT_EQ(cl.nvga, c.nvga) << what;
        EXPECT_EQ(cl.reentry, c.reentry) << what;
        EXPECT_EQ(cl.no_closing, c.no_closing) << what;
        EXPECT_EQ(cl.changed, c.changed) << what;
        EXPECT_EQ(cl.has_result, c.has_result) << what;
        EXPECT_EQ(cl.engine_result, c.result) << what;
        EXPECT_EQ(cl.usage_error, c.usage) << what;
        if (!c.usage) {
            EXPECT_EQ(cl.config, c.config) << what;
        }
    }
    // The usage text must mention "DOS path".
    EXPECT_NE(usage_line().find("DOS path"), std::string::npos);
}

// Text-only hardware turns every request into text mode 3. On the VGA hardware the default request
// of -1 stays graphics, /T gives text, and /G together with /M also ends in text.
TEST(FrontendStartup, TerminalHasNoGraphicsSoEveryRequestEndsInText) {
    DisplayHardware terminal;  // text only
    DisplayHardware vga{true, true, 80};
    struct Case {
        std::vector<std::string> args;
        const DisplayHardware* hw;
        bool graphics;
        int mode;
    };
    const Case cases[] = {
        {{}, &terminal, false, 3},
        {{"/G"}, &terminal, false, 3},
        {{"/T"}, &terminal, false, 3},
        {{}, &vga, true, -1},
        {{"/T"}, &vga, false, 3},
        {{"/G", "/M"}, &vga, false, 3},
    };
    for (const auto& c : cases) {
        CommandLine cl = parse_command_line(c.args);
        DisplayChoice d = choose_display(requested_mode(cl), cl, *c.hw);
        EXPECT_TRUE(d.installed);
        EXPECT_EQ(d.graphics, c.graphics) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(d.screen_mode, c.mode);
    }
    // /M never asks for graphics; a forty-column text screen is mode 1.
    EXPECT_EQ(requested_mode(parse_command_line({"/M"})), 3);
    EXPECT_EQ(requested_mode(parse_command_line({})), -1);
    // On 40-column text hardware a request for mode 3 gives mode 1.
    EXPECT_EQ(choose_display(3, {}, DisplayHardware{false, true, 40}).screen_mode, 1);
    // A request for -1 on hardware without text or graphics support leaves the display not
    // installed.
    EXPECT_FALSE(choose_display(-1, {}, DisplayHardware{false, false, 80}).installed);
}

// Half a cell or more rounds up: 400/16 is 25, 408/16 = 25.5 gives 26, and 407/16 = 25.44 gives
// 25.
TEST(FrontendStartup, ScreenGeometry) {
    EXPECT_EQ(screen_rows(400, 16), 25);
    EXPECT_EQ(screen_rows(408, 16), 26);  // half a cell counts
    EXPECT_EQ(screen_rows(407, 16), 25);
    EXPECT_EQ(summary_height(25), 5);
    EXPECT_EQ(summary_height(27), 7);
    EXPECT_EQ(summary_height(28), 3);
    EXPECT_EQ(summary_height(50), 25);
    std::string_view title = main_title();
    // The title is 32 leading characters, the 20-character name and version, then 30 spaces, 82 in
    // all.
    EXPECT_EQ(title.size(), 32u + 20u + 30u);
    EXPECT_EQ(title.substr(32, 20), "Kestrix, version 2.0");
    EXPECT_EQ(title.substr(52), std::string(30, ' '));
    auto keys = key_summary_lines();
    ASSERT_EQ(keys.size(), 4u);
    for (auto& k : keys)
        EXPECT_LE(k.size(), 77u);
    // Column 2 of the second and third key lines must hold bytes 0x18 and 0x19.
    EXPECT_EQ(keys[1][2], '\x18');
    EXPECT_EQ(keys[2][2], '\x19');
    ASSERT_EQ(main_menu_items().size(), 9u);
    EXPECT_EQ(main_menu_items()[0].action, 10450);
    EXPECT_EQ(main_menu_items()[0].help_context, 32);
    EXPECT_EQ(main_menu_items()[8].text, " Save ~Configuration File ");
    // Lines in the closing text end with LF then CR.
    EXPECT_TRUE(closing_text().starts_with("\n\rThank you for using Kestrix\n\r"));
}

// Unchanged settings ask nothing with the Exit button and give -46 without it. A changed job named
// LAST, last.ksx or "" is treated the same way, while a changed MYSET or MYLAST gives -39 with
// either button.
TEST(FrontendStartup, ExitCheckQuestion) {
    struct Case {
        bool changed;
        const char* name;
        bool exit_button;
        int message;
    };
    const Case cases[] = {
        {false, "MYSET", true, 0},    {false, "MYSET", false, -46}, {true, "LAST", true, 0},
        {true, "last.ksx", false, -46}, {true, "MYLAST", false, -46}, {true, "MYSET", true, -39},
        {true, "MYSET", false, -39},  {true, "", true, 0}, {true, "", false, -46},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exit_check_message(c.changed, c.name, c.exit_button), c.message)
            << c.changed << " " << c.name << " " << c.exit_button;
}

// The name comes first, then /G or /T, then /M, /NVGA and /C in that order when they are set; an
// empty name gives just "/T".
TEST(FrontendLaunch, DisplaySwitchStrings) {
    struct Case {
        const char* name;
        bool graphics, mono, nvga, changed;
        const char* want;
    };
    const Case cases[] = {
        {"MYSET", true, false, false, true, "MYSET/G/C"},
        {"MYSET", false, false, false, false, "MYSET/T"},
        {"D:\\CFG\\JOB", false, true, true, true, "D:\\CFG\\JOB/T/M/NVGA/C"},
        {"", false, false, false, false, "/T"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_switch_string(c.name, c.graphics, c.mono, c.nvga, c.changed), c.want);
    // The string comes back through the command line unchanged in meaning.
    CommandLine cl = parse_command_line({"D:\\CFG\\JOB/T/NVGA/C", "/NP", "/E:3"});
    EXPECT_EQ(cl.config, "D:\\CFG\\JOB");
    EXPECT_TRUE(cl.text && cl.nvga && cl.changed && cl.reentry);
    // Here the result from /E:3 must map to message -36.
    EXPECT_EQ(exit_code_message(cl.engine_result), -36);
}

// A start backup sends a single space and a preview sends /P. Restore runs add /BSN:set only on a
// DOS drive, and displaying a set sends /DBS with the set name.
TEST(FrontendLaunch, ExtraStrings) {
    struct Case {
        fe::Run run;
        Media media;
        const char* set;
        const char* want;
    };
    const Case cases[] = {
        {fe::Run::start_backup, Media::dos_drive, "", " "},
        {fe::Run::preview_backup, Media::k720, "", "/P"},
        {fe::Run::start_restore, Media::k720, "S1", ""},
        {fe::Run::start_restore, Media::dos_drive, "S1", "/BSN:S1"},
        {fe::Run::preview_restore, Media::dos_drive, "S1", "/P/BSN:S1"},
        {fe::Run::preview_restore, Media::m144, "S1", "/P"},
        {fe::Run::display_set, Media::dos_drive, "920101CA", "/DBS/BSN:920101CA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extra_string(c.run, c.media, c.set), c.want);
    // The name is cut at the first '.', space, '/', ';', ',' or '+' and uppercased; a leading tab
    // leaves nothing.
    const std::pair<const char*, const char*> names[] = {
        {"920101A.BK1", "920101A"}, {"920101ca", "920101CA"}, {"X /O", "X"}, {"X/O", "X"},
        {"A;B", "A"}, {"A,B+C", "A"}, {"\tX", ""}, {"", ""}};
    for (auto [typed, taken] : names)
        EXPECT_EQ(set_name_for_run(typed), taken) << typed;
    EXPECT_EQ(engine_dos_name(fe::Run::display_set), "KESLOAD.EXE");
    EXPECT_EQ(engine_dos_name(fe::Run::preview_backup), "KESSAVE.EXE");
}

class FrontendRun : public FrontendMachine {
protected:
    // Builds DOS-drive settings and passes them through enforce_invariants so they obey the
    // model's rules before the checks see them.
    Settings dos_target(const std::string& target, bool del, bool overwrite) {
        Settings s;
        s.target = target;
        s.media = Media::dos_drive;
        s.delete_on = del;
        s.overwrite_warnings = overwrite;
        enforce_invariants(s);
        return s;
    }
};

// A start run whose target is the root of the current drive, with delete on, gives -38 whatever
// the overwrite setting. Delete on with overwrite warnings off asks -32 with mask 64, and Cancel
// returns -32. A preview run, delete off or default floppy settings show nothing.
TEST_F(FrontendRun, StartBackupChecks) {
    struct Case {
        const char* what;
        fe::Run run;
        Settings s;
        std::deque<int> answers;
        int result;
        std::vector<std::pair<int, int>> shown;
    };
    Settings floppy;
    const Case cases[] = {
        {"root of the current drive", fe::Run::start_backup, dos_target("C:\\", true, true), {}, -38, {{-38, -1}}},
        {"current drive without directory", fe::Run::start_backup, dos_target("C:", true, false), {}, -38, {{-38, -1}}},
        {"preview never checks", fe::Run::preview_backup, dos_target("C:\\", true, false), {}, 0, {}},
        {"another drive's root", fe::Run::start_backup, dos_target("D:\\", true, true), {}, 0, {}},
        {"directory on the current drive", fe::Run::start_backup, dos_target("C:\\BAK\\", true, true), {}, 0, {}},
        {"delete off", fe::Run::start_backup, dos_target("C:\\", false, false), {}, 0, {}},
        {"warning answered Continue", fe::Run::start_backup, dos_target("D:\\BAK\\", true, false), {kAnswerContinue}, 0,
         {{-32, 64}}},
        {"warning declined", fe::Run::start_backup, dos_target("D:\\BAK\\", true, false), {kAnswerCancel}, -32, {{-32, 64}}},
        {"floppies never warn", fe::Run::start_backup, floppy, {}, 0, {}},
    };
    for (const auto& c : cases) {
        shown.clear();
        // Each case gets its own queue of answers and a cleared record of the messages shown.
        answers = c.answers;
        EXPECT_EQ(start_backup_checks(c.run, c.s, 2), c.result) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
    }
}

// A single data file names the set. Two data files, a stray file or an empty directory give -45.
// With indexes present, their names are listed sorted, and more than one needs the dialog with the
// first name chosen.
TEST_F(FrontendRun, BackupSetChoice) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> sets;
        const char* name;
        bool dialog;
        int message;
    };
    const Case cases[] = {
        {"one data file", {"920101A._01"}, {}, "920101A", false, 0},
        {"two data files", {"920101A._01", "920101A._02"}, {}, "", false, -45},
        {"one other file", {"README.TXT"}, {}, "", false, -45},
        {"empty directory", {}, {}, "", false, -45},
        {"one index", {"920101A._01", "920101A.BK1"}, {"920101A"}, "920101A", false, 0},
        {"two indexes", {"920102B.BK1", "920101A.BK1", "920101A._01"}, {"920101A", "920102B"}, "920101A", true, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets its own directory, S0, S1 and so on, so files from one case do not leak
        // into the next.
        std::string dir = "S" + std::to_string(i++);
        fs::create_directories(ddir / dir);
        for (auto& f : c.files)
            write(ddir / dir / f, "x");
        BackupSetChoice ch = find_backup_sets("D:\\" + dir + "\\");
        EXPECT_EQ(ch.sets, c.sets) << c.what;
        EXPECT_EQ(ch.name, c.name) << c.what;
        EXPECT_EQ(ch.needs_dialog, c.dialog) << c.what;
        EXPECT_EQ(ch.message, c.message) << c.what;
    }
    // Without a trailing backslash the directory is meant too.
    EXPECT_EQ(find_backup_sets("D:\\S0").name, "920101A");
}

// The retry queue is empty, so the Hardware Error prompt answers Cancel. The listing then reports
// cancelled, and the window is shown once with code 2.
TEST_F(FrontendRun, BackupSetListingCancelledAtACriticalError) {
    write(m.root() / "a" / "DISK01" / "920101A.BK1", "x");
    dos::test_inject(0, dos::Fault::not_ready, -1);
    BackupSetChoice ch = find_backup_sets("A:\\");
    EXPECT_TRUE(ch.cancelled);
    EXPECT_TRUE(ch.name.empty());
    EXPECT_EQ(hardware_errors, std::vector<int>{2});
}

class FrontendPrograms : public ::testing::Test {
protected:
    ksxtest::TempDir dir;
    // getenv can return null, so an unset PATH is saved and restored as "".
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
    // Writes a shell-script stub with mode 0755, or 0644 when it should not be executable.
    fs::path make(const fs::path& sub, const std::string& name, bool exec = true) {
        fs::create_directories(dir.path() / sub);
        fs::path p = dir.path() / sub / name;
        ksxtest::TempMachine::write_file(p, "#!/bin/sh\n");
        chmod(p.c_str(), exec ? 0755 : 0644);
        return p;
    }
};

// A missing kessave gives -12, a missing keshand -13 and a missing kesload -23. A file beside the
// program is preferred over PATH, and a file that is not executable does not count.
TEST_F(FrontendPrograms, EnginesAndLauncherAreFoundBesideThenOnPath) {
    std::string self = (dir.path() / "self").string();
    setenv("PATH", (dir.path() / "onpath").c_str(), 1);
    EXPECT_EQ(check_programs(fe::Run::start_backup, self), -12);
    EXPECT_EQ(check_programs(fe::Run::display_set, self), -23);
    make("self", "kessave");
    EXPECT_EQ(check_programs(fe::Run::preview_backup, self), -13);
    make("onpath", "keshand");
    EXPECT_EQ(check_programs(fe::Run::preview_backup, self), 0);
    EXPECT_EQ(check_programs(fe::Run::start_restore, self), -23);
    make("self", "kesload", false);  // not executable: not found
    EXPECT_EQ(check_programs(fe::Run::start_restore, self), -23);
    fs::path onpath = make("onpath", "kesload");
    EXPECT_EQ(locate_host_program("KESLOAD.EXE", self), onpath.string());
    fs::path beside = make("self", "keshand");
    EXPECT_EQ(locate_host_program("KESHAND.COM", self), beside.string());
    // An empty or relative PATH element is not the host's current directory.
    setenv("PATH", ":.:relative", 1);
    EXPECT_EQ(locate_host_program("KESLOAD.EXE", "/nonexistent"), "");
}

// argv holds the launcher path, the front end's DOS name, the display-switch string, the engine's
// DOS name, LAST.KSX, and then the trailing string.
TEST(FrontendLaunchPlan, SixArgumentsForKeshand) {
    LaunchPlan p = build_launch("/opt/kestrix/bin/keshand", fe::Run::preview_restore, "MYSET/T/C", "/C:30:1:2:3:4:5:6:7");
    EXPECT_EQ(p.program, "/opt/kestrix/bin/keshand");
    std::vector<std::string> want{"/opt/kestrix/bin/keshand", "KESTRIX.EXE", "MYSET/T/C", "KESLOAD.EXE", "LAST.KSX",
                                  "/C:30:1:2:3:4:5:6:7"};
    EXPECT_EQ(p.argv, want);
    EXPECT_EQ(build_launch("k", fe::Run::start_backup, "X/T", "/C").argv[3], "KESSAVE.EXE");
}

TEST_F(FrontendRun, PreviewRestoreLastKsxEndsWithTheSetSwitches) {
    Model mo;
    mo.s = dos_target("D:\\BAK\\", true, true);
    mo.config_name = "MYSET";
    // The name is copied before writing LAST.KSX so the display-switch string is built from the
    // job's own name.
    std::string remembered = mo.config_name;
    ASSERT_EQ(write_last_ksx(mo, extra_string(fe::Run::preview_restore, mo.s.media, "S1")), SaveResult::saved);
    EXPECT_EQ(read(prog() / "LAST.KSX"), "D:\\BAK\\ /TF /M:0 /D /P/BSN:S1\r\n");
    EXPECT_EQ(display_switch_string(remembered, false, false, false, mo.changed), "MYSET/T");
    // Read back, the run switches are not settings.
    Model back;
    ASSERT_GE(load_configuration(back, "LAST"), 0);
    // On reading back, the /P and /BSN switches do not change the settings.
    EXPECT_EQ(back.s, mo.s);
}

} // namespace
