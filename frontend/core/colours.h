// Colours: the ten palette entries, BBCOLOR.DAT (30 bytes), the "/C:"
// colour option for the engines, and the default palette.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fe {

// Entries in the order of the colour record.
enum ColourEntryId : int {
    ce_window_object = 0,
    ce_selected_object = 1,
    ce_hot_key = 2,
    ce_window = 3,
    ce_border = 4,
    ce_title = 5,
    ce_button = 6,
    ce_menu_selected = 7,
    ce_menu_other = 8,
    ce_prompt = 9,
};
inline constexpr int kColourEntries = 10;
inline constexpr std::size_t kColourRecordSize = 30;
inline constexpr std::string_view kColourFile = "BBCOLOR.DAT";

struct ColourEntry {
    uint8_t gfx_fg = 0;   // graphics foreground (0-15)
    uint8_t gfx_bg = 0;   // graphics background (0-15)
    uint8_t attr = 0;     // text attribute: background * 16 + foreground
    bool operator==(const ColourEntry&) const = default;
};

struct Palette {
    std::array<ColourEntry, kColourEntries> e{};
    ColourEntry& operator[](int i) { return e[static_cast<std::size_t>(i)]; }
    const ColourEntry& operator[](int i) const { return e[static_cast<std::size_t>(i)]; }
    // The hot key's background follows the button's (both displays).
    void apply_dependencies();
    bool operator==(const Palette&) const = default;
};

Palette default_palette();

// The 30-byte record, byte by byte in the file's order.
std::array<uint8_t, kColourRecordSize> to_record(const Palette& p);
Palette from_record(const std::array<uint8_t, kColourRecordSize>& r);

// "/C:%d:%d:%d:%d:%d:%d:%d:%d": border, title, window, window object,
// button, hot key on the button background, selected window object, menu
// other items. Text display: the text attributes; graphics: bg*16+fg.
std::string colour_option(const Palette& p, bool graphics = false);

// BBCOLOR.DAT in the program directory. load_colours: a missing or short
// file leaves `p` unchanged and returns false. save_colours returns 0 or
// -30 (the file could not be opened or written).
bool load_colours(Palette& p);
int save_colours(const Palette& p);

// Stores a foreground/background pair as the colour questions do: the
// text attribute on the text display, the graphics pair on graphics.
void set_entry_colours(Palette& p, int entry, uint8_t fg, uint8_t bg, bool graphics);

// The sixteen colour names of the colour menu, with "~" hot keys, and the
// item after them.
std::string_view colour_item(int colour);  // 0..15
inline constexpr std::string_view kLeaveAsIs = " ~Leave as is ";

} // namespace fe
