// The front end's message table, the Message Center's answers and button
// masks, and the texts of the Hardware Error and Out of Memory windows.
//
// Every failure inside the front end is a message number: 0 for success,
// negative for a text of the table. The drawing side (frontend/ui) shows a
// number through the Message Center; the core only names it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fe {

// Message numbers that code refers to by name. The table holds 0 to -49.
enum Msg : int {
    msg_ok = 0,
    msg_too_many_lines = -1,       // more than 1024 lines or directories
    msg_out_of_memory = -2,
    msg_file_not_found = -3,
    msg_not_a_job_file = -4,
    msg_extension_ignored = -5,
    msg_not_for_dos_media = -6,
    msg_not_for_floppies = -7,
    msg_overwrite_question = -8,
    msg_cannot_write_file = -9,
    msg_directory_on_floppy = -10,
    msg_bad_drive_string = -11,
    msg_no_backup_engine = -12,
    msg_no_launcher = -13,
    msg_media_error = -14,         // never raised, keeps the numbering
    msg_too_many_excludes = -15,
    msg_engine_out_of_memory = -16,
    msg_internal_17 = -17,
    msg_cannot_open_target = -18,
    msg_track0 = -19,
    msg_wrong_density = -20,
    msg_no_sets_on_floppy = -21,
    msg_internal_19 = -22,
    msg_no_restore_engine = -23,
    msg_restore_disk_full = -24,
    msg_engine_divide = -25,
    msg_no_files_matched = -26,
    msg_engine_internal = -27,
    msg_backup_done_spare = -28,   // never raised
    msg_exclude_rule = -29,
    msg_colour_file = -30,
    msg_tree_not_possible = -31,
    msg_delete_warning = -32,
    msg_cancelled_by_user = -33,
    msg_differential_archive = -34,
    msg_backup_done = -35,
    msg_restore_done = -36,
    msg_cannot_write_dos_media = -37,
    msg_current_root_delete = -38,
    msg_unsaved_changes = -39,
    msg_backup_partial = -40,
    msg_restore_partial = -41,
    msg_bad_target_drive = -42,
    msg_bad_directory_name = -43,
    msg_drive_not_valid = -44,
    msg_no_backup_sets = -45,
    msg_about_to_exit = -46,
    msg_too_many_directories = -47,
    msg_backup_files_skipped = -48,   // kessave exit 44: done, some files not backed up
    msg_restore_files_failed = -49,   // kesload exit 45: done, some files failed or differ
};

inline constexpr int kLowestMessage = -49;

// Answers of the Message Center.
inline constexpr int kAnswerContinue = 0;
inline constexpr int kAnswerCancel = 16;
inline constexpr int kAnswerExit = 32;

// Button masks: 0x20 disables Cancel Request, 0x40 disables Exit Program.
inline constexpr int kMaskCancelOff = 0x20;
inline constexpr int kMaskExitOff = 0x40;
inline constexpr int kButtonsAll = 0;
inline constexpr int kButtonsContinueCancel = 64;
inline constexpr int kButtonsContinueOnly = -1;

// Raw table text of a message number (a printf format; only the internal
// engine error texts hold "%d"). An unknown number gives the text of -27.
std::string_view message_format(int number);
// The text as the Message Center shows it: formatted with the number
// itself, so -27 ends in "Error -27".
std::string message_text(int number);

// Which buttons of a mask can be chosen.
inline bool cancel_enabled(int mask) { return (mask & kMaskCancelOff) == 0; }
inline bool exit_enabled(int mask) { return (mask & kMaskExitOff) == 0; }

// The Message Center as the core reaches it. The drawing side installs the
// real window; without one, every question answers Continue. Returns the
// answer code.
using MessageCenter = std::function<int(int number, int mask)>;
void set_message_center(MessageCenter mc);
int show_message(int number, int mask);

// Hardware Error window: the texts of the critical-error codes 0 to 15
// (13 and 14 share one). Out of range gives "General hardware error.".
std::string_view critical_error_text(int code);
inline constexpr std::string_view kHardwareErrorTitle = "Hardware Error!";

// Out of Memory window.
inline constexpr std::string_view kOutOfMemoryTitle = "Out of Memory";
std::string_view out_of_memory_text();

// The Message Center's title and buttons (with "~" before the hot key).
inline constexpr std::string_view kMessageCenterTitle = "Message Center";
inline constexpr std::string_view kButtonContinue = " ~Continue ";
inline constexpr std::string_view kButtonCancel = " Cancel ~Request ";
inline constexpr std::string_view kButtonExit = " E~xit Program ";

} // namespace fe
