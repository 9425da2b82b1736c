/*
 * Turns the program's arguments into a CommandLine, picks a display from a mode request and the
 * display hardware, and supplies the fixed texts, menu tables and exit-check answer the main loop
 * shows. parse_command_line reads /E: codes through read_code and the glued switches of a
 * configuration argument through apply_glued; its result then feeds requested_mode and
 * choose_display. Title and menu tables are built once as function-local statics and handed out by
 * reference.
 */
#include "frontend/core/startup.h"

#include "frontend/core/text.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace fe {
namespace {

// Trace: "12abc" gives 12, an empty or sign-only string gives 0, "-99999" clamps to -32768.
int16_t read_code(std::string_view digits) {
    // An optional sign and the leading digits, as atoi reads them; clamped.
    std::size_t i = 0;
    bool neg = false;
    if (i < digits.size() && (digits[i] == '-' || digits[i] == '+'))
        neg = digits[i++] == '-';
    long v = 0;
    for (; i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])); ++i) {
        v = v * 10 + (digits[i] - '0');
        // Holding v at 100000 keeps the long from overflowing on any run of digits; every value
        // that large ends at SHRT_MAX or SHRT_MIN below anyway.
        if (v > 100000)
            v = 100000;
    }
    if (neg)
        v = -v;
    if (v > SHRT_MAX)
        v = SHRT_MAX;
    if (v < SHRT_MIN)
        v = SHRT_MIN;
    return static_cast<int16_t>(v);
}

// A glued switch of a configuration argument; false when it is none.
bool apply_glued(CommandLine& cl, const std::string& part) {
    // T and G each clear the other, so the last one given wins, as with the separate /T and /G
    // arguments.
    if (part == "T") {
        cl.text = true;
        cl.graphics = false;
    } else if (part == "G") {
        cl.graphics = true;
        cl.text = false;
    } else if (part == "SH") {
        cl.no_closing = true;
    } else if (part == "NVGA") {
        cl.nvga = true;
    } else if (part == "C") {
        cl.changed = true;
    } else if (part == "M") {
        // The display-switch string hands /M on to the next start.
        cl.mono = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    bool have_config = false;
    for (const auto& arg : args) {
        std::string up = upper(arg);
        // Matched anywhere in the argument, so "X/E:5" is an exit code and never a configuration;
        // only the text after the first "/E:" is read.
        if (auto e = up.find("/E:"); e != std::string::npos) {
            cl.has_result = true;
            cl.engine_result = read_code(std::string_view(up).substr(e + 3));
        } else if (up == "/T") {
            cl.text = true;
            cl.graphics = false;
        } else if (up == "/G") {
            cl.graphics = true;
            cl.text = false;
        } else if (up == "/M") {
            cl.mono = true;
        } else if (up == "/NVGA") {
            cl.nvga = true;
        } else if (up == "/NP") {
            cl.reentry = true;
        } else if (up == "/SH") {
            cl.no_closing = true;
        } else if (up == "/C") {
            cl.changed = true;
        } else {
            auto slash = up.find('/');
            std::string name = up.substr(0, slash);
            // A name, or no name but glued switches only (the display-switch
            // string of a job without a name).
            bool bad = name.empty() && slash == std::string::npos && !up.empty();
            // Each part between slashes is checked in turn and the first unknown one stops the
            // loop. "C:\JOBS\DAILY/T/SH" sets text and no_closing; "/HOME/X.KSX" fails on "HOME".
            // Switches applied before the failing part stay set.
            while (!bad && slash != std::string::npos) {
                auto next = up.find('/', slash + 1);
                std::string part = up.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
                bad = !apply_glued(cl, part);
                slash = next;
            }
            if (bad) {
                cl.usage_error = true;
                // Only the first bad argument is kept for the message; continue keeps a bad
                // argument's name from becoming the configuration.
                if (cl.bad_argument.empty())
                    cl.bad_argument = arg;
                continue;
            }
            // The first name wins and is cut to 80 characters; later names are dropped, and an
            // empty argument sets nothing.
            if (!have_config && !name.empty()) {
                cl.config = name.substr(0, 80);
                have_config = true;
            }
        }
    }
    return cl;
}

std::string usage_line() {
    return "usage: kestrix [/T] [/G] [/M] [/NVGA] [/SH] [configuration]   "
           "(configuration: a DOS path such as C:\\JOBS\\DAILY)";
}

// /M forces text even when /G was given.
int requested_mode(const CommandLine& cl) { return (cl.text || cl.mono) ? kModeText80 : kModeGraphics; }

DisplayChoice choose_display(int mode, const CommandLine& cl, const DisplayHardware& hw, int remembered_mode) {
    DisplayChoice d;
    // Graphics needs all three: a graphics request, no /M, and hardware that offers it; anything
    // else falls through to text.
    if (mode == kModeGraphics && !cl.mono && hw.graphics_available) {
        d.installed = true;
        d.graphics = true;
        d.screen_mode = kModeGraphics;
        return d;
    }
    // The text display in the requested (or, after a failed graphics
    // request, automatic) mode; failing that the remembered mode, which a
    // terminal cannot serve any better.
    (void)remembered_mode;
    // Without a text display either, the result stays not installed with the default mode 3.
    if (hw.text_available) {
        d.installed = true;
        d.graphics = false;
        // Only a display exactly 40 columns wide gets mode 1; any other width gets mode 3.
        d.screen_mode = hw.text_columns == 40 ? kModeText40 : kModeText80;
    }
    return d;
}

int screen_rows(int height, int cell_height) {
    if (cell_height <= 0)
        return 0;
    // Rounding: height 207, cell 14 gives 14 rows with remainder 11; 22 >= 14, so 15 rows. Height
    // 200 leaves 4, so 14.
    int rows = height / cell_height;
    if ((height % cell_height) * 2 >= cell_height)
        ++rows;
    return rows;
}

std::string_view main_title() {
    // Built on first call; the returned view stays valid because the string is static.
    static const std::string t = std::string(32, ' ') + std::string(kVersionText) + std::string(30, ' ');
    return t;
}

std::vector<std::string> key_summary_lines() {
    return {
        "            MENU COMMANDS                          EDIT COMMANDS",
        std::string("  ") + '\x18' + "   Prev Item   <Tab>  Next Wind  <C-BkSp> Del to End  <C-F8> Paste Text",
        std::string("  ") + '\x19' + "   Next Item  <S-Tab> Prev Wind   <C-F5>  Mark Text   <Del>  Del Char",
        "<Esc> Exit Level <ENTER> Do Item     <C-F6>  Cut Text    <BkSp> Del Back",
    };
}

// Trace: 25 rows give 5, 27 give 7, 28 give 3.
int summary_height(int rows) { return rows >= 28 ? rows - 25 : rows - 20; }

const std::vector<MenuItem>& main_menu_items() {
    static const std::vector<MenuItem> items{
        {" Start ~Backup ", 32, act_start_backup},
        {" ~Preview Backup ", 42, act_preview_backup},
        {" Start ~Restore ", 33, act_start_restore},
        {" Pre~view Restore ", 43, act_preview_restore},
        {" ~Display Backup Set ", 44, act_display_set},
        {" ~Setup Backup/Restore ", 4, act_setup},
        {" ~Edit Include/Excludes ", 9, act_edit_list},
        {" ~Load Configuration File ", 40, act_load},
        {" Save ~Configuration File ", 41, act_save},
    };
    return items;
}

const std::vector<MenuItem>& setup_menu_items() {
    static const std::vector<MenuItem> items{
        {" ~Initialize Hardware Setup ", 13, act_hardware},
        {" Setup ~Backup/Restore Options ", 5, act_setup_options},
        {" Setup ~Advanced Backup Options ", 26, act_advanced},
        {" ~Save Configuration", 41, act_save},
        {" ~Return to Main Menu", 4, act_main_screen},
    };
    return items;
}

int exit_check_message(bool changed, std::string_view config_name, bool exit_button) {
    // A job without a name has nowhere to be saved but LAST.KSX, which
    // every exit writes: it is asked like a LAST job.
    if (!changed || config_name.empty() || upper(config_name).find("LAST") != std::string::npos)
        return exit_button ? 0 : -46;
    return -39;
}

std::string_view closing_text() {
    return "\n\rThank you for using Kestrix\n\r"
           "Your jobs are kept as .KSX files in the program directory.\n\r";
}

} // namespace fe
