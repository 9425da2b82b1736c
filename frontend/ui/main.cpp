// kestrix: the menu front end. Boots the DOS machine, runs the windows, and
// either ends (LAST.KSX written, closing text) or hands over to keshand.
#include "frontend/core/files.h"
#include "frontend/core/memory.h"
#include "frontend/core/messages.h"
#include "frontend/core/startup.h"
#include "frontend/ui/frontend.h"
#include "frontend/ui/terminal.h"

#include <platform/dos.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Set by a front end whose hand-over to keshand failed, for the fresh
// process it starts in its place: the message to show first.
constexpr const char* kNoteVariable = "KSX_FE_NOTE";

std::string self_dir(const char* argv0) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        exe = std::filesystem::absolute(argv0, ec);
    return exe.parent_path().string();
}

// The screens need 80 x 25 at least: a smaller terminal gets a message
// until it is enlarged (Ctrl-C ends the wait).
void wait_for_terminal_size() {
    bool told = false;
    for (;;) {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || (ws.ws_col >= 80 && ws.ws_row >= 25)) {
            if (told)
                std::fputs("\x1b[2J\x1b[H", stdout);
            return;
        }
        if (!told) {
            std::fprintf(stdout,
                         "\x1b[2J\x1b[Hkestrix needs a terminal of at least 80 columns and 25 rows; this one has "
                         "%u x %u.\r\n",
                         ws.ws_col, ws.ws_row);
            std::fflush(stdout);
            told = true;
        }
        dos::check_break();
        usleep(100000);
    }
}

std::vector<char*> c_args(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args)
        out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    fe::heap_configure_from_env();
    std::vector<std::string> args(argv + 1, argv + argc);

    std::string error;
    char* boot_args[] = {argv[0], nullptr};
    if (!dos::boot(1, boot_args, error)) {
        std::fprintf(stderr, "kestrix: %s\n", error.c_str());
        return 2;
    }
    ui::SessionSetup setup;
    setup.cl = fe::parse_command_line(args);
    if (setup.cl.usage_error) {
        std::fprintf(stderr, "%s\n", fe::usage_line().c_str());
        dos::exit(2);
    }
    setup.exe_dir = self_dir(argv[0]);
    if (const char* note = std::getenv(kNoteVariable)) {
        setup.note = std::atoi(note);
        unsetenv(kNoteVariable);
    }
    fe::install_critical_handler();

    // The reserve and the new-handler come first. Until the windows exist the
    // report goes to the terminal as plain text.
    ui::save_terminal();
    fe::install_out_of_memory_handler(ui::report_out_of_memory_plainly);

    wait_for_terminal_size();

    // The kit reads its own options from the command line: give it none.
    int kit_argc = 1;
    char* kit_argv[] = {argv[0], nullptr};
    ui::SessionEnd end = ui::run_session(setup, kit_argc, kit_argv);
    fe::remove_out_of_memory_handler();

    if (!end.launch) {
        if (!setup.cl.no_closing)
            std::fputs(std::string{fe::closing_text()}.c_str(), stdout);
        std::fflush(stdout);
        dos::exit(0);
    }

    // The screen is gone: become keshand.
    std::fflush(stdout);
    auto launch_args = end.plan.argv;
    auto launch_argv = c_args(launch_args);
    execv(end.plan.program.c_str(), launch_argv.data());
    int err = errno;

    // The hand-over failed after the screen was torn down: a fresh front end
    // in this process's place builds the screen again and reports -13.
    std::vector<std::string> again{argv[0], launch_args.size() > 2 ? launch_args[2] : std::string{}, "/NP"};
    auto again_argv = c_args(again);
    setenv(kNoteVariable, std::to_string(fe::msg_no_launcher).c_str(), 1);
    execv("/proc/self/exe", again_argv.data());
    std::fprintf(stderr, "kestrix: cannot start %s: %s\n", end.plan.program.c_str(), std::strerror(err));
    dos::exit(1);
}
