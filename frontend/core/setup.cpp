/*
 * Holds the setup menus, the option choice dialogs and the status windows, and applies what the
 * user picks in them to the model. Each choice dialog pairs an id with a menu code, a help number
 * and its button texts, with the last button leaving the setting as is. apply_choice and
 * step_status change Settings under the same media and backup-type rules: they return a message
 * number instead of applying a refused choice, and they mark the model changed when they apply
 * one. check_drive_entry normalises and splits a typed drive before enter_drive stores it as the
 * target. plan_screen_switch decides whether the display must be rebuilt.
 */
#include "frontend/core/setup.h"

#include "frontend/core/messages.h"
#include "frontend/core/text.h"

#include <platform/dos.h>

#include <algorithm>
#include <cctype>

namespace fe {
namespace {

// Button order is the index order apply_choice reads, with index 0 as the first button. The third
// value matches what status_help_context returns for the same setting (11 for the type), and the
// order of entries is the order all_choice_dialogs reports.
std::vector<ChoiceDialogData> make_dialogs() {
    std::vector<ChoiceDialogData> d;
    d.push_back({ChoiceDialog::type, dlg_type, 11,
                 "Kestrix performs three types of backup: FULL, INCREMENTAL and DIFFERENTIAL.\n\n"
                 "FULL backs up all of the specified files in all of the specified directories, whether or not "
                 "they have changed.\n\n"
                 "INCREMENTAL backs up only the files that have changed or are new since the last backup of any "
                 "type.\n\n"
                 "DIFFERENTIAL backs up only the files that have changed or are new since the last FULL "
                 "backup.\n\n"
                 "Choose the type of backup you would like performed. ",
                 {" ~Full", " ~Incremental", " ~Differential ", kLeaveAsIs}});
    d.push_back({ChoiceDialog::overwrite, dlg_overwrite, 36,
                 "During a restore, Kestrix normally warns you when a file with the same name and path already "
                 "exists on your disk, before it is replaced. Without warnings the existing files are overwritten "
                 "regardless; you are still warned about read-only files.\n\n"
                 "During a backup, Kestrix warns you before it overwrites data on the target media.\n\n"
                 "Do you wish to be warned about files that are going to be overwritten? ",
                 {" Warnings ~On ", " Warnings O~ff ", kLeaveAsIs}});
    // Under DIFFERENTIAL the first button, Cleared, is refused by apply_choice with
    // msg_differential_archive.
    d.push_back({ChoiceDialog::archive, dlg_archive, 6,
                 "DOS keeps an archive bit for every file. It is set whenever the file is created or changed, so "
                 "it tells which files need backing up. A backup normally clears the archive bit of every file "
                 "it has backed up; leaving it unchanged means the next INCREMENTAL or DIFFERENTIAL backup takes "
                 "those files again. A DIFFERENTIAL backup always leaves it unchanged.\n\n"
                 "How do you want this backup to handle the archive bit?",
                 {" ~Cleared", " ~Unchanged", kLeaveAsIs}});
    d.push_back({ChoiceDialog::compression, dlg_compression, 7,
                 "Kestrix can compress your files while it backs them up. Compression saves disks and usually "
                 "saves time as well, because less data has to be written. Files that do not shrink are stored "
                 "as they are.\n\n"
                 "Do you wish to have your files compressed during backup? ",
                 {" ~Compression", " ~No Compression ", kLeaveAsIs}});
    d.push_back({ChoiceDialog::verify, dlg_verify, 8,
                 "Verification reads back everything Kestrix writes and checks it against what was meant to be "
                 "written. It protects the integrity of your backup, but the backup takes longer.\n\n"
                 "Do you wish to have the backup automatically verify its' work?",
                 {" ~Verify", " ~No Verify ", kLeaveAsIs}});
    // The four floppy buttons must stay in the order of floppies[] in apply_choice (360k, 720k,
    // 1.2M, 1.44M). The fifth selects the DOS drive and the sixth leaves it.
    d.push_back({ChoiceDialog::media, dlg_media, 14,
                 "Kestrix can back up to these media:\n\n"
                 "  - 360 kbyte 5\xAC\" floppy disks\n"
                 "  - 720 kbyte 3\xAB\" floppy disks\n"
                 "  - 1.2 megabyte 5\xAC\" floppy disks\n"
                 "  - 1.44 megabyte 3\xAB\" floppy disks\n"
                 "  - a DOS Drive defined by a letter (network drive or tape)\n\n"
                 "Floppy backups always delete the files on the target disk. Which media do you want to back up "
                 "to? ",
                 {" ~360k byte Floppy", " ~720k byte Floppy", " ~1.2 megabyte Floppy", " 1.~44 megabyte Floppy ",
                  " ~DOS Drive specified by a Letter ", kLeaveAsIs}});
    // apply_choice ignores this dialog's answer; plan_screen_switch reads it, with index 0 as
    // graphics and 1 as text.
    d.push_back({ChoiceDialog::screen_mode, dlg_screen_mode, 16,
                 "Kestrix can show its windows in TEXT mode, which is plain, simple and quick, or in GRAPHICS "
                 "mode, which looks fancier but is slower. If nothing changes after you choose GRAPHICS, your "
                 "graphics card is not supported and Kestrix stays in TEXT mode.\n\n"
                 "Select the way you want to have Kestrix Backup display it's information on your screen:",
                 {" ~Graphics Mode ", " ~Text Mode", kLeaveAsIs}});
    d.push_back({ChoiceDialog::log, dlg_log, 27,
                 "When a backup spans more than one floppy, Kestrix keeps a copy of the log (index) file of the "
                 "backup on your hard disk, so that a restore does not need the last disk first. The last five "
                 "copies are kept. The log is always written to the last floppy as well.\n\n"
                 "Do you wish to have Kestrix keep the log files on your hard disk?",
                 {" ~Always Keep Log Files ", " ~Never Keep Log Files ", kLeaveAsIs}});
    // Indices map to autof, none and ask; on a DOS drive only index 1 is accepted.
    d.push_back({ChoiceDialog::format, dlg_format, 28,
                 "Kestrix writes its backups in the DOS format, so any floppy can be used, formatted or not. "
                 "There are three ways to treat a floppy that is unformatted or formatted for another density:\n\n"
                 "  - format it as needed, without asking;\n"
                 "  - never format it (the floppy is refused);\n"
                 "  - ask you whenever a floppy needs formatting.\n\n"
                 "Formatting is not available for DOS drive media. How do you want floppies to be formatted? ",
                 {" ~Format Floppies as Needed ", " ~Never Format Floppies ",
                  " ~Ask whenever Floppy needs Formatting ", kLeaveAsIs}});
    // Index 1, Never Delete, is refused unless the media is the DOS drive.
    d.push_back({ChoiceDialog::delete_files, dlg_delete, 29,
                 "By default Kestrix deletes all of the files on the target drive during a backup. On a DOS drive "
                 "this may not be what you want, for example when several backup sets are kept on one network "
                 "drive. Keeping the files is only available for DOS drive media; floppies are always cleared.\n\n"
                 "Do you wish to have Kestrix delete all of the files on your target drive while backing up your "
                 "data?",
                 {" ~Always Delete Files ", " ~Never Delete Files ", kLeaveAsIs}});
    d.push_back({ChoiceDialog::hidden, dlg_hidden, 31,
                 "By default Kestrix backs up all files, whatever their attributes. Hidden files may be left out, "
                 "for example when a copy-protection scheme keeps hidden files that must not be restored.\n\n"
                 "Do you wish to have Kestrix backup hidden files?",
                 {" ~Always Backup Hidden Files ", " ~Never Backup Hidden Files ", kLeaveAsIs}});
    d.push_back({ChoiceDialog::system, dlg_system, 30,
                 "By default Kestrix backs up all files, whatever their attributes. System files may be left out, "
                 "for example when a copy-protection scheme keeps system files that must not be restored.\n\n"
                 "Do you wish to have Kestrix backup system files?",
                 {" ~Always Backup System Files ", " ~Never Backup System Files ", kLeaveAsIs}});
    return d;
}

// Built once on first use; the references handed out by find_dialog and choice_dialog stay valid
// until the program ends.
const std::vector<ChoiceDialogData>& dialogs() {
    static const std::vector<ChoiceDialogData> d = make_dialogs();
    return d;
}

// An id without an entry falls back to the first dialog, the backup type, instead of failing.
const ChoiceDialogData& find_dialog(ChoiceDialog id) {
    for (const auto& d : dialogs())
        if (d.id == id)
            return d;
    return dialogs().front();
}

// Any floppy forces delete on and cuts the target to its drive and colon: "D:\BACKUP\" becomes
// "D:".
void force_floppy(Settings& s, Media m) {
    s.media = m;
    s.delete_on = true;
    if (s.target.size() > 2)
        s.target.resize(2);
}

// Only formatting is switched off; delete and the target keep their values.
void force_dos_drive(Settings& s) {
    s.media = Media::dos_drive;
    s.format = FormatMode::none;
}

// Only upper-case letters are accepted, so callers pass upper-cased text; `index` is left
// untouched on failure.
bool drive_letter_index(char c, int& index) {
    if (c < 'A' || c > 'Z')
        return false;
    index = c - 'A';
    return true;
}

} // namespace

const MenuData& options_menu() {
    // Each item's number matches the help number of the dialog it opens, as in make_dialogs; the
    // Return item's code is 0.
    static const MenuData m{5,
                            {
                                {"Set Backup ~Type (FULL,INC,DIFF)", 11, dlg_type},
                                {"Set ~Files to backup (ALL,EXC/INC LIST)", 9, act_edit_list},
                                {"Set effect of Backup on the ~Archive Bit", 6, dlg_archive},
                                {"Set ~Compression option (ON,OFF)", 7, dlg_compression},
                                {"Set ~Verification option (ON,OFF)", 8, dlg_verify},
                                {"Set Backup/Restore ~Overwrite Warning ", 36, dlg_overwrite},
                                {" ~Return to Previous Menu ", 34, 0},
                            },
                            act_setup};
    return m;
}

const MenuData& hardware_menu() {
    static const MenuData m{13,
                            {
                                {" Set Backup ~Media (360k,1.2 m,etc)  ", 14, dlg_media},
                                {" Set Backup ~Drive (A:, B:, D:, etc)", 15, dlg_drive},
                                {" Set Window ~Colors ", 17, dlg_colours},
                                {" Set ~Screen Mode (TEXT, GRAPHICS)", 16, dlg_screen_mode},
                                {" ~Return to Previous Menu ", 34, 0},
                            },
                            act_setup};
    return m;
}

const MenuData& advanced_menu() {
    static const MenuData m{26,
                            {
                                {"Set ~Hard Drive Log File", 27, dlg_log},
                                {"Set Auto ~Format Option ", 28, dlg_format},
                                {"Set Auto ~Delete Option ", 29, dlg_delete},
                                {"Backup ~Hidden Files", 31, dlg_hidden},
                                {"Backup ~System Files", 30, dlg_system},
                                {"~Return to Previous Menu ", 34, 0},
                            },
                            act_setup};
    return m;
}

const MenuData& setup_menu() {
    static const MenuData m{4, setup_menu_items(), act_main_screen};
    return m;
}

// Gives the upper-cased character after the first '~': " ~Return to Previous Menu " gives 'R' and
// " E~xit Program " gives 'X'. It gives 0 when there is no '~' or it ends the text.
char hot_key(std::string_view text) {
    auto t = text.find('~');
    if (t == std::string_view::npos || t + 1 >= text.size())
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[t + 1])));
}

const ChoiceDialogData& choice_dialog(ChoiceDialog id) { return find_dialog(id); }

// Ids in make_dialogs order, built once from the same table.
const std::vector<ChoiceDialog>& all_choice_dialogs() {
    static const std::vector<ChoiceDialog> ids = [] {
        std::vector<ChoiceDialog> v;
        for (const auto& d : dialogs())
            v.push_back(d.id);
        return v;
    }();
    return ids;
}

// Codes without a choice dialog, such as act_edit_list, dlg_drive or dlg_colours, return false and
// leave `out` unchanged.
bool choice_dialog_for_code(int code, ChoiceDialog& out) {
    for (const auto& d : dialogs()) {
        if (d.code == code) {
            out = d.id;
            return true;
        }
    }
    return false;
}

int apply_choice(Model& m, ChoiceDialog id, std::size_t index) {
    const auto& d = find_dialog(id);
    // Indices from the last button up change nothing and do not mark the model changed: for the
    // three-button archive dialog, any index from 2 up returns at once. Screen mode is always
    // returned here because plan_screen_switch handles it.
    if (index + 1 >= d.choices.size() || id == ChoiceDialog::screen_mode)
        return msg_ok;   // Leave as is
    Settings& s = m.s;
    switch (id) {
    case ChoiceDialog::type:
        s.type = index == 0 ? BackupType::full : index == 1 ? BackupType::incremental : BackupType::differential;
        // Choosing a type also sets the archive bit: cleared for FULL and INCREMENTAL, unchanged
        // for DIFFERENTIAL.
        s.archive_cleared = index != 2;
        break;
    case ChoiceDialog::overwrite: s.overwrite_warnings = index == 0; break;
    case ChoiceDialog::archive:
        // Only Cleared under DIFFERENTIAL is refused; Unchanged is always accepted.
        if (index == 0 && s.type == BackupType::differential)
            return msg_differential_archive;
        s.archive_cleared = index == 0;
        break;
    case ChoiceDialog::compression: s.compression = index == 0; break;
    case ChoiceDialog::verify: s.verify = index == 0; break;
    case ChoiceDialog::media: {
        static constexpr Media floppies[] = {Media::k360, Media::k720, Media::m12, Media::m144};
        // Index 4 is the DOS drive, because index 5 (leave as is) returned above.
        if (index < 4)
            force_floppy(s, floppies[index]);
        else
            force_dos_drive(s);
        break;
    }
    case ChoiceDialog::log: s.log_kept = index == 0; break;
    case ChoiceDialog::format:
        // On a DOS drive only Never Format is accepted; floppies take all three modes.
        if (index != 1 && s.media == Media::dos_drive)
            return msg_not_for_dos_media;
        s.format = index == 0 ? FormatMode::autof : index == 1 ? FormatMode::none : FormatMode::ask;
        break;
    case ChoiceDialog::delete_files:
        // Always Delete is accepted on any media; Never Delete only on the DOS drive.
        if (index == 1 && s.media != Media::dos_drive)
            return msg_not_for_floppies;
        s.delete_on = index == 0;
        break;
    case ChoiceDialog::hidden: s.hidden_included = index == 0; break;
    case ChoiceDialog::system: s.system_included = index == 0; break;
    case ChoiceDialog::screen_mode: break;
    }
    // Reached only when a choice was applied; refusals return before it and leave `changed` as it
    // was.
    m.changed = true;
    return msg_ok;
}

// Starts from the current display, so a leave-as-is answer, or a choice matching the current kind,
// returns it with rebuild false. Any mode other than kModeGraphics counts as text, so Text from
// another text mode changes nothing. From kModeText80, index 0 asks choose_display for
// kModeGraphics and sets rebuild.
ScreenSwitch plan_screen_switch(int current_mode, std::size_t index, const CommandLine& cl,
                                const DisplayHardware& hw) {
    ScreenSwitch sw;
    sw.display.installed = true;
    sw.display.graphics = current_mode == kModeGraphics;
    sw.display.screen_mode = current_mode;
    if (index > 1)
        return sw;   // Leave as is
    int chosen = index == 0 ? kModeGraphics : kModeText80;
    bool current_graphics = current_mode == kModeGraphics;
    if ((chosen == kModeGraphics) == current_graphics)
        return sw;
    sw.rebuild = true;
    sw.display = choose_display(chosen, cl, hw, current_mode);
    return sw;
}

// Blanks and tabs are removed, a colon is added when none is present, and the text is upper-cased
// before the letter is checked against drive_count. On a DOS drive with 5 drives, " d:\bak "
// becomes "D:\BAK", then "D:\BAK\", with dir "\BAK\" and target "D:\BAK\".
DriveEntry check_drive_entry(std::string_view field, Media media, int drive_count) {
    DriveEntry r;
    std::string t;
    for (char c : field)
        if (c != ' ' && c != '\t')
            t += c;
    // A colon anywhere counts: "b" becomes "B:", but "bx:" gets none added. An empty field becomes
    // ":", so t[0] below always exists.
    if (t.find(':') == std::string::npos)
        t += ':';
    t = upper(t);
    // The returned text is the normalised field before any backslash is added, and it is filled in
    // on failure too.
    r.text = t;
    int letter = 0;
    if (!drive_letter_index(t[0], letter) || letter >= drive_count) {
        r.message = msg_bad_target_drive;
        return r;
    }
    bool dos_media = media == Media::dos_drive;
    if (dos_media && t.back() != '\\')
        t += '\\';
    // Drive, directory, name and extension as a path splitter sees them.
    bool has_drive = t.size() >= 2 && t[1] == ':';
    // Reached with a valid letter, so this catches a second character other than ':': "BX:" passes
    // the letter test but ends here.
    if (!has_drive) {
        r.message = msg_bad_drive_string;
        return r;
    }
    std::string rest = t.substr(2);
    auto last = rest.find_last_of('\\');
    std::string dir = last == std::string::npos ? std::string() : rest.substr(0, last + 1);
    std::string file = last == std::string::npos ? rest : rest.substr(last + 1);
    // A DOS target needs a directory from the root: "A:BAK" becomes "A:BAK\", whose dir "BAK\"
    // does not start with '\', so it is refused. The file part is always empty here because of the
    // added backslash.
    if (dos_media) {
        bool ok = !dir.empty() && dir.front() == '\\';
        for (unsigned char c : dir) {
            if (c >= 1 && c <= 31)
                ok = false;
            if (std::string_view(":.;,=+ <>|/\"[]").find(static_cast<char>(c)) != std::string_view::npos)
                ok = false;
        }
        // The target string holds 79 characters: a longer one would be cut
        // into another directory.
        if (!ok || 2 + dir.size() > kTargetMax) {
            r.message = msg_bad_directory_name;
            return r;
        }
        r.target = t.substr(0, 2) + dir;
    } else {
        // A floppy takes only the drive: "A:\" leaves dir "\" and "A:X" leaves file "X", and both
        // are refused, so only "A:" passes.
        if (!dir.empty() || !file.empty()) {
            r.message = msg_directory_on_floppy;
            return r;
        }
        r.target = t.substr(0, 2);
    }
    return r;
}

// The model is marked changed before the check, so a refused entry still counts as a change; the
// target is stored only on msg_ok.
DriveEntry enter_drive(Model& m, std::string_view field) {
    m.changed = true;
    DriveEntry r = check_drive_entry(field, m.s.media, dos::max_drive_count());
    if (r.message == msg_ok)
        m.s.target = r.target;
    return r;
}

const std::array<StatusWindowData, 3>& status_windows() {
    // Each window lists its items in display order; status_text and status_help_context use the
    // same items.
    static const std::array<StatusWindowData, 3> w{{
        {"Backup/Restore Status", 0, 7,
         {StatusItem::type, StatusItem::archive, StatusItem::compression, StatusItem::verify, StatusItem::overwrite}},
        {"Hardware Status", 7, 4, {StatusItem::media, StatusItem::drive}},
        {"Advanced Setup Status", 11, 7,
         {StatusItem::log, StatusItem::format, StatusItem::delete_files, StatusItem::hidden, StatusItem::system}},
    }};
    return w;
}

int status_help_context(StatusItem item) {
    switch (item) {
    case StatusItem::type: return 11;
    case StatusItem::archive: return 6;
    case StatusItem::compression: return 7;
    case StatusItem::verify: return 8;
    case StatusItem::overwrite: return 36;
    case StatusItem::media: return 14;
    case StatusItem::drive: return 15;
    case StatusItem::log: return 27;
    case StatusItem::format: return 28;
    case StatusItem::delete_files: return 29;
    case StatusItem::hidden: return 31;
    case StatusItem::system: return 30;
    }
    // Reached only for a value outside the enum.
    return 1;
}

std::string status_text(const Settings& s, StatusItem item) {
    switch (item) {
    case StatusItem::type: return status_type(s.type);
    case StatusItem::archive: return status_archive(s.archive_cleared);
    case StatusItem::compression: return status_compression(s.compression);
    case StatusItem::verify: return status_verify(s.verify);
    case StatusItem::overwrite: return status_overwrite(s.overwrite_warnings);
    case StatusItem::media: return status_media(s.media);
    case StatusItem::drive: return status_drive(s.target);
    case StatusItem::log: return status_log(s.log_kept);
    case StatusItem::format: return status_format(s.format);
    case StatusItem::delete_files: return status_delete(s.delete_on);
    case StatusItem::hidden: return status_hidden(s.hidden_included);
    case StatusItem::system: return status_system(s.system_included);
    }
    return {};
}

// Steps the clicked setting once. Where a rule forbids the step, it returns a message number and
// leaves both the setting and `changed` as they were.
int step_status(Model& m, StatusItem item, int drive_count) {
    Settings& s = m.s;
    switch (item) {
    case StatusItem::type:
        // The type cycles FULL, INCREMENTAL, DIFFERENTIAL, and each step resets the archive bit as
        // apply_choice does.
        if (s.type == BackupType::full) {
            s.type = BackupType::incremental;
            s.archive_cleared = true;
        } else if (s.type == BackupType::incremental) {
            s.type = BackupType::differential;
            s.archive_cleared = false;
        } else {
            s.type = BackupType::full;
            s.archive_cleared = true;
        }
        break;
    case StatusItem::archive:
        // Only the step from unchanged to cleared is refused under DIFFERENTIAL.
        if (!s.archive_cleared && s.type == BackupType::differential)
            return msg_differential_archive;
        s.archive_cleared = !s.archive_cleared;
        break;
    case StatusItem::compression: s.compression = !s.compression; break;
    case StatusItem::verify: s.verify = !s.verify; break;
    case StatusItem::overwrite: s.overwrite_warnings = !s.overwrite_warnings; break;
    case StatusItem::media:
        // The media cycles 360k, 720k, 1.2M, 1.44M, DOS drive, then back to 360k; m288 steps to
        // the DOS drive like 1.44M.
        switch (s.media) {
        case Media::k360: force_floppy(s, Media::k720); break;
        case Media::k720: force_floppy(s, Media::m12); break;
        case Media::m12: force_floppy(s, Media::m144); break;
        case Media::dos_drive: force_floppy(s, Media::k360); break;
        default: force_dos_drive(s); break;   // 1.44M (and 2.88M from a file)
        }
        break;
    // The drive letter steps to the next one and wraps to 'A' at the last of min(drive_count, 26),
    // changing only the first character: with 3 drives, "C:\BAK\" (letter 2, 2+1>=3) becomes
    // "A:\BAK\". An empty target becomes "A:", and a non-letter first character becomes 'A'.
    case StatusItem::drive: {
        int letter = 0;
        if (s.target.empty())
            s.target = "A:";
        else if (!drive_letter_index(s.target[0], letter) || letter + 1 >= std::min(drive_count, 26))
            s.target[0] = 'A';
        else
            s.target[0] = static_cast<char>('A' + letter + 1);
        break;
    }
    case StatusItem::log: s.log_kept = !s.log_kept; break;
    // Format cycles AUTO, NONE, ASK. Leaving AUTO is always allowed, but on a DOS drive both later
    // steps are refused, so it stays at NONE.
    case StatusItem::format:
        if (s.format == FormatMode::autof) {
            s.format = FormatMode::none;
        } else {
            if (s.media == Media::dos_drive)
                return msg_not_for_dos_media;
            s.format = s.format == FormatMode::none ? FormatMode::ask : FormatMode::autof;
        }
        break;
    case StatusItem::delete_files:
        // Turning delete on is always allowed; turning it off is refused on floppies.
        if (s.delete_on && s.media != Media::dos_drive)
            return msg_not_for_floppies;
        s.delete_on = !s.delete_on;
        break;
    case StatusItem::hidden: s.hidden_included = !s.hidden_included; break;
    case StatusItem::system: s.system_included = !s.system_included; break;
    }
    m.changed = true;
    return msg_ok;
}

// Uses the drive count the platform reports.
int step_status(Model& m, StatusItem item) { return step_status(m, item, dos::max_drive_count()); }

} // namespace fe
