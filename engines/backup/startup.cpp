#include "engines/backup/startup.h"

#include <string>

#include "engines/backup/bios_disk.h"
#include "engines/backup/options.h"
#include "engines/common/console.h"
#include "engines/common/crit.h"
#include "engines/common/get_buf.h"

dos::Time start_time{};

namespace {

std::string title_line() {
    std::string t = "\xC9" + std::string(27, '\xCD') + "  Kessave,  version 2.0 " +
                    std::string(27, '\xCD') + "\xBB";
    return t;
}

} // namespace

void kessave_start(int argc, char** argv) {
    start_time = dos::get_time();
    // The verify setting found at start is given back on every way out.
    bool verify_at_start = dos::get_verify();
    dos::add_exit_handler([verify_at_start] { dos::set_verify(verify_at_start); });
    install_error_handlers();
    // The diskette parameter table and verify setting go back at every exit.
    install_disk_hooks();
    lower_top = 21;
    lower_bottom = 23;
    init_screen(title_line().c_str());

    check_command_line(argc, argv);
    open_config_file(argv[1]);
    allocate_buffers();
    open_lower_window(1);
    show_text(" Performing initialization");
    close_lower_window();
    static char line[OPTIONS_LINE_SIZE];
    read_options_line(line, "Empty input file");
    parse_backup_options(line);
}
