#include "frontend/ui/terminal.h"

#include "frontend/core/memory.h"
#include "frontend/core/messages.h"

#include <cstdio>
#include <string>

#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace ui {
namespace {

termios g_saved{};
bool g_have_saved = false;

} // namespace

void save_terminal() {
    g_have_saved = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0;
}

void restore_terminal() {
    if (!isatty(STDOUT_FILENO))
        return;
    // Attributes off, mouse reports off, keypad and cursor keys back to
    // normal, cursor shown, main screen back.
    const char* seq = "\x1b[0m\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1l\x1b>\x1b[?25h\x1b[?1049l";
    [[maybe_unused]] auto n = write(STDOUT_FILENO, seq, std::strlen(seq));
    if (g_have_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void report_out_of_memory_plainly() {
    fe::heap_set_cap(0);
    restore_terminal();
    std::string text{fe::out_of_memory_text()};
    std::fprintf(stdout, "\n%s\n", text.c_str());
    std::fflush(stdout);
    std::getchar();
}

} // namespace ui
