// .KSX configuration files: file-name rules, load_configuration and
// save_configuration, and LAST.KSX.
#pragma once

#include "frontend/core/model.h"

#include <string>
#include <string_view>
#include <vector>

namespace fe {

// The file-name rules. `path` is the name without extension (drive and
// directory as given; when saving a name with neither drive nor directory
// the program directory is put in front). `message` is -5 when an
// extension other than .KSX was typed, else 0.
struct NameRules {
    std::string path;
    int message = 0;
};
NameRules apply_name_rules(std::string_view name, bool saving);
// True when the name has a drive ("X:") or a backslash.
bool has_drive_or_dir(std::string_view name);
// The current configuration name for a file at `path_no_ext`: only the
// file name when it lies in the program directory; `with_ext` adds ".KSX"
// (after a save), upper case.
std::string config_name_for(std::string_view path_no_ext, bool with_ext);

// What a .KSX file holds, read without touching the model.
struct ReadResult {
    int result = 0;              // lines read (with the five empty ones), or a negative message
    std::string options_line;    // without newline
    std::vector<SpecLine> list;  // the lines read so far (also on -1)
    std::string opened_path;     // DOS path opened, without ".KSX"
};
// Reads a file by the load rules: `name` as given (extension rules
// applied, message -5 shown through the Message Center), then the
// program directory with the bare file name. -3 when found in neither,
// -33 after a Cancel at a critical error, -4 for a file without an options
// line, -1 beyond 1024 lines.
ReadResult read_configuration(std::string_view name);

// load_configuration(name): reads into the model; on success (result not
// negative) parses the options line, replaces the list, sets the current
// configuration name and clears the changed flag. Shows a negative result
// other than -33 through the Message Center; on -1 the lines read so far
// are taken. Returns the result of read_configuration. A failed load
// leaves the model as it was.
int load_configuration(Model& m, std::string_view name);

// save_configuration(name, extra, silent) result.
enum class SaveResult {
    saved,          // written (possibly with write errors: message -9 was shown)
    declined,       // the overwrite question was not answered Continue
    cancelled,      // a Cancel at a critical error while probing the file
    create_failed,  // message -9 shown; the Save dialog asks again
};
// Writes the model's options line (with " /E" while the Start-Backup mark
// is set, then `extra`) and the list lines, CR LF line ends. `name` is a
// user name (rules applied, -5 shown). Sets the current configuration
// name. Does not clear the changed flag (the Save dialog does).
SaveResult save_configuration(Model& m, std::string_view name, std::string_view extra, bool silent);

// The whole file text as save_configuration writes it.
std::string configuration_text(const Model& m, std::string_view extra);

// LAST.KSX in the program directory, written at every exit (extra "")
// and before every engine run (the run's extra string). Silent.
SaveResult write_last_ksx(Model& m, std::string_view extra = {});
inline constexpr std::string_view kLastKsx = "LAST.KSX";

} // namespace fe
