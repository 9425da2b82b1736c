// kesname: the DOS name of host files and the host name of DOS paths, as
// the Kestrix programs see them on the current drive map.
//
//   kesname PATH...          a DOS path (X:\...) is looked up on the host,
//                            anything else is a host path shown as DOS
//   kesname --dos PATH...    every PATH is a host path
//   kesname --host PATH...   every PATH is a DOS path
#include <platform/cli.h>
#include <platform/dos.h>
#include <platform/dos_lookup.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr cli::Program kesname_cli{
    "kesname", "[--dos | --host] PATH...",
    "Shows the DOS name of host files and the host name of DOS paths.",
    "A PATH such as C:\\WORK\\REPORT.DOC (a letter, a colon) is a DOS path: its\n"
    "host file is shown. Any other PATH is a host file or directory: the DOS\n"
    "path under which the programs see it is shown, ready for a job line.\n"
    "  --dos   take every PATH as a host path\n"
    "  --host  take every PATH as a DOS path\n"
    "Each line is PATH, a tab and the answer. Exit code 0 when every PATH was\n"
    "found, 1 when some were not, 2 on a bad command line or drive map.\n"};

bool looks_dos(std::string_view a) {
    return a.size() >= 2 && a[1] == ':' &&
           ((a[0] >= 'A' && a[0] <= 'Z') || (a[0] >= 'a' && a[0] <= 'z'));
}

} // namespace

int main(int argc, char** argv) {
    if (int code = cli::info_option(kesname_cli, argc, argv); code >= 0)
        return code;
    enum class Mode { guess, to_dos, to_host } mode = Mode::guess;
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]) == "--dos") {
        mode = Mode::to_dos;
        ++first;
    } else if (argc > 1 && std::string_view(argv[1]) == "--host") {
        mode = Mode::to_host;
        ++first;
    }
    if (first >= argc) {
        std::fputs(cli::usage_text(kesname_cli).c_str(), stderr);
        return 2;
    }
    std::string error;
    char* no_args[] = {argv[0], nullptr};
    if (!dos::boot(1, no_args, error)) {
        std::fputs(cli::machine_error_text(kesname_cli, error).c_str(), stderr);
        return 2;
    }
    int code = 0;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        bool to_host = mode == Mode::to_host || (mode == Mode::guess && looks_dos(arg));
        if (to_host) {
            std::string host;
            bool exists = false;
            dos::Err e = dos::host_path_of_dos(arg, host, exists);
            if (e != dos::ok) {
                std::fprintf(stderr, "kesname: %s: %s\n", arg.c_str(), dos::error_text(e));
                code = 1;
            } else if (!exists) {
                std::fprintf(stderr, "kesname: %s: not found (it would be created as %s)\n", arg.c_str(),
                             host.c_str());
                code = 1;
            } else {
                std::printf("%s\t%s\n", arg.c_str(), host.c_str());
            }
        } else {
            std::string path;
            dos::Err e = dos::dos_path_of_host(arg, path);
            if (e == dos::path_not_found) {
                std::fprintf(stderr, "kesname: %s: not on a mapped DOS drive (or its DOS path is too long)\n",
                             arg.c_str());
                code = 1;
            } else if (e != dos::ok) {
                std::fprintf(stderr, "kesname: %s: not seen by DOS (missing, a special file, or 4 GiB or more)\n",
                             arg.c_str());
                code = 1;
            } else {
                std::printf("%s\t%s\n", arg.c_str(), path.c_str());
            }
        }
    }
    std::fflush(stdout);
    dos::shutdown();
    return code;
}
