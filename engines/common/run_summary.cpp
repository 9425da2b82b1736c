/*
 * Holds the compare's count of differing files and hands the closing line to the screen layer.
 */
#include "engines/common/run_summary.h"

#include "platform/screen.h"

uint32_t run_different_files = 0;

void set_run_summary(const std::string& line) { scr::set_closing_line(line); }
