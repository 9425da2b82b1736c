/*
 * Builds the text a program prints about itself before the DOS machine boots: the version line,
 * the usage and --help texts, the "no input file" message and the boot-failure message. It reads
 * only the environment, the file system and the program's own path, so none of it needs a drive
 * map. help_text and machine_error_text both call drive_map_path and guide_path, so the paths they
 * show are the ones in force for this process. info_option and no_input_file print and return an
 * exit code; the other functions only build strings.
 */
#include "platform/cli.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KSX_VERSION
// A build may define these values itself; the ones here apply only when it does not.
#define KSX_VERSION "2.0.0"
#endif
#ifndef KSX_DOC_DIR
#define KSX_DOC_DIR "/usr/local/share/doc/kestrix"
#endif

namespace cli {

namespace {

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The guide beside an installed program (PREFIX/bin -> PREFIX/share/doc),
// else where the build meant to install it, else in the source tree.
std::string guide_path() {
    char buf[4096];
    // readlink does not terminate the buffer, so one byte is kept free and the string is built
    // from n. For example, /usr/bin/kessave gives slash at its last '/' and up at the one before,
    // so the candidate is /usr/share/doc/kestrix/USER-GUIDE.md.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string exe(buf, static_cast<size_t>(n));
        auto slash = exe.rfind('/');
        // A path with no slash, or one whose only slash is the first character, has no parent
        // directory, so up stays npos and the build locations are tried.
        auto up = slash == std::string::npos || slash == 0 ? std::string::npos : exe.rfind('/', slash - 1);
        if (up != std::string::npos) {
            std::string p = exe.substr(0, up) + "/share/doc/kestrix/USER-GUIDE.md";
            if (exists(p))
                return p;
        }
    }
    std::string installed = std::string(KSX_DOC_DIR) + "/USER-GUIDE.md";
#ifdef KSX_SOURCE_GUIDE
    // The source-tree copy is used only when the installed one is absent; otherwise the installed
    // path is returned whether it exists or not.
    if (!exists(installed) && exists(KSX_SOURCE_GUIDE))
        return KSX_SOURCE_GUIDE;
#endif
    return installed;
}

} // namespace

std::string_view version() { return KSX_VERSION; }

std::string version_line(const Program& p) {
    return std::string(p.name) + " (Kestrix) " + std::string(version());
}

std::string usage_text(const Program& p) {
    std::string n(p.name);
    return "Usage: " + n + " " + std::string(p.args) + "\nTry '" + n + " --help' for more.\n";
}

std::string help_text(const Program& p) {
    std::string t = "Usage: " + std::string(p.name) + " " + std::string(p.args) + "\n" +
                    std::string(p.summary) + "\n";
    if (!p.details.empty()) {
        t += '\n';
        t += p.details;
    }
    // Without this, a summary or details that lack a final newline would run into the option list.
    if (t.back() != '\n')
        t += '\n';
    t += "\n  --help, -h     show this text and end\n"
         "  --version, -V  show the version and end\n"
         "\nThe DOS drives come from the drive map " + drive_map_path() + "\n"
         "(set KSX_DRIVES to use another file).\n"
         "Manual: man " + std::string(p.name) + "; guide: " + guide_path() + "\n";
    return t;
}

int info_option(const Program& p, int argc, char** argv) {
    if (argc < 2)
        return -1;
    // Only the first argument is examined, so an option further along is left to the program.
    std::string_view a = argv[1];
    if (a == "--help" || a == "-h") {
        std::fputs(help_text(p).c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (a == "--version" || a == "-V") {
        std::printf("%s\n", version_line(p).c_str());
        std::fflush(stdout);
        return 0;
    }
    return -1;
}

int no_input_file(const Program& p) {
    // The engines' own text first, as a front end or script expects it.
    std::fprintf(stderr, "\n No input file\n%s", usage_text(p).c_str());
    std::fflush(stderr);
    return 10;
}

std::string drive_map_path() {
    // Each empty variable counts as unset; without HOME the path falls back to the current
    // directory.
    if (const char* m = std::getenv("KSX_DRIVES"); m && *m)
        return m;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/kestrix/drives.map";
    const char* h = std::getenv("HOME");
    return std::string(h && *h ? h : ".") + "/.config/kestrix/drives.map";
}

std::string machine_error_text(const Program& p, const std::string& boot_error) {
    std::string n(p.name);
    std::string t = n + ": " + boot_error + "\n";
    std::string map = drive_map_path();
    struct stat st {};
    const bool missing = ::stat(map.c_str(), &st) != 0;
    // An existing map still gets the hints when the boot error begins with its path, as an error
    // about the map itself does; any other error is printed alone.
    const bool about_map = missing || boot_error.compare(0, map.size(), map) == 0;
    if (!about_map)
        return t;
    if (missing) {
        const char* env = std::getenv("KSX_DRIVES");
        t += n + ": the drive map was looked for in " + map +
             (env && *env ? " (named by KSX_DRIVES)" : " (KSX_DRIVES is not set)") + "\n";
        t += "A minimal drive map maps host directories to DOS drive letters, one per line:\n"
             "    C: /home/me/dos-c                 # a fixed drive\n"
             "    D: /home/me/backups               # the backup target\n";
    }
    t += "Full syntax: 'man " + n + "' (DRIVES), or " + guide_path() + "\n";
    return t;
}

} // namespace cli
