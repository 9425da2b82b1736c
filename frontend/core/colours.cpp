/*
 * Keeps the ten-entry colour palette and converts it to and from the 30-byte BBCOLOR.DAT record
 * and the "/C:" option string. Each entry holds a graphics foreground/background pair and a text
 * attribute. default_palette, from_record and set_entry_colours each end with apply_dependencies,
 * so the hot key's background follows the button's. from_record masks colour numbers to 0-15
 * before that step, and load_colours replaces the palette only once a full record has been read.
 */
#include "frontend/core/colours.h"

#include "frontend/core/files.h"
#include "frontend/core/messages.h"

#include <array>
#include <cstdio>

namespace fe {
namespace {

// Low nibble is the foreground, high nibble the background: 0x1E gives fg 14, bg 1, attr 0x1E.
ColourEntry from_attr(uint8_t attr) {
    return ColourEntry{static_cast<uint8_t>(attr & 0x0F), static_cast<uint8_t>(attr >> 4), attr};
}

// Packs the graphics pair the way an attribute is packed: bg 1, fg 14 gives 30.
uint8_t gfx_value(const ColourEntry& e) { return static_cast<uint8_t>((e.gfx_bg & 0x0F) * 16 + (e.gfx_fg & 0x0F)); }

} // namespace

// Keeps the hot key's own foreground nibble: hot 0x14 with button 0x70 becomes 0x74.
void Palette::apply_dependencies() {
    ColourEntry& hot = (*this)[ce_hot_key];
    const ColourEntry& button = (*this)[ce_button];
    hot.gfx_bg = button.gfx_bg;
    hot.attr = static_cast<uint8_t>((button.attr & 0xF0) | (hot.attr & 0x0F));
}

Palette default_palette() {
    Palette p;
    p[ce_window_object] = from_attr(0x30);    // black on cyan
    p[ce_selected_object] = from_attr(0x2F);  // white on green
    p[ce_hot_key] = from_attr(0x74);          // red on the button's light gray
    p[ce_window] = from_attr(0x1F);           // white on blue
    p[ce_border] = from_attr(0x1B);           // light cyan on blue
    p[ce_title] = from_attr(0x1E);            // yellow on blue
    p[ce_button] = from_attr(0x70);           // black on light gray
    p[ce_menu_selected] = from_attr(0x2F);    // white on green
    p[ce_menu_other] = from_attr(0x1F);       // white on blue
    p[ce_prompt] = from_attr(0x1E);           // yellow on blue
    p.apply_dependencies();
    return p;
}

// Bytes 0-5 hold the two object entries as fg/bg pairs followed by their attributes; each later
// entry takes three bytes (fg, bg, attr) at 6 + 3 * (id - 2), so entry 9 fills bytes 27-29 and the
// record ends exactly at 30.
std::array<uint8_t, kColourRecordSize> to_record(const Palette& p) {
    std::array<uint8_t, kColourRecordSize> r{};
    r[0] = p[ce_window_object].gfx_fg;
    r[1] = p[ce_window_object].gfx_bg;
    r[2] = p[ce_selected_object].gfx_fg;
    r[3] = p[ce_selected_object].gfx_bg;
    r[4] = p[ce_window_object].attr;
    r[5] = p[ce_selected_object].attr;
    for (int id = ce_hot_key; id < kColourEntries; ++id) {
        std::size_t off = 6 + 3 * static_cast<std::size_t>(id - ce_hot_key);
        r[off] = p[id].gfx_fg;
        r[off + 1] = p[id].gfx_bg;
        r[off + 2] = p[id].attr;
    }
    return r;
}

Palette from_record(const std::array<uint8_t, kColourRecordSize>& r) {
    Palette p;
    p[ce_window_object] = ColourEntry{r[0], r[1], r[4]};
    p[ce_selected_object] = ColourEntry{r[2], r[3], r[5]};
    for (int id = ce_hot_key; id < kColourEntries; ++id) {
        std::size_t off = 6 + 3 * static_cast<std::size_t>(id - ce_hot_key);
        p[id] = ColourEntry{r[off], r[off + 1], r[off + 2]};
    }
    // A record from elsewhere may hold colour numbers above 15.
    for (auto& e : p.e) {
        e.gfx_fg &= 0x0F;
        e.gfx_bg &= 0x0F;
    }
    p.apply_dependencies();
    return p;
}

// With the default palette in text mode this yields "/C:27:30:31:48:112:116:47:31".
std::string colour_option(const Palette& p, bool graphics) {
    static constexpr std::array<int, 8> order{ce_border, ce_title,  ce_window,          ce_window_object,
                                              ce_button, ce_hot_key, ce_selected_object, ce_menu_other};
    std::string s = "/C";
    for (int id : order) {
        uint8_t v = graphics ? gfx_value(p[id]) : p[id].attr;
        // Text display only: the hot key's attribute is given the button's background nibble.
        if (!graphics && id == ce_hot_key)
            v = static_cast<uint8_t>((p[ce_button].attr & 0xF0) | (p[id].attr & 0x0F));
        s += ':';
        s += std::to_string(v);
    }
    return s;
}

bool load_colours(Palette& p) {
    std::string bytes;
    // A file shorter than the record is refused, leaving `p` untouched.
    if (read_binary_file(program_dir() + std::string(kColourFile), bytes, kColourRecordSize) != dos::ok ||
        bytes.size() < kColourRecordSize)
        return false;
    std::array<uint8_t, kColourRecordSize> r{};
    for (std::size_t i = 0; i < kColourRecordSize; ++i)
        r[i] = static_cast<uint8_t>(bytes[i]);
    p = from_record(r);
    return true;
}

int save_colours(const Palette& p) {
    auto r = to_record(p);
    std::string bytes(r.begin(), r.end());
    if (write_binary_file(program_dir() + std::string(kColourFile), bytes) != dos::ok)
        return msg_colour_file;
    return msg_ok;
}

void set_entry_colours(Palette& p, int entry, uint8_t fg, uint8_t bg, bool graphics) {
    // An out-of-range entry is ignored, and no dependency update is made.
    if (entry < 0 || entry >= kColourEntries)
        return;
    fg &= 0x0F;
    bg &= 0x0F;
    if (graphics) {
        p[entry].gfx_fg = fg;
        p[entry].gfx_bg = bg;
    } else {
        // fg 14 with bg 1 stores attribute 30; the graphics pair stays as it was.
        p[entry].attr = static_cast<uint8_t>(bg * 16 + fg);
    }
    p.apply_dependencies();
}

std::string_view colour_item(int colour) {
    static constexpr std::array<std::string_view, 16> items{
        " ~Black",        " B~lue",         " ~Green",       " ~Cyan",
        " ~Red",          " ~Magenta",      " Br~own",       " Light Gr~ay",
        " ~Dark Gray",    " Light Bl~ue",   " L~ight Green", " Li~ght Cyan",
        " Lig~ht Red",    " Ligh~t Magenta ", " ~Yellow",    " ~White"};
    // Numbers outside 0-15 give an empty view.
    if (colour < 0 || colour > 15)
        return {};
    return items[static_cast<std::size_t>(colour)];
}

} // namespace fe
