// Texts of the core (CP437 bytes, "~" before a hot key) as the kit shows them.
#pragma once

#include <final/final.h>

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// CP437 bytes to the kit's wide string; CR is dropped, LF kept.
finalcut::FString dos_text(std::string_view cp437);
// A menu or button text: "~x" marks the hot key, which the kit marks "&x".
finalcut::FString hot_text(std::string_view cp437);
// The hot-key letter of a "~" text, lower case (0 when there is none).
wchar_t hot_key(std::string_view text);
// Kit string back to CP437 bytes (characters outside the set become "?").
std::string to_dos(const finalcut::FString& s);

} // namespace ui

namespace ui {
// Word-wraps CP437 text to `width` columns; "\n" starts a new line.
std::vector<std::string> wrap(std::string_view text, std::size_t width);
} // namespace ui
