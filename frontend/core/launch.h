// Engine runs: the checks before a run, the backup-set choice, the extra
// string, the display-switch string, finding the host programs, the six
// arguments for keshand, and the exit-code map at re-entry.
#pragma once

#include "frontend/core/model.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fe {

enum class Run { start_backup, preview_backup, start_restore, preview_restore, display_set };

bool is_backup_run(Run r);
// "KESSAVE.EXE" or "KESLOAD.EXE".
std::string_view engine_dos_name(Run r);
inline constexpr std::string_view kLauncherDosName = "KESHAND.COM";
inline constexpr std::string_view kFrontEndDosName = "KESTRIX.EXE";
// Message when the program is missing: -12, -23, -13 (0 for another name).
int missing_program_message(std::string_view dos_name);

// A DOS program name as a host program: lower-case base name (as keshand
// maps them), looked for beside the front end (`self_dir`, a host
// directory), then along PATH. "" when not found.
std::string locate_host_program(std::string_view dos_name, const std::string& self_dir);
// Check 1 of every run: the engine, then the launcher. 0, -12, -23 or -13.
int check_programs(Run r, const std::string& self_dir);

// Start Backup only, DOS drive and delete ON: -38 when the target is the
// root (or has no directory) of the current drive. 0 otherwise.
int check_current_root(const Settings& s, int current_drive);
// Start Backup only, DOS drive and delete ON and overwrite warnings OFF:
// the -32 warning must be answered Continue.
bool needs_delete_warning(const Settings& s);
// Both checks of a Start Backup in order, asking -38 (Continue only) and
// -32 (mask 64) through the Message Center. 0 to go on, else the message
// that stopped the run.
int start_backup_checks(Run r, const Settings& s, int current_drive);

// Backup sets in a DOS-drive target for the restore runs.
struct BackupSetChoice {
    std::vector<std::string> sets;   // *.BK? names, sorted (the dialog's list)
    std::string name;                // taken without a dialog (one set, or one data file)
    bool needs_dialog = false;       // more than one set
    int message = 0;                 // -45 when there is nothing to restore
    bool cancelled = false;          // a Cancel at a critical error: no name
};
BackupSetChoice find_backup_sets(std::string_view target);
// The name as the extra string takes it: cut at its first "." (and at a
// blank, "/", ";", ",", "+" or a control character, which would end the
// name in the options line), upper case.
std::string set_name_for_run(std::string_view chosen);

// The extra string of a run (Start Backup's " " follows the " /E" of the
// Start-Backup mark); "/BSN:" and the set name are added for the restore
// runs on DOS media.
std::string extra_string(Run r, Media media, std::string_view set_name = {});

// The display-switch string: the configuration name before LAST.KSX was
// written, then "/T" or "/G", "/M", "/NVGA", "/C".
std::string display_switch_string(std::string_view config_name, bool graphics, bool mono, bool nvga, bool changed);

// What the front end executes: keshand and its six arguments (argv[0]
// included).
struct LaunchPlan {
    std::string program;              // host path to exec
    std::vector<std::string> argv;    // argv[0] .. argv[5]
};
LaunchPlan build_launch(const std::string& launcher_host_path, Run r, std::string_view display_switch,
                        std::string_view colour_option);

// The exit-code map: the message for an engine exit code at re-entry
// (0: none). 44 -> -48 and 45 -> -49; codes without an entry, negative
// ones included, -27.
int exit_code_message(int code);

} // namespace fe
