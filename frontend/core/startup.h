// Start-up data of the front end: the command line, the display choice and
// the action codes of the main loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fe {

struct CommandLine {
    bool text = false;          // /T
    bool graphics = false;      // /G (cancels an earlier /T; a later /T cancels it)
    bool mono = false;          // /M
    bool nvga = false;          // /NVGA
    bool reentry = false;       // /NP
    bool no_closing = false;    // /SH
    bool changed = false;       // /C
    bool has_result = false;    // /E:n given
    int16_t engine_result = 0;  // n of /E:n
    std::string config;         // requested configuration (DOS path, upper case)
    bool usage_error = false;   // a host path or an unknown switch
    std::string bad_argument;   // the argument that caused it
};

// Parses the arguments after the program name. Switches are whole
// arguments compared ignoring case; an argument holding "/E:" anywhere is
// the exit-code switch; any other argument is the configuration, whose
// text up to the first "/" is the name and whose glued "/T", "/SH", "/G",
// "/NVGA", "/C" and "/M" act as switches (the name may be empty, as in the
// display-switch string of a job without a name). A glued part that is none
// of those is a usage error (host paths such as /home/x.ksx land here).
CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_line();

// Screen modes.
inline constexpr int kModeGraphics = -1;
inline constexpr int kModeText80 = 3;
inline constexpr int kModeText40 = 1;

// The start-up request: text (3) with /T or /M or on a processor older
// than the 80286 without /G; otherwise graphics (-1). A host processor is
// never older than the 80286.
int requested_mode(const CommandLine& cl);

// What a display layer offers. In a terminal there is no graphics
// hardware; text_columns is the terminal's width.
struct DisplayHardware {
    bool graphics_available = false;
    bool text_available = true;
    int text_columns = 80;
};
struct DisplayChoice {
    bool installed = false;     // false: no display could be made
    bool graphics = false;
    int screen_mode = kModeText80;
};
// choose_display(mode): a graphics request (unless /M) tries the graphics
// display; when none is installed, a text display in the automatic mode;
// failing that, one in the remembered mode. Returns the display made and
// the screen mode to remember (-1 graphics, 1 forty columns, else 3).
DisplayChoice choose_display(int mode, const CommandLine& cl, const DisplayHardware& hw, int remembered_mode = -1);

// Screen rows as a display reports them: height / cell, plus one when the
// remainder is at least half a cell.
int screen_rows(int height, int cell_height);

// The main window's title and the key summary (screens of 26 rows or more).
std::string_view main_title();
inline constexpr std::string_view kVersionText = "Kestrix, version 2.0";
std::vector<std::string> key_summary_lines();
// Rows of the include/exclude summary below row 18.
int summary_height(int rows);

// Action codes of the main loop.
enum Action : int {
    act_main_screen = 10000,
    act_setup_options = 10100,
    act_setup = 10190,
    act_hardware = 10260,
    act_advanced = 10310,
    act_load = 10430,
    act_save = 10440,
    act_start_backup = 10450,
    act_start_restore = 10460,
    act_preview_backup = 10470,
    act_preview_restore = 10480,
    act_display_set = 10490,
    act_edit_list = 10500,
};

// Main menu items: text with "~", help context, action.
struct MenuItem {
    std::string_view text;
    int help_context;
    int action;
};
const std::vector<MenuItem>& main_menu_items();
const std::vector<MenuItem>& setup_menu_items();

// The exit check's question: 0 to exit at once (unchanged model, a LAST
// name or no name, left by the Exit button), -46 (exit? all three
// buttons) or -39 (save the changes? all three buttons).
int exit_check_message(bool changed, std::string_view config_name, bool exit_button);

// The closing text printed at exit unless /SH.
std::string_view closing_text();

} // namespace fe
