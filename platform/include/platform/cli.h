// What every Kestrix program does with its command line before the DOS
// machine starts: --help, --version, the usage line, and a helpful word
// when the drive map is missing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

struct Program {
    std::string_view name;      // host name of the program, "kessave"
    std::string_view args;      // what follows the name in the usage line
    std::string_view summary;   // one line: what the program does
    std::string_view details;   // the rest of --help (may be empty)
};

// The suite's version, "2.0.0".
std::string_view version();
// "kessave (Kestrix) 2.0.0"
std::string version_line(const Program& p);
// "Usage: kessave JOB.KSX [/C:colours]\nTry 'kessave --help' for more.\n"
std::string usage_text(const Program& p);
// The whole --help text.
std::string help_text(const Program& p);

// --help / -h / --version / -V as the first argument: prints to stdout and
// returns 0. Anything else: returns -1 (the program goes on). These work
// without a drive map, since nothing is booted yet.
int info_option(const Program& p, int argc, char** argv);

// The engines' "no input file" ending: the fixed text, then the usage line,
// on stderr; returns the exit code 10. Works without a drive map.
int no_input_file(const Program& p);

// Where the drive map is looked for: $KSX_DRIVES, else the XDG place.
std::string drive_map_path();
// What to print when the DOS machine cannot start: the boot error and, when
// the drive map is missing or wrong, where it was looked for, a minimal map
// and where its full syntax is.
std::string machine_error_text(const Program& p, const std::string& boot_error);

} // namespace cli
