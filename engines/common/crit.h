// Critical errors, Ctrl-Break and divide faults of the engines.
#pragma once

#include <cstdint>

#include "platform/dos.h"

// DOS critical-error texts by code 0-15.
extern const char* const critical_error_texts[16];

void alloc_reserve();   // the 256-byte reserve the error prompt lives on
dos::CriticalAnswer critical_error_handler(int code, uint16_t ax);
[[noreturn]] void break_handler();
[[noreturn]] void divide_handler();
// Installs the three handlers with the platform and takes the reserve.
void install_error_handlers();
