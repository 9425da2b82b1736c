/*
 * Prepares engine runs. It checks that the engine and launcher exist on the host, guards a Start
 * Backup against deleting the current root, and chooses the backup set for a restore. It also
 * builds the extra and display-switch strings, assembles the launcher's argv and maps an engine
 * exit code to a message. Backup runs use KESSAVE.EXE and all others KESLOAD.EXE. set_name_for_run
 * is used both here and for the set-name part of extra_string.
 */
#include "frontend/core/launch.h"

#include "frontend/core/files.h"
#include "frontend/core/messages.h"

#include <platform/dos.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fe {

bool is_backup_run(Run r) { return r == Run::start_backup || r == Run::preview_backup; }

std::string_view engine_dos_name(Run r) { return is_backup_run(r) ? "KESSAVE.EXE" : "KESLOAD.EXE"; }

// Returns 0 for any other name.
int missing_program_message(std::string_view dos_name) {
    if (dos_name == "KESSAVE.EXE")
        return msg_no_backup_engine;
    if (dos_name == "KESLOAD.EXE")
        return msg_no_restore_engine;
    if (dos_name == kLauncherDosName)
        return msg_no_launcher;
    return 0;
}

// "C:\BIN\KESSAVE.EXE" is reduced to "kessave". It is looked for beside self_dir, then in each
// absolute PATH element, and must be an executable regular file.
std::string locate_host_program(std::string_view dos_name, const std::string& self_dir) {
    namespace fs = std::filesystem;
    std::string base(dos_name);
    if (auto slash = base.find_last_of("\\:/"); slash != std::string::npos)
        base = base.substr(slash + 1);
    if (auto dot = base.find('.'); dot != std::string::npos)
        base.resize(dot);
    for (auto& c : base)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (base.empty())
        return {};
    auto usable = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
    };
    if (!self_dir.empty()) {
        fs::path beside = fs::path(self_dir) / base;
        if (usable(beside))
            return beside.string();
    }
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    std::size_t start = 0;
    // The `<=` bound lets the element after the last ':' be tried. An empty PATH runs the loop
    // once, and that empty element is skipped.
    while (start <= p.size()) {
        std::size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        // An empty PATH element would mean the host's current directory: skip it.
        if (end > start) {
            fs::path cand = fs::path(p.substr(start, end - start)) / base;
            // Relative PATH elements are skipped, like empty ones.
            if (cand.is_absolute() && usable(cand))
                return cand.string();
        }
        start = end + 1;
    }
    return {};
}

// The engine is checked first, so when both programs are missing only the engine's message comes
// back.
int check_programs(Run r, const std::string& self_dir) {
    std::string_view engine = engine_dos_name(r);
    if (locate_host_program(engine, self_dir).empty())
        return missing_program_message(engine);
    if (locate_host_program(kLauncherDosName, self_dir).empty())
        return msg_no_launcher;
    return 0;
}

// Applies only to a DOS-drive target with delete on. With current drive C, the targets "C:\", "C:"
// and "\" all give the message, while "D:\" passes. The drive letter maps to 0-based, A = 0.
int check_current_root(const Settings& s, int current_drive) {
    if (s.media != Media::dos_drive || !s.delete_on)
        return 0;
    std::string_view t = s.target;
    int drive = current_drive;
    std::string_view dir = t;
    if (t.size() >= 2 && t[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(t[0])) - 'A';
        dir = t.substr(2);
    }
    if (dir.size() <= 1 && drive == current_drive)
        return msg_current_root_delete;
    return 0;
}

bool needs_delete_warning(const Settings& s) {
    return s.media == Media::dos_drive && s.delete_on && !s.overwrite_warnings;
}

int start_backup_checks(Run r, const Settings& s, int current_drive) {
    if (r != Run::start_backup)
        return 0;
    if (int m = check_current_root(s, current_drive); m != 0) {
        show_message(m, kButtonsContinueOnly);
        return m;
    }
    // Asked only when overwrite warnings are off. Any answer other than Continue stops the run
    // with msg_delete_warning.
    if (needs_delete_warning(s) && show_message(msg_delete_warning, kButtonsContinueCancel) != kAnswerContinue)
        return msg_delete_warning;
    return 0;
}

BackupSetChoice find_backup_sets(std::string_view target) {
    BackupSetChoice c;
    std::string dir(target);
    if (!dir.empty() && dir.back() != '\\' && dir.back() != ':')
        dir += '\\';
    bool cancelled = false;
    // Index files are matched by "*.BK?", and list_base_names returns them without extension.
    // Several lead to the dialog with the first preselected, while a single one is taken at once.
    c.sets = list_base_names(dir + "*.BK?", &cancelled);
    if (cancelled) {
        c.cancelled = true;
        c.sets.clear();
        return c;
    }
    if (c.sets.size() > 1) {
        c.needs_dialog = true;
        c.name = c.sets.front();
        return c;
    }
    if (c.sets.size() == 1) {
        c.name = c.sets.front();
        return c;
    }
    // No index file: a directory that holds a single data file names its set.
    dos::FindData fd;
    std::vector<std::string> files;
    // Hidden and system files count too. The loop stops at two names, since only "exactly one"
    // matters.
    dos::Err e = retry_find_first(dir + "*.*", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM, fd);
    while (e == dos::ok && files.size() < 2) {
        files.emplace_back(fd.name);
        e = retry_find_next(fd);
    }
    dos::find_close(fd);
    if (critical_error_flag()) {
        c.cancelled = true;
        return c;
    }
    // A sole file whose extension starts with '_' names the set through set_name_for_run.
    if (files.size() == 1 && dos::wildcard_match("*._*", files.front())) {
        c.name = set_name_for_run(files.front());
        return c;
    }
    c.message = msg_no_backup_sets;
    return c;
}

// Example: "daily.bk1" and "DAILY /O" both give "DAILY".
std::string set_name_for_run(std::string_view chosen) {
    // Cut at the extension, and also where the options line would read a
    // separator or a new switch: a typed "X /O" must not add /O to the job.
    std::string name;
    for (char ch : chosen) {
        if (ch == '.' || ch == ' ' || ch == '\t' || ch == '/' || ch == ';' || ch == ',' || ch == '+' ||
            static_cast<unsigned char>(ch) < 0x20)
            break;
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return name;
}

// Example: preview_restore on a DOS drive with set "DAILY" gives "/P/BSN:DAILY", and start_backup
// gives " ". Only non-backup runs on a DOS drive get /BSN.
std::string extra_string(Run r, Media media, std::string_view set_name) {
    std::string x;
    switch (r) {
    case Run::start_backup: x = " "; break;
    case Run::preview_backup: x = "/P"; break;
    case Run::start_restore: x = ""; break;
    case Run::preview_restore: x = "/P"; break;
    case Run::display_set: x = "/DBS"; break;
    }
    if (!is_backup_run(r) && media == Media::dos_drive) {
        x += "/BSN:";
        x += set_name;
    }
    return x;
}

// Example: "DAILY" with graphics and changed set gives "DAILY/G/C".
std::string display_switch_string(std::string_view config_name, bool graphics, bool mono, bool nvga, bool changed) {
    std::string s(config_name);
    s += graphics ? "/G" : "/T";
    if (mono)
        s += "/M";
    if (nvga)
        s += "/NVGA";
    if (changed)
        s += "/C";
    return s;
}

LaunchPlan build_launch(const std::string& launcher_host_path, Run r, std::string_view display_switch,
                        std::string_view colour_option) {
    LaunchPlan p;
    // The argv order is fixed: launcher path, front-end name, display switch, engine name,
    // LAST.KSX, colour option.
    p.program = launcher_host_path;
    // argv[0] is the full host path: keshand finds the programs beside itself.
    p.argv = {launcher_host_path,
              std::string(kFrontEndDosName),
              std::string(display_switch),
              std::string(engine_dos_name(r)),
              "LAST.KSX",
              std::string(colour_option)};
    return p;
}

// Codes 0, 2, 4, 5, 16 and 43 give no message, and any code not listed gives msg_engine_internal.
int exit_code_message(int code) {
    switch (code) {
    case 0: case 2: case 4: case 5: case 16: case 43: return 0;
    case 1: return msg_backup_done;
    case 3: return msg_restore_done;
    case 13: return msg_too_many_excludes;
    case 14: case 26: case 27: case 28: case 29: case 36: return msg_engine_out_of_memory;
    case 15: return msg_exclude_rule;
    case 17: return msg_internal_17;
    case 22: case 30: return msg_cannot_open_target;
    case 23: return msg_track0;
    case 24: case 25: return msg_wrong_density;
    case 31: return msg_cannot_write_dos_media;
    case 33: return msg_restore_disk_full;
    case 34: return msg_no_sets_on_floppy;
    case 39: return msg_internal_19;
    case 41: return msg_backup_partial;
    case 42: return msg_restore_partial;
    case 44: return msg_backup_files_skipped;
    case 45: return msg_restore_files_failed;
    case 55: return msg_engine_divide;
    case 56: return msg_no_files_matched;
    case 57: return msg_too_many_directories;
    case 60: return msg_drive_not_valid;
    default: return msg_engine_internal;
    }
}

} // namespace fe
