/*
 * Entry point of the backup program: it answers information options, insists on a job file
 * argument, boots the DOS machine, and only then hands the arguments to startup and runs the
 * driver. A boot failure is reported on stderr with its own exit code before any job work begins.
 */
#include <cstdio>
#include <string>

#include "engines/backup/driver.h"
#include "engines/backup/startup.h"
#include "engines/common/console.h"
#include "platform/cli.h"
#include "platform/dos.h"

namespace {

constexpr cli::Program kessave_cli{
    "kessave", "JOB.KSX [/C:colours]",
    "Backs up the files a job selects from DOS drives into a backup set.",
    "JOB.KSX is a host path or a DOS path. Its first line names the target and\n"
    "the options, for example\n"
    "    D:\\BACKUP /TF /E\n"
    "  /TF /TI /TD  full, incremental or differential backup (one is needed)\n"
    "  /E  totals first     /P  preview only       /O  overwrite without warning\n"
    "  /D  offer to delete  /NV no verify          /NCMP no compression\n"
    "  /NL no log copies    /NCA keep archive bits /NH /NS skip hidden/system\n"
    "  /M:n  0 a DOS drive, 1-4 floppies   /F /FA  format always / ask\n"
    "  /SLOW  no overlapped floppy writes  /DBS /BSN:name  accepted, ignored\n"
    "The next lines include files (C:\\WORK\\*.* /S), 'NO ' lines exclude and\n"
    "'ALL ' lines include regardless of exclusions. Exit code 1 is success.\n"};

} // namespace

int main(int argc, char** argv) {
    // A nonnegative code means info_option handled the command line itself, and that code becomes
    // the exit status; a negative one lets the run go on.
    if (int code = cli::info_option(kessave_cli, argc, argv); code >= 0)
        return code;
    if (argc < 2)
        return cli::no_input_file(kessave_cli);
    std::string error;
    // On failure, boot leaves its reason in error, which is wrapped in the program's message.
    if (!dos::boot(argc, argv, error)) {
        std::fputs(cli::machine_error_text(kessave_cli, error).c_str(), stderr);
        return EXIT_NO_MACHINE;
    }
    kessave_start(argc, argv);
    kessave_run();
    return 0;
}
