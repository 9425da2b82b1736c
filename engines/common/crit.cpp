#include "engines/common/crit.h"

#include "engines/common/console.h"

const char* const critical_error_texts[16] = {
    "Write-protected", "Unknown unit", "Not ready", "Unknown command",
    "Invalid data", "Bad request structure", "Seek error", "Unknown media type",
    "Sector not found", "Printer out of paper", "Write fault", "Read fault",
    "General failure", "Reserved error 13", "Reserved error 14", "Invalid disk change",
};

void alloc_reserve() {}
dos::CriticalAnswer critical_error_handler(int, uint16_t) { return dos::CriticalAnswer::retry; }
void break_handler() { fatal_exit(16, "User requested exit"); }
void divide_handler() { fatal_exit(55, "Divide by 0"); }
void install_error_handlers() {}
