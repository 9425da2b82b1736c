// The setup menus, their choice dialogs, the drive and path entry, the
// screen-mode choice and the three status windows, as data and rules.
//
// Nothing here draws. The windows show the texts and call the functions
// below; every function that changes the model sets its changed flag and
// answers a message number (0 applied, negative: a refusal to show with
// Continue only, the setting unchanged).
#pragma once

#include "frontend/core/model.h"
#include "frontend/core/startup.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fe {

// Dialog codes the setup menus post (the menus themselves use the action
// codes of startup.h: 10190, 10100, 10260, 10310, 10440, 10500, 10000).
enum DialogCode : int {
    dlg_type = 10110,
    dlg_compression = 10140,
    dlg_verify = 10150,
    dlg_archive = 10160,
    dlg_media = 10270,
    dlg_drive = 10280,
    dlg_screen_mode = 10290,
    dlg_colours = 10300,
    dlg_overwrite = 10320,
    dlg_log = 10330,
    dlg_format = 10340,
    dlg_delete = 10350,
    dlg_system = 10360,
    dlg_hidden = 10370,
};

// A menu: its help context and items (MenuItem of startup.h: text with "~"
// before the hot key, help context, code posted; 0 for the Return item of
// a submenu, which goes back to `return_to`).
struct MenuData {
    int help_context;
    std::vector<MenuItem> items;
    int return_to;   // code posted when the menu ends (Return item or Esc)
};
const MenuData& options_menu();    // 10100
const MenuData& hardware_menu();   // 10260
const MenuData& advanced_menu();   // 10310
const MenuData& setup_menu();      // 10190 (items of setup_menu_items())
// The hot key of a menu text: the letter after "~", upper case; 0 if none.
char hot_key(std::string_view text);

// ---------------------------------------------------------------------------
// Choice dialogs

inline constexpr std::string_view kHelpKeyHint = "<F1>     ALT<F1>";
inline constexpr std::string_view kLeaveAsIs = " ~Leave as is ";
inline constexpr std::size_t kExplanationColumns = 48;

enum class ChoiceDialog {
    type, overwrite, archive, compression, verify, media, screen_mode, log, format, delete_files, hidden, system,
};

struct ChoiceDialogData {
    ChoiceDialog id;
    int code;                         // dialog code (DialogCode)
    int help_context;
    std::string explanation;          // the whole text, closing question last
    std::vector<std::string_view> choices;  // last is " ~Leave as is "
};
const ChoiceDialogData& choice_dialog(ChoiceDialog id);
const std::vector<ChoiceDialog>& all_choice_dialogs();
// The dialog a setup menu code opens, if it is a choice dialog.
bool choice_dialog_for_code(int code, ChoiceDialog& out);

// Applies choice `index` of a dialog (screen_mode excluded: see below).
// The Leave item (and an index out of range) changes nothing and answers
// 0. A refused choice answers -34, -6 or -7 and leaves the model as it was;
// an applied one sets the changed flag and answers 0. Either way the
// dialog closes.
int apply_choice(Model& m, ChoiceDialog id, std::size_t index);

// ---------------------------------------------------------------------------
// Screen mode (dialog 10290): choice 0 graphics, 1 text, 2 Leave.
struct ScreenSwitch {
    bool rebuild = false;       // the chosen mode differs from the current one
    DisplayChoice display;      // what choose_display made for it
};
// The configuration model is untouched. Choosing the mode in use (or
// Leave) rebuilds nothing. In a terminal a graphics request finds no
// display and the text display stays (display.graphics false, mode 3).
ScreenSwitch plan_screen_switch(int current_mode, std::size_t index, const CommandLine& cl,
                                const DisplayHardware& hw);

// ---------------------------------------------------------------------------
// Drive and path entry (dialog 10280, help context 15)

inline constexpr std::string_view kDriveEntryExplanation =
    "Please select the drive you want to backup your disk to. Typically, this is the floppy drive A or B.  You "
    "need not enter a colon. (For DOS media, you may also specify the path) ";
inline constexpr std::size_t kDriveFieldColumns = 20;
inline constexpr std::size_t kDriveFieldMax = 80;

struct DriveEntry {
    int message = 0;       // 0 accepted, else -42, -11, -43 or -10
    std::string text;      // the entry as normalised (blanks out, ':' added, upper case)
    std::string target;    // the new target string when accepted
};
// Checks an entry against the media and the number of logical drives
// (LASTDRIVE). Pure: no model, no DOS.
DriveEntry check_drive_entry(std::string_view field, Media media, int drive_count);
// The dialog's Enter: sets the changed flag, checks against the machine's
// LASTDRIVE (dos::max_drive_count) and on success stores the target. A
// rejected entry never reaches the target string (the dialog is shown
// again with `text`; leaving it with Esc keeps the last valid target).
DriveEntry enter_drive(Model& m, std::string_view field);

// ---------------------------------------------------------------------------
// Status windows

enum class StatusItem { type, archive, compression, verify, overwrite, media, drive, log, format, delete_files, hidden, system };

struct StatusWindowData {
    std::string_view title;
    int row;                          // top row on the main screen
    int height;                       // rows, border included
    std::vector<StatusItem> lines;    // in display order
};
const std::array<StatusWindowData, 3>& status_windows();
inline constexpr int kStatusWidth = 29;
inline int status_column(int screen_columns) { return screen_columns - 31; }

int status_help_context(StatusItem item);
// The line as shown (the status texts of model.h; the drive line shortened).
std::string status_text(const Settings& s, StatusItem item);
// Selecting a line: steps the setting by its rule, sets the changed flag
// and answers 0, or refuses (-34, -6, -7) and changes nothing. The drive
// line uses `drive_count` logical drives (pass dos::max_drive_count()).
int step_status(Model& m, StatusItem item, int drive_count);
// The same with the machine's LASTDRIVE.
int step_status(Model& m, StatusItem item);

} // namespace fe
