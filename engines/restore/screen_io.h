// Fixed places of the restore engine's screen: the set banner (row 3), the
// status line (row 19) and the listing area.
#pragma once

#include <string>

// Writes `text` into the window (left, top)-(right, bottom), cleared first
// when `clear`; the current window, cursor and attribute are kept.
void write_in_window(int left, int top, int right, int bottom, const std::string& text, bool clear);
// Writes `text` at an absolute cell without clearing.
void write_at(int col, int row, const std::string& text);
void show_banner();
void write_status_files();
void write_status_bytes();
// The listing area (rows 5 to 17, columns 10 to 70): selects it for
// show_text, clears it when asked.
void select_list_area(bool clear);
// Writes into the listing area, keeping the current window.
void list_text(const std::string& text);
