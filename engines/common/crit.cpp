#include "engines/common/crit.h"

#include "engines/common/console.h"

const char* const critical_error_texts[16] = {
    "Write-protected", "Unknown unit", "Not ready", "Unknown command",
    "Invalid data", "Bad request structure", "Seek error", "Unknown media type",
    "Sector not found", "Printer out of paper", "Write fault", "Read fault",
    "General failure", "Reserved error 13", "Reserved error 14", "Invalid disk change",
};

namespace {
void* reserve = nullptr;
}

void alloc_reserve() {
    if (!reserve)
        reserve = dos::far_alloc(256);
}

dos::CriticalAnswer critical_error_handler(int code, uint16_t ax) {
    // Give the reserve back so the prompt's hot areas find room.
    if (reserve) {
        dos::far_free(reserve);
        reserve = nullptr;
    }
    const char* text = (code >= 0 && code < 16) ? critical_error_texts[code] : "Unknown error";
    int key;
    if (ax & 0x8000)
        key = message_prompt(" ~Abort ", " ~Retry ", "", "Error: %s.", text);
    else
        key = message_prompt(" ~Abort ", " ~Retry ", "", "Drive %c, %s.",
                             static_cast<char>('A' + (ax & 0xFF)), text);
    if (key == 'A')
        fatal_exit(16, "User requested exit");
    alloc_reserve();
    return dos::CriticalAnswer::retry;
}

void break_handler() {
    fatal_exit(16, "User requested exit");
}

void divide_handler() {
    fatal_exit(55, "Divide by 0");
}

void install_error_handlers() {
    dos::set_divide_handler(divide_handler);
    dos::set_break_handler(break_handler);
    dos::set_critical_handler(critical_error_handler);
    // Start-up: a reserve noted before belongs to an earlier machine (tests
    // boot several in one process), never to this arena.
    reserve = nullptr;
    alloc_reserve();
}
