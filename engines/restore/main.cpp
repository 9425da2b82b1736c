// kesload: the restore engine's start-up, mode run and exit codes.
#include <cstdio>
#include <fmt/format.h>
#include <string>

#include "engines/backup/options.h"
#include "engines/backup/select.h"
#include "engines/common/console.h"
#include "engines/common/crit.h"
#include "engines/common/run_summary.h"
#include "engines/restore/host_names.h"
#include "engines/restore/restore.h"
#include "platform/cli.h"
#include "platform/dos.h"

namespace {

// Program name, usage line, summary and help text that info_option, no_input_file and
// machine_error_text all receive.
constexpr cli::Program kesload_cli{
    "kesload", "JOB.KSX [/C:colours]",
    "Restores, compares, previews or lists the files of a backup set.",
    "JOB.KSX is a host path or a DOS path. Its first line names where the backup\n"
    "data is and the mode, for example\n"
    "    D:\\BACKUP /P\n"
    "  (none)   restore          /P  preview what would be restored\n"
    "  /DBS     list the set     /C_RATIO  the same as /DBS\n"
    "  /VERIFY  compare with the files on disk\n"
    "  /O       overwrite existing files without asking\n"
    "  /BSN:name  the set to use (default: the first set found there)\n"
    "  /TF /TI /TD /E /F /FA /D /NCA /NL /NCMP /NV /NS /NH /M:n  accepted, ignored\n"
    "The next lines name the files to restore (C:\\DOCS\\*.TXT /S), optionally\n"
    "with a target (C:\\DOCS\\*.TXT D:\\OLD\\*.BAK /S). Exit code 3 is success.\n"};

// Set in main right after dos::boot succeeds; elapsed_ms measures the run from it.
dos::Time start_time{};

std::string title_line() {
    // 80 columns: corner, 27 double lines, the name, 27 double lines, corner.
    std::string t(80, '\xCD');
    t.front() = '\xC9';
    t.back() = '\xBB';
    // The inserted text is 24 characters long, exactly the span it replaces, so the line stays 80
    // columns wide.
    t.replace(28, 24, "  Kesload,  version 2.0 ");
    return t;
}

int64_t ms_of_day(const dos::Time& t) {
    // Milliseconds since midnight, built from hundredths: 01:00:00.50 gives ((3600*100)+50)*10 =
    // 3,600,500.
    return ((t.hour * 3600LL + t.minute * 60LL + t.second) * 100LL + t.hundredths) * 10LL;
}

int64_t elapsed_ms() {
    int64_t now = ms_of_day(dos::get_time());
    int64_t then = ms_of_day(start_time);
    // Example: start 23:59:59.00 is 86,399,000, now 00:00:01.00 is 1,000 + 86,400,000, giving
    // 2,000 ms; a run longer than a day is not told apart.
    if (now < then)
        now += 24LL * 3600 * 1000;   // past midnight
    return now - then;
}

// The counters of the pass just made go to end_if_nothing_found first, then become the totals and
// are zeroed, so the next pass counts afresh.
void end_if_nothing_selected() {
    end_if_nothing_found(files_counter, bytes_counter);
    total_files = files_counter;
    total_bytes = bytes_counter;
    files_counter = 0;
    bytes_counter = 0;
    write_status_line();
}

} // namespace

int main(int argc, char** argv) {
    // A negative code means no information option was given; any other value is returned as the
    // exit code.
    if (int code = cli::info_option(kesload_cli, argc, argv); code >= 0)
        return code;
    if (argc < 2)
        return cli::no_input_file(kesload_cli);
    std::string error;
    if (!dos::boot(argc, argv, error)) {
        std::fputs(cli::machine_error_text(kesload_cli, error).c_str(), stderr);
        return EXIT_NO_MACHINE;
    }
    start_time = dos::get_time();
    install_error_handlers();
    // The lower window rows must be set before init_screen draws the screen.
    lower_top = 21;
    lower_bottom = 23;
    init_screen(title_line().c_str());
    // Cleared before mrk_rstr, which sets it and skips a line whose target is the source's floppy
    // drive; the exit code then becomes 42.
    same_drive_flag = 0;

    check_command_line(argc, argv);
    open_config_file(argv[1]);
    restore_buffers();
    static char line[OPTIONS_LINE_SIZE];
    read_options_line(line, "Input file empty");
    ks_s_opt(line);

    // Listing mode ends the run here with code 5 and an empty message.
    if (display_flag) {
        dsp_set();
        set_run_summary(fmt::format("kesload: set {} in {}, {} files, {} bytes", current_set_name(), source_dir,
                                    files_counter, bytes_counter));
        fatal_exit(5, "%s", "");
    }
    // The first do_prvw runs with preview_flag cleared; its counts become the totals reported. The
    // second run, with the flag set, shows the preview.
    if (preview_flag) {
        mrk_rstr();
        preview_flag = 0;
        do_prvw();
        end_if_nothing_selected();
        preview_flag = 1;
        do_prvw();
        set_run_summary(fmt::format("kesload: preview of set {} in {}, {} files, {} bytes", current_set_name(),
                                    source_dir, total_files, total_bytes));
        fatal_exit(4, "%s", "");
    }
    // Marking, then a counting pass, and the stop when nothing is selected all happen before
    // do_rstr writes or compares anything.
    mrk_rstr();
    do_prvw();
    end_if_nothing_selected();
    do_rstr();
    give_directory_host_names();
    // Files that failed and files that differ are counted apart for the
    // summary; a file is counted once among the failed either way.
    uint32_t differ = run_different_files;
    // Example: 5 failed_files with 2 different gives 3 failed; if differ exceeds failed_files,
    // failed is 0 rather than wrapping.
    uint32_t failed = failed_files > differ ? failed_files - differ : 0;
    set_run_summary(fmt::format("kesload: set {} in {}, {} files {}, {} failed, {} different", current_set_name(),
                                source_dir, files_counter, compare_flag ? "compared" : "restored", failed, differ));
    std::string text = std::to_string(files_counter) + " files restored\n";
    if (failed_files != 0) {
        // Done, but not everything came back (or compared equal): a code of
        // its own, never the plain success code.
        std::string failed_text = std::to_string(failed_files) + " files failed or differ";
        open_lower_window(1);
        show_text("\r\n %s", failed_text.c_str());
        close_lower_window();
        text += failed_text + "\n" + elapsed_text(elapsed_ms());
        fatal_exit(45, "%s", text.c_str());
    }
    text += elapsed_text(elapsed_ms());
    // 42 when a line was skipped because its target shared the source's floppy drive; otherwise 3,
    // the success code.
    fatal_exit(same_drive_flag ? 42 : 3, "%s", text.c_str());
}
