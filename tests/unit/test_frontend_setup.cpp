// The setup menus as data, every choice dialog's effect and refusal, the
// status windows' step rules, the drive and path entry, and the
// screen-mode choice.
#include "tests/unit/test_frontend_fixture.h"

#include "frontend/core/help.h"
#include "frontend/core/messages.h"
#include "frontend/core/setup.h"

#include <random>
#include <set>

using namespace fe;
using fetest::FrontendMachine;

namespace {

// Each case starts from a fresh Model whose other fields keep their defaults, so the changed flag
// checked afterwards reflects only the one call under test.
Model with(Settings s) {
    Model m;
    m.s = s;
    return m;
}

// A start on a DOS drive with a directory; the media cases show that switching from here to a
// floppy keeps only the drive part, so "D:\BACKUP\" becomes "D:".
Settings dos_drive_settings() {
    Settings s;
    s.media = Media::dos_drive;
    s.format = FormatMode::none;
    s.target = "D:\\BACKUP\\";
    return s;
}

// The four setup menus are checked as plain data, item by item in display order, so reordering or
// retexting an item breaks this test.
TEST(FrontendSetupMenus, ItemsHotKeysHelpAndCodes) {
    struct Case {
        const MenuData* menu;
        int help;
        std::vector<std::tuple<const char*, char, int, int>> items;  // text, hot key, help, code
    };
    // Each tuple's hot key is the letter after '~' in the text, e.g. "Set Backup ~Type
    // (FULL,INC,DIFF)" gives 'T'; the code is the action number the item returns.
    const Case cases[] = {
        {&options_menu(), 5,
         {{"Set Backup ~Type (FULL,INC,DIFF)", 'T', 11, 10110},
          {"Set ~Files to backup (ALL,EXC/INC LIST)", 'F', 9, 10500},
          {"Set effect of Backup on the ~Archive Bit", 'A', 6, 10160},
          {"Set ~Compression option (ON,OFF)", 'C', 7, 10140},
          {"Set ~Verification option (ON,OFF)", 'V', 8, 10150},
          {"Set Backup/Restore ~Overwrite Warning ", 'O', 36, 10320},
          {" ~Return to Previous Menu ", 'R', 34, 0}}},
        {&hardware_menu(), 13,
         {{" Set Backup ~Media (360k,1.2 m,etc)  ", 'M', 14, 10270},
          {" Set Backup ~Drive (A:, B:, D:, etc)", 'D', 15, 10280},
          {" Set Window ~Colors ", 'C', 17, 10300},
          {" Set ~Screen Mode (TEXT, GRAPHICS)", 'S', 16, 10290},
          {" ~Return to Previous Menu ", 'R', 34, 0}}},
        {&advanced_menu(), 26,
         {{"Set ~Hard Drive Log File", 'H', 27, 10330},
          {"Set Auto ~Format Option ", 'F', 28, 10340},
          {"Set Auto ~Delete Option ", 'D', 29, 10350},
          {"Backup ~Hidden Files", 'H', 31, 10370},
          {"Backup ~System Files", 'S', 30, 10360},
          {"~Return to Previous Menu ", 'R', 34, 0}}},
        {&setup_menu(), 4,
         {{" ~Initialize Hardware Setup ", 'I', 13, 10260},
          {" Setup ~Backup/Restore Options ", 'B', 5, 10100},
          {" Setup ~Advanced Backup Options ", 'A', 26, 10310},
          {" ~Save Configuration", 'S', 41, 10440},
          {" ~Return to Main Menu", 'R', 4, 10000}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.menu->help_context, c.help);
        // Asserting the size first keeps the inner loop from indexing past the end of a shorter
        // menu; the streamed menu help number names the failing menu.
        ASSERT_EQ(c.menu->items.size(), c.items.size()) << c.help;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const auto& [text, key, help, code] = c.items[i];
            EXPECT_EQ(c.menu->items[i].text, text);
            // The hot key is derived from the text rather than stored, so this checks that the '~'
            // marker sits before the intended letter.
            EXPECT_EQ(hot_key(c.menu->items[i].text), key) << text;
            EXPECT_EQ(c.menu->items[i].help_context, help) << text;
            // Submenu return items carry action 0 and rely on return_to below, while the setup
            // menu's own return item carries a real code.
            EXPECT_EQ(c.menu->items[i].action, code) << text;
        }
    }
    // The three submenus lead back to the setup menu and only the setup menu leads to the main
    // screen.
    EXPECT_EQ(options_menu().return_to, act_setup);
    EXPECT_EQ(hardware_menu().return_to, act_setup);
    EXPECT_EQ(advanced_menu().return_to, act_setup);
    EXPECT_EQ(setup_menu().return_to, act_main_screen);
}

TEST(FrontendSetupMenus, EveryDialogEndsWithLeaveAndNamesItsQuestion) {
    struct Case {
        ChoiceDialog id;
        int code, help;
        const char* question;   // "" where the dialog has no quoted question
        std::size_t choices;
    };
    // Media and format have no quoted question, so their question is "" and only the explanation
    // length and choices are checked for them.
    const Case cases[] = {
        {ChoiceDialog::type, 10110, 11, "Choose the type of backup you would like performed. ", 4},
        {ChoiceDialog::overwrite, 10320, 36, "Do you wish to be warned about files that are going to be overwritten? ", 3},
        {ChoiceDialog::archive, 10160, 6, "How do you want this backup to handle the archive bit?", 3},
        {ChoiceDialog::compression, 10140, 7, "Do you wish to have your files compressed during backup? ", 3},
        {ChoiceDialog::verify, 10150, 8, "Do you wish to have the backup automatically verify its' work?", 3},
        {ChoiceDialog::media, 10270, 14, "", 6},
        {ChoiceDialog::screen_mode, 10290, 16,
         "Select the way you want to have Kestrix Backup display it's information on your screen:", 3},
        {ChoiceDialog::log, 10330, 27, "Do you wish to have Kestrix keep the log files on your hard disk?", 3},
        {ChoiceDialog::format, 10340, 28, "", 4},
        {ChoiceDialog::delete_files, 10350, 29,
         "Do you wish to have Kestrix delete all of the files on your target drive while backing up your data?", 3},
        {ChoiceDialog::hidden, 10370, 31, "Do you wish to have Kestrix backup hidden files?", 3},
        {ChoiceDialog::system, 10360, 30, "Do you wish to have Kestrix backup system files?", 3},
    };
    // The table must cover all dialogs (twelve here), so adding a dialog without a case fails this
    // count.
    EXPECT_EQ(all_choice_dialogs().size(), std::size(cases));
    for (const auto& c : cases) {
        const auto& d = choice_dialog(c.id);
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.help_context, c.help);
        // Asserting the count first makes the back() call below valid even for a dialog with no
        // choices.
        ASSERT_EQ(d.choices.size(), c.choices) << c.code;
        // The last choice is always "Leave as is"; the choice tests rely on this by treating index
        // size-1 as leave.
        EXPECT_EQ(d.choices.back(), " ~Leave as is ");
        std::string q = c.question;
        if (!q.empty()) {
            ASSERT_GE(d.explanation.size(), q.size());
            // The question is compared against the tail of the explanation, so text may only be
            // added before it.
            EXPECT_EQ(d.explanation.substr(d.explanation.size() - q.size()), q) << c.code;
        }
        // For an empty question this requires more than 80 characters of explanation; otherwise at
        // least 81 characters must precede the question.
        EXPECT_GT(d.explanation.size(), q.size() + 80) << "an explanation precedes the question: " << c.code;
        ChoiceDialog back{};
        // The code-to-dialog lookup must give back the same dialog, so codes are unique among
        // dialogs.
        ASSERT_TRUE(choice_dialog_for_code(c.code, back));
        EXPECT_EQ(back, c.id);
        std::set<char> keys;
        // std::set::insert returns false in .second on a repeated key, which flags two choices
        // sharing a hot key.
        for (auto ch : d.choices)
            EXPECT_TRUE(keys.insert(hot_key(ch)).second) << "hot key twice in " << c.code << ": " << ch;
    }
    ChoiceDialog unused{};
    // Code 10280 is the hardware menu's drive item, which opens the drive entry instead of a
    // choice dialog, so the lookup must fail.
    EXPECT_FALSE(choice_dialog_for_code(10280, unused));   // the drive entry is no choice dialog
    EXPECT_EQ(kHelpKeyHint, "<F1>     ALT<F1>");
}

TEST(FrontendSetupMenus, EveryHelpContextHasATopic) {
    std::string err;
    // The help file is read from the source tree; on failure err carries the reason, which is
    // printed with the assertion.
    auto help = HelpFile::load(std::string(KSX_SOURCE_DIR) + "/frontend/data/kesthelp.dat", err);
    ASSERT_TRUE(help) << err;
    std::vector<int> contexts;
    // Both the menu-level contexts and every item's context are collected, so a missing topic for
    // any of them is reported.
    for (const MenuData* m : {&options_menu(), &hardware_menu(), &advanced_menu(), &setup_menu()}) {
        contexts.push_back(m->help_context);
        for (const auto& i : m->items)
            contexts.push_back(i.help_context);
    }
    for (auto id : all_choice_dialogs())
        contexts.push_back(choice_dialog(id).help_context);
    // Each status window line has its own help context, looked up per item rather than stored in
    // the window.
    for (const auto& w : status_windows())
        for (auto item : w.lines)
            contexts.push_back(status_help_context(item));
    contexts.push_back(15);
    // Each collected context is checked separately, so the failure message names the exact number
    // without a topic.
    for (int c : contexts)
        EXPECT_TRUE(help->has(c)) << "help context " << c;
}

// Every choice of every dialog on a starting model: what it changes, or
// which refusal it gives.
TEST(FrontendSetupChoices, EffectsAndRefusals) {
    // def is the default settings; diff is differential with the archive bit left alone, the
    // combination that makes clearing the archive bit a refusal.
    Settings def;
    Settings diff = def;
    diff.type = BackupType::differential;
    diff.archive_cleared = false;
    Settings dos = dos_drive_settings();
    // A 1.44 floppy with formatting off, so "format auto" can be seen to change format from none
    // to autof.
    Settings floppy144 = def;
    floppy144.media = Media::m144;
    floppy144.format = FormatMode::none;

    struct Case {
        const char* what;
        Settings start;
        ChoiceDialog id;
        std::size_t index;
        int message;
        void (*expect)(Settings&);   // applied to `start` gives the result
    };
    // Message 0 means accepted; a negative number is the refusal shown, e.g. -34 for clearing the
    // archive bit during a differential backup, -6 for any formatting on a DOS drive and -7 for
    // never deleting on a floppy.
    const Case cases[] = {
        {"full", diff, ChoiceDialog::type, 0, 0, [](Settings& s) { s.type = BackupType::full; s.archive_cleared = true; }},
        {"incremental", diff, ChoiceDialog::type, 1, 0, [](Settings& s) { s.type = BackupType::incremental; s.archive_cleared = true; }},
        {"differential", def, ChoiceDialog::type, 2, 0, [](Settings& s) { s.type = BackupType::differential; s.archive_cleared = false; }},
        {"type leave", def, ChoiceDialog::type, 3, 0, [](Settings&) {}},
        {"warnings off", def, ChoiceDialog::overwrite, 1, 0, [](Settings& s) { s.overwrite_warnings = false; }},
        {"warnings on", def, ChoiceDialog::overwrite, 0, 0, [](Settings&) {}},
        {"archive unchanged", def, ChoiceDialog::archive, 1, 0, [](Settings& s) { s.archive_cleared = false; }},
        {"archive cleared", diff, ChoiceDialog::archive, 0, -34, [](Settings&) {}},
        {"archive unchanged in diff", diff, ChoiceDialog::archive, 1, 0, [](Settings&) {}},
        {"no compression", def, ChoiceDialog::compression, 1, 0, [](Settings& s) { s.compression = false; }},
        {"no verify", def, ChoiceDialog::verify, 1, 0, [](Settings& s) { s.verify = false; }},
        {"360k from dos", dos, ChoiceDialog::media, 0, 0, [](Settings& s) { s.media = Media::k360; s.delete_on = true; s.target = "D:"; }},
        {"720k", def, ChoiceDialog::media, 1, 0, [](Settings& s) { s.media = Media::k720; }},
        {"1.2m", def, ChoiceDialog::media, 2, 0, [](Settings& s) { s.media = Media::m12; }},
        {"1.44m", def, ChoiceDialog::media, 3, 0, [](Settings& s) { s.media = Media::m144; }},
        {"dos drive", def, ChoiceDialog::media, 4, 0, [](Settings& s) { s.media = Media::dos_drive; s.format = FormatMode::none; }},
        {"media leave", dos, ChoiceDialog::media, 5, 0, [](Settings&) {}},
        {"log never", def, ChoiceDialog::log, 1, 0, [](Settings& s) { s.log_kept = false; }},
        {"format never", def, ChoiceDialog::format, 1, 0, [](Settings& s) { s.format = FormatMode::none; }},
        {"format ask", def, ChoiceDialog::format, 2, 0, [](Settings& s) { s.format = FormatMode::ask; }},
        {"format auto", floppy144, ChoiceDialog::format, 0, 0, [](Settings& s) { s.format = FormatMode::autof; }},
        {"format auto on dos", dos, ChoiceDialog::format, 0, -6, [](Settings&) {}},
        {"format ask on dos", dos, ChoiceDialog::format, 2, -6, [](Settings&) {}},
        {"format never on dos", dos, ChoiceDialog::format, 1, 0, [](Settings&) {}},
        {"never delete on floppy", def, ChoiceDialog::delete_files, 1, -7, [](Settings&) {}},
        {"never delete on dos", dos, ChoiceDialog::delete_files, 1, 0, [](Settings& s) { s.delete_on = false; }},
        {"always delete", def, ChoiceDialog::delete_files, 0, 0, [](Settings&) {}},
        {"hidden never", def, ChoiceDialog::hidden, 1, 0, [](Settings& s) { s.hidden_included = false; }},
        {"system never", def, ChoiceDialog::system, 1, 0, [](Settings& s) { s.system_included = false; }},
    };
    for (const auto& c : cases) {
        Model m = with(c.start);
        // The expected settings are the start with the case's edit applied; refusals use a no-op
        // edit, so they must leave the settings exactly as they were.
        Settings want = c.start;
        c.expect(want);
        EXPECT_EQ(apply_choice(m, c.id, c.index), c.message) << c.what;
        EXPECT_EQ(m.s, want) << c.what;
        // The leave choice is the last one: the type dialog has four choices, so index 3 gives 3+1
        // == 4 and counts as leave.
        bool leave = c.index + 1 == choice_dialog(c.id).choices.size();
        // Changed is set for any accepted non-leave choice, even one that keeps the old value:
        // "warnings on" from the default changes no setting yet must set changed.
        EXPECT_EQ(m.changed, c.message == 0 && !leave) << c.what;
    }
}

// The call order matters: never-delete is refused on a floppy (-7), so the media step to the DOS
// drive (index 4) has to come before the delete choice.
TEST(FrontendSetupChoices, HiddenAndSystemReachTheOptionsLine) {
    Model m;
    apply_choice(m, ChoiceDialog::hidden, 1);
    apply_choice(m, ChoiceDialog::system, 1);
    apply_choice(m, ChoiceDialog::media, 4);
    apply_choice(m, ChoiceDialog::delete_files, 1);
    // The options line is compared verbatim, so the hidden and system refusals must show as their
    // own switches in it.
    EXPECT_EQ(build_options_line(m.s), "A: /TF /M:0 /NH /NS");
}

// Each line of the status windows stepped from a start: the rule, the
// refusal, and that a refusal changes nothing.
TEST(FrontendSetupStatus, StepRules) {
    Settings def;
    Settings dos = dos_drive_settings();
    struct Case {
        const char* what;
        StatusItem item;
        Settings start;
        int message;
        void (*expect)(Settings&);
    };
    // typed builds default settings with only the type and archive flag set, so each type step
    // starts from a known pair.
    auto typed = [](BackupType t, bool cleared) {
        Settings s;
        s.type = t;
        s.archive_cleared = cleared;
        return s;
    };
    auto fmt = [](Media m, FormatMode f) {
        Settings s;
        s.media = m;
        s.format = f;
        return s;
    };
    // Type steps cycle full, incremental, differential and back, forcing archive_cleared true for
    // full and incremental and false for differential; media steps through the floppy sizes to the
    // DOS drive, and 2.88 also jumps to the DOS drive.
    const Case cases[] = {
        {"full->inc", StatusItem::type, typed(BackupType::full, false), 0, [](Settings& s) { s.type = BackupType::incremental; s.archive_cleared = true; }},
        {"inc->diff", StatusItem::type, typed(BackupType::incremental, true), 0, [](Settings& s) { s.type = BackupType::differential; s.archive_cleared = false; }},
        {"diff->full", StatusItem::type, typed(BackupType::differential, false), 0, [](Settings& s) { s.type = BackupType::full; s.archive_cleared = true; }},
        {"cleared->unchanged", StatusItem::archive, def, 0, [](Settings& s) { s.archive_cleared = false; }},
        {"unchanged->cleared", StatusItem::archive, typed(BackupType::incremental, false), 0, [](Settings& s) { s.archive_cleared = true; }},
        {"unchanged in diff", StatusItem::archive, typed(BackupType::differential, false), -34, [](Settings&) {}},
        {"compression", StatusItem::compression, def, 0, [](Settings& s) { s.compression = false; }},
        {"verify", StatusItem::verify, def, 0, [](Settings& s) { s.verify = false; }},
        {"overwrite", StatusItem::overwrite, def, 0, [](Settings& s) { s.overwrite_warnings = false; }},
        {"360->720", StatusItem::media, fmt(Media::k360, FormatMode::autof), 0, [](Settings& s) { s.media = Media::k720; }},
        {"720->1.2", StatusItem::media, fmt(Media::k720, FormatMode::ask), 0, [](Settings& s) { s.media = Media::m12; }},
        {"1.2->1.44", StatusItem::media, fmt(Media::m12, FormatMode::autof), 0, [](Settings& s) { s.media = Media::m144; }},
        {"1.44->dos", StatusItem::media, fmt(Media::m144, FormatMode::ask), 0, [](Settings& s) { s.media = Media::dos_drive; s.format = FormatMode::none; }},
        {"2.88->dos", StatusItem::media, fmt(Media::m288, FormatMode::autof), 0, [](Settings& s) { s.media = Media::dos_drive; s.format = FormatMode::none; }},
        {"dos->360", StatusItem::media, [] { Settings s = dos_drive_settings(); s.delete_on = false; return s; }(), 0,
         [](Settings& s) { s.media = Media::k360; s.delete_on = true; s.target = "D:"; }},
        {"log", StatusItem::log, def, 0, [](Settings& s) { s.log_kept = false; }},
        {"auto->none", StatusItem::format, fmt(Media::k360, FormatMode::autof), 0, [](Settings& s) { s.format = FormatMode::none; }},
        {"none->ask", StatusItem::format, fmt(Media::k360, FormatMode::none), 0, [](Settings& s) { s.format = FormatMode::ask; }},
        {"ask->auto", StatusItem::format, fmt(Media::k360, FormatMode::ask), 0, [](Settings& s) { s.format = FormatMode::autof; }},
        {"none->ask on dos", StatusItem::format, dos, -6, [](Settings&) {}},
        {"delete off on floppy", StatusItem::delete_files, def, -7, [](Settings&) {}},
        {"delete off on dos", StatusItem::delete_files, dos, 0, [](Settings& s) { s.delete_on = false; }},
        {"delete on on dos", StatusItem::delete_files, [] { Settings s = dos_drive_settings(); s.delete_on = false; return s; }(), 0,
         [](Settings& s) { s.delete_on = true; }},
        {"hidden", StatusItem::hidden, def, 0, [](Settings& s) { s.hidden_included = false; }},
        {"system", StatusItem::system, def, 0, [](Settings& s) { s.system_included = false; }},
    };
    for (const auto& c : cases) {
        Model m = with(c.start);
        Settings want = c.start;
        c.expect(want);
        // The third argument is the drive count; five drives is enough for every non-drive line
        // here.
        EXPECT_EQ(step_status(m, c.item, 5), c.message) << c.what;
        EXPECT_EQ(m.s, want) << c.what;
        // Unlike the dialogs there is no leave choice, so changed follows acceptance alone.
        EXPECT_EQ(m.changed, c.message == 0) << c.what;
    }
}

TEST(FrontendSetupStatus, DriveLineStepsThroughTheLogicalDrives) {
    struct Case {
        const char* target;
        int drives;
        const char* next;
    };
    // The drive letter wraps after the last of the given drives: E with 5 drives is index 4, and
    // index 5 equals the count, so it goes back to A; a directory part is kept, and an empty or
    // non-letter target restarts at A:.
    const Case cases[] = {
        {"A:", 5, "B:"}, {"D:", 5, "E:"}, {"E:", 5, "A:"}, {"E:", 6, "F:"}, {"Z:", 26, "A:"},
        {"Y:\\SETS\\", 26, "Z:\\SETS\\"}, {"E:\\SETS\\", 5, "A:\\SETS\\"}, {"", 5, "A:"}, {"1:", 5, "A:"},
    };
    for (const auto& c : cases) {
        Model m;
        m.s.target = c.target;
        EXPECT_EQ(step_status(m, StatusItem::drive, c.drives), 0);
        EXPECT_EQ(m.s.target, c.next) << c.target << " with " << c.drives;
        // Every drive step is accepted, so changed is always set.
        EXPECT_TRUE(m.changed);
    }
}

TEST(FrontendSetupStatus, WindowsLinesAndTexts) {
    const auto& w = status_windows();
    EXPECT_EQ(w[0].title, "Backup/Restore Status");
    EXPECT_EQ(w[1].title, "Hardware Status");
    EXPECT_EQ(w[2].title, "Advanced Setup Status");
    // The windows stack with no gap: row 0 height 7 ends at 7, row 7 height 4 ends at 11.
    EXPECT_EQ(std::make_pair(w[0].row, w[0].height), std::make_pair(0, 7));
    EXPECT_EQ(std::make_pair(w[1].row, w[1].height), std::make_pair(7, 4));
    EXPECT_EQ(std::make_pair(w[2].row, w[2].height), std::make_pair(11, 7));
    EXPECT_EQ(w[0].lines.size() + w[1].lines.size() + w[2].lines.size(), 12u);
    EXPECT_EQ(status_column(80), 49);
    Settings s = dos_drive_settings();
    // A target longer than the line's room: the drive text must equal status_drive's shortened
    // form and fit within 27 characters.
    s.target = "D:\\A_LONG_DIR\\NEXT_ONE\\SETS\\";
    EXPECT_EQ(status_text(s, StatusItem::drive), status_drive(s.target));
    EXPECT_LE(status_text(s, StatusItem::drive).size(), 27u);
    // Status texts are padded to a fixed width so a redraw overwrites a longer old value.
    EXPECT_EQ(status_text(s, StatusItem::media), " Media: DOS Drive         ");
    // A step shows at once in the line the window redraws.
    Model m;
    // One step from the default model gives INCREMENTAL, so the default type is full; the second
    // step reaches differential, which forces the archive bit to UNCHANGED.
    step_status(m, StatusItem::type, 5);
    EXPECT_EQ(status_text(m.s, StatusItem::type), " Type: INCREMENTAL");
    step_status(m, StatusItem::type, 5);
    EXPECT_EQ(status_text(m.s, StatusItem::archive), " Archive bit: UNCHANGED   ");
}

TEST(FrontendSetupDrive, EntryCases) {
    struct Case {
        std::string field;
        Media media;
        int drives;
        int message;
        const char* target;
    };
    const Case cases[] = {
        {"d:backup", Media::dos_drive, 5, -43, ""},
        {"d:\\backup", Media::dos_drive, 5, 0, "D:\\BACKUP\\"},
        {" d : \\ back up\t", Media::dos_drive, 5, 0, "D:\\BACKUP\\"},
        {"D:\\MY.DIR", Media::dos_drive, 5, -43, ""},
        {"D:\\SETS\\", Media::dos_drive, 5, 0, "D:\\SETS\\"},
        {"d", Media::dos_drive, 5, 0, "D:\\"},
        {"D:\\A;B", Media::dos_drive, 5, -43, ""},
        {"D:\\A,B", Media::dos_drive, 5, -43, ""},
        {"D:\\A=B", Media::dos_drive, 5, -43, ""},
        {"D:\\A+B", Media::dos_drive, 5, -43, ""},
        {"D:\\A<B", Media::dos_drive, 5, -43, ""},
        {"D:\\A>B", Media::dos_drive, 5, -43, ""},
        {"D:\\A|B", Media::dos_drive, 5, -43, ""},
        {"D:\\A/B", Media::dos_drive, 5, -43, ""},
        {"D:\\A\"B", Media::dos_drive, 5, -43, ""},
        {"D:\\A[B", Media::dos_drive, 5, -43, ""},
        {"D:\\A]B", Media::dos_drive, 5, -43, ""},
        {"D:\\A:B", Media::dos_drive, 5, -43, ""},
        {std::string("D:\\A\x01" "B"), Media::dos_drive, 5, -43, ""},
        {"D:\\A\x1F" "B", Media::dos_drive, 5, -43, ""},
        {"b", Media::m144, 5, 0, "B:"},
        {"B:", Media::k360, 5, 0, "B:"},
        {"B:\\X", Media::m144, 5, -10, ""},
        {"B:\\", Media::m144, 5, -10, ""},
        {"B:X.Y", Media::m144, 5, -10, ""},
        {"F", Media::m144, 5, -42, ""},
        {"E", Media::m144, 5, 0, "E:"},
        {"F", Media::m144, 6, 0, "F:"},
        {"", Media::m144, 5, -42, ""},
        {"1", Media::m144, 5, -42, ""},
        {"AB", Media::m144, 5, -11, ""},
        {"A\\X", Media::dos_drive, 5, -11, ""},
        {"D:\\" + std::string(80, 'X'), Media::dos_drive, 26, -43, ""},
    };
    for (const auto& c : cases) {
        DriveEntry r = check_drive_entry(c.field, c.media, c.drives);
        EXPECT_EQ(r.message, c.message) << c.field;
        // A refused entry returns an empty target, so callers cannot take a partial result.
        EXPECT_EQ(r.target, c.message == 0 ? c.target : "") << c.field;
    }
    // The text field holds the cleaned, upper-cased entry even when it is refused, so "d:backup"
    // comes back as "D:BACKUP".
    EXPECT_EQ(check_drive_entry("d:backup", Media::dos_drive, 5).text, "D:BACKUP");
    EXPECT_EQ(message_text(-43), "Directory names must begin with a \\ and cannot contain control characters, : . ; "
                                 ", = + <TAB> <SPACE> < > | / \" [ ]. Re-enter the drive and directory. ");
}

// Any typed text: one of the five answers, and an accepted target is
// always a valid drive below LASTDRIVE with a clean directory.
TEST(FrontendSetupDrive, AnyTextGivesAnAnswerOrACleanTarget) {
    // The fixed seed makes the 5000 random entries the same on each run, so a failure repeats.
    std::mt19937 g(1234);
    int accepted_dos = 0, accepted_floppy = 0;
    // The alphabet mixes drive letters, separators, every forbidden directory character, control
    // bytes and one byte above 127.
    const std::string alphabet = "abcdezABCDEZ:\\/.;,=+ \t<>|\"[]*?019\x01\x1F\x7F\xB3";
    for (int i = 0; i < 5000; ++i) {
        std::string field;
        // Odd rounds give up to 89 characters to reach the length and character rules; even rounds
        // give 0 to 3, so short entries such as "a:" are often accepted.
        std::size_t n = g() % (i % 2 ? 90 : 4);
        for (std::size_t k = 0; k < n; ++k)
            field += alphabet[g() % alphabet.size()];
        Media media = (g() & 1) ? Media::dos_drive : Media::m144;
        // Drive counts run from 5 to 26 inclusive (5 plus 0..21).
        int drives = 5 + static_cast<int>(g() % 22);
        DriveEntry r = check_drive_entry(field, media, drives);
        // Any input must end in acceptance or one of the four refusals the table above shows.
        ASSERT_TRUE(r.message == 0 || r.message == -42 || r.message == -11 || r.message == -43 || r.message == -10)
            << field;
        if (r.message != 0) {
            EXPECT_TRUE(r.target.empty());
            continue;
        }
        ASSERT_GE(r.target.size(), 2u) << field;
        EXPECT_LE(r.target.size(), kTargetMax);
        EXPECT_GE(r.target[0], 'A');
        // The drive index counts from A, so with 5 drives the letter must be A to E.
        EXPECT_LT(r.target[0] - 'A', drives);
        EXPECT_EQ(r.target[1], ':');
        if (media != Media::dos_drive) {
            // A floppy target is exactly a drive letter and a colon.
            EXPECT_EQ(r.target.size(), 2u) << field;
            ++accepted_floppy;
            continue;
        }
        ++accepted_dos;
        // A DOS target's directory starts and ends with a backslash and holds no control character
        // or forbidden sign.
        std::string dir = r.target.substr(2);
        ASSERT_FALSE(dir.empty());
        EXPECT_EQ(dir.front(), '\\');
        EXPECT_EQ(dir.back(), '\\');
        for (unsigned char c : dir)
            EXPECT_TRUE(c > 31 && std::string_view(":.;,=+ <>|/\"[]").find(static_cast<char>(c)) == std::string_view::npos)
                << field;
    }
    // Both acceptance branches must have been reached, or the checks above would prove nothing.
    EXPECT_GT(accepted_dos, 0);
    EXPECT_GT(accepted_floppy, 0);
}

// The dialog's Enter on a booted machine: LASTDRIVE comes from the drive
// map (here C: and D: only, so E), and a rejected entry never reaches the
// target string.
TEST(FrontendSetupDrive, LastDriveFromTheDriveMap) {
    ksxtest::TempMachine tm;
    tm.add_drive('C', "c");
    tm.add_drive('D', "d");
    tm.write();
    // Any machine left running is shut down first so the boot below starts from this drive map
    // alone.
    dos::shutdown();
    std::string err;
    ASSERT_TRUE(ksxtest::boot_in_process(tm, "KESTRIX", err)) << err;
    // With drives C and D only, the drive count is 5, so E is the last letter allowed.
    ASSERT_EQ(dos::max_drive_count(), 5);

    Model m;
    m.s.media = Media::m144;
    // F is beyond the count and refused with -42; the target stays "A:" rather than becoming "F:",
    // though changed is set.
    DriveEntry r = enter_drive(m, "f");
    EXPECT_EQ(r.message, -42);
    EXPECT_EQ(m.s.target, "A:");
    EXPECT_TRUE(m.changed);
    r = enter_drive(m, "e");
    EXPECT_EQ(r.message, 0);
    EXPECT_EQ(m.s.target, "E:");
    // Without a drive count the step uses the booted machine's count, so E wraps to A.
    EXPECT_EQ(step_status(m, StatusItem::drive), 0);
    EXPECT_EQ(m.s.target, "A:");
    // Shutting down again keeps this machine from reaching later tests.
    dos::shutdown();
}

TEST(FrontendSetupScreenMode, GraphicsFindsNoDisplayInATerminal) {
    CommandLine cl;
    DisplayHardware terminal;   // no graphics
    DisplayHardware vga;
    vga.graphics_available = true;
    CommandLine mono;
    mono.mono = true;
    struct Case {
        const char* what;
        int current;
        std::size_t index;
        const DisplayHardware* hw;
        const CommandLine* cl;
        bool rebuild;
        bool graphics;
        int mode;
    };
    // Index 0 asks for graphics, 1 for text and 2 is leave; a rebuild is planned whenever a
    // different mode is asked for, even when no graphics display is found or the mono switch keeps
    // the screen in text.
    const Case cases[] = {
        {"text stays text", kModeText80, 1, &terminal, &cl, false, false, kModeText80},
        {"leave", kModeText80, 2, &terminal, &cl, false, false, kModeText80},
        {"graphics in a terminal", kModeText80, 0, &terminal, &cl, true, false, kModeText80},
        {"graphics with hardware", kModeText80, 0, &vga, &cl, true, true, kModeGraphics},
        {"graphics under /M", kModeText80, 0, &vga, &mono, true, false, kModeText80},
        {"graphics already", kModeGraphics, 0, &vga, &cl, false, true, kModeGraphics},
        {"back to text", kModeGraphics, 1, &vga, &cl, true, false, kModeText80},
    };
    for (const auto& c : cases) {
        ScreenSwitch sw = plan_screen_switch(c.current, c.index, *c.cl, *c.hw);
        EXPECT_EQ(sw.rebuild, c.rebuild) << c.what;
        EXPECT_EQ(sw.display.graphics, c.graphics) << c.what;
        EXPECT_EQ(sw.display.screen_mode, c.mode) << c.what;
        // Every plan leaves the display installed, whatever mode it ends in.
        EXPECT_TRUE(sw.display.installed) << c.what;
    }
    Model m;
    // Picking graphics here is accepted but does not mark the settings as changed.
    EXPECT_EQ(apply_choice(m, ChoiceDialog::screen_mode, 0), 0);
    EXPECT_FALSE(m.changed);
}

} // namespace
