// The one line a headless run ends its log with, for scripts: what was
// backed up where, or how many files were restored, failed or differ.
#pragma once

#include <cstdint>
#include <string>

// Files a restore or compare could not recreate or check (unable to
// create, data ending early, unknown method, CRC), and files a compare
// found different.
extern uint16_t run_failed_files;
extern uint16_t run_different_files;

// Sets the closing line of the headless log (nothing on a terminal).
void set_run_summary(const std::string& line);
