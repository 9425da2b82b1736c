// A small program on the screen layer for the terminal tests: draws a frame
// with CP437 glyphs and colours, shows every key and click it gets, and
// ends on 'q' normally ("keys"), through dos::exit like a fatal exit
// ("fatal"), or on a break (Ctrl-C, SIGTERM) with code 16.
#include "platform/dos.h"
#include "platform/screen.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

void draw() {
    scr::set_bright_background(true);
    scr::set_cursor_shape(0x2000);
    scr::window(1, 1, 80, 25);
    scr::set_attr(0x1F);
    scr::clear_window();
    scr::set_autoscroll(false);
    scr::set_attr(0x4E);
    scr::put_text(" SCREEN DEMO \xB3 keys and clicks \xFB \x18\x19\x1A\x1B");
    scr::goto_xy(5, 3);
    scr::set_attr(0xF0);
    scr::put_text("\xC9\xCD\xCD\xCD\xCD\xBB");
    scr::goto_xy(5, 4);
    scr::put_text("\xC8\xCD\xCD\xCD\xCD\xBC");
    scr::set_autoscroll(true);
    scr::window(10, 6, 70, 20);
    scr::set_attr(0x70);
    scr::clear_window();
    scr::put_text("Press keys; q ends.\r\n");
}

void show(const std::string& s) {
    g_log.push_back(s);
    scr::put_text(s + "\r\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!dos::boot(argc, argv, error)) {
        std::fprintf(stderr, "screen_demo: %s\n", error.c_str());
        return 2;
    }
    std::string mode = argc > 1 ? argv[1] : "keys";
    dos::set_break_handler([] { dos::exit(16); });
    scr::open();
    draw();
    if (scr::mouse_reset())
        scr::mouse_set_handler(0x0A, [](uint16_t mask, int x, int y) {
            show(fmt::format("{} {} {}", mask == 0x02 ? "click" : "rclick", x / 8 + 1, y / 8 + 1));
        });
    // With a removable A: the demo waits like a disk prompt: it asks for a
    // medium and reports every change (Ctrl-F4 on a terminal, medium:A:N
    // headless).
    const bool floppy = dos::drive_removable(0);
    int medium = 0;
    if (floppy) {
        dos::request_medium(0, 1, dos::MediumPurpose::any);
        medium = dos::current_medium(0);
        show(fmt::format("medium A:{}", medium));
    }
    for (;;) {
        uint16_t k = 0;
        {
            scr::WaitScope wait(scr::WaitKind::loop);
            while (!scr::key_available()) {
                dos::check_break();
                if (floppy && dos::current_medium(0) != medium) {
                    medium = dos::current_medium(0);
                    show(fmt::format("medium A:{}", medium));
                }
            }
            k = scr::read_key();
        }
        show(fmt::format("key {:04X}", k));
        if ((k & 0xFF) == 'q' || (k & 0xFF) == 27)
            break;
    }
    if (mode == "fatal")
        dos::exit(3);  // the exit handlers give the terminal back
    scr::close();
    std::printf("demo log:");
    for (const auto& s : g_log)
        std::printf(" [%s]", s.c_str());
    std::printf("\n");
    return 0;
}
