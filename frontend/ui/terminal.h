// The terminal as it was before the kit took it over, for the one exit that
// cannot go through the kit's own teardown (the Out of Memory exit).
#pragma once

namespace ui {

// Remembers the terminal's modes (call before the kit starts).
void save_terminal();
// Leaves the kit's screen: normal screen, visible cursor, no mouse
// reporting, the remembered modes.
void restore_terminal();
// The Out of Memory report while no window can show it: plain text, then
// one key.
void report_out_of_memory_plainly();

} // namespace ui
