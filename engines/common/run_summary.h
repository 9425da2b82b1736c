// The one line a headless run ends its log with, for scripts: what was
// backed up where, or how many files were restored, failed or differ.
#pragma once

#include <cstdint>
#include <string>

// Files a compare found different (the restore engine counts every failed
// file itself; the summary tells the two apart).
extern uint32_t run_different_files;

// Sets the closing line of the headless log (nothing on a terminal).
void set_run_summary(const std::string& line);
