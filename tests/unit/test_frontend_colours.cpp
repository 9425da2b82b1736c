// Colours: the 30-byte BBCOLOR.DAT record, the "/C:" option and the file.
#include "tests/unit/test_frontend_fixture.h"

#include "frontend/core/colours.h"

#include <numeric>

using namespace fe;
using fetest::FrontendMachine;
namespace fs = std::filesystem;

namespace {

TEST(FrontendColours, RecordLayoutIsByteExact) {
    std::array<uint8_t, kColourRecordSize> r{};
    std::iota(r.begin(), r.end(), uint8_t{0});
    // Make the hot key's dependent bytes agree with the button.
    Palette p = from_record(r);
    // graphics values are 4-bit colour numbers; masked on read
    EXPECT_EQ(p[ce_window_object], (ColourEntry{0, 1, 4}));
    EXPECT_EQ(p[ce_selected_object], (ColourEntry{2, 3, 5}));
    EXPECT_EQ(p[ce_window], (ColourEntry{9, 10, 11}));
    EXPECT_EQ(p[ce_border], (ColourEntry{12, 13, 14}));
    EXPECT_EQ(p[ce_title], (ColourEntry{15, 0, 17}));  // 16 masked to 0
    EXPECT_EQ(p[ce_button], (ColourEntry{18 & 15, 19 & 15, 20}));
    EXPECT_EQ(p[ce_menu_selected].attr, 23);
    EXPECT_EQ(p[ce_menu_other].attr, 26);
    EXPECT_EQ(p[ce_prompt], (ColourEntry{27 & 15, 28 & 15, 29}));
    // The hot key follows the button's background.
    EXPECT_EQ(p[ce_hot_key].gfx_bg, p[ce_button].gfx_bg);
    EXPECT_EQ(p[ce_hot_key].attr, (20 & 0xF0) | (8 & 0x0F));

    Palette d = default_palette();
    auto rec = to_record(d);
    EXPECT_EQ(from_record(rec), d);
    EXPECT_EQ(rec[12], d[ce_border].gfx_fg);
    EXPECT_EQ(rec[14], d[ce_border].attr);
    EXPECT_EQ(rec[4], d[ce_window_object].attr);
    EXPECT_EQ(rec[5], d[ce_selected_object].attr);
}

TEST(FrontendColours, YellowOnBlueBorderGives30First) {
    Palette p = default_palette();
    set_entry_colours(p, ce_border, 14, 1, false);
    EXPECT_EQ(p[ce_border].attr, 0x1E);
    std::string opt = colour_option(p);
    EXPECT_EQ(opt.substr(0, 6), "/C:30:");
}

TEST(FrontendColours, OptionOrderAndGraphicsValues) {
    Palette p;
    const uint8_t attrs[kColourEntries] = {0x11, 0x22, 0x03, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
    for (int i = 0; i < kColourEntries; ++i)
        p[i] = ColourEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(15 - i), attrs[i]};
    p.apply_dependencies();
    // border, title, window, object, button, hot key on button, selected, menu other
    EXPECT_EQ(colour_option(p), "/C:85:102:68:17:119:115:34:153");
    // graphics: bg*16+fg of each entry; the hot key's background is the button's
    EXPECT_EQ(colour_option(p, true), "/C:180:165:195:240:150:146:225:120");
}

TEST(FrontendColours, GraphicsButtonBackgroundCarriesTheHotKey) {
    Palette p = default_palette();
    set_entry_colours(p, ce_button, 0, 4, true);
    EXPECT_EQ(p[ce_hot_key].gfx_bg, 4);
    set_entry_colours(p, ce_button, 0, 2, false);
    EXPECT_EQ(p[ce_hot_key].attr >> 4, 2);
}

TEST(FrontendColours, DefaultsAreReadableAndDistinct) {
    Palette d = default_palette();
    for (int i = 0; i < kColourEntries; ++i)
        EXPECT_NE(d[i].attr >> 4, d[i].attr & 15) << i;  // never the same colour on itself
    EXPECT_EQ(colour_item(14), " ~Yellow");
    EXPECT_EQ(colour_item(13), " Ligh~t Magenta ");
    EXPECT_TRUE(colour_item(16).empty());
}

class FrontendColourFile : public FrontendMachine {};

TEST_F(FrontendColourFile, SaveLoadAndMissingFile) {
    Palette p = default_palette();
    Palette untouched = p;
    EXPECT_FALSE(load_colours(p));  // no file: defaults stay
    EXPECT_EQ(p, untouched);

    set_entry_colours(p, ce_border, 14, 1, false);
    EXPECT_EQ(save_colours(p), 0);
    std::string bytes = read(prog() / "BBCOLOR.DAT");
    ASSERT_EQ(bytes.size(), 30u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[14]), 0x1E);

    Palette q = default_palette();
    EXPECT_TRUE(load_colours(q));
    EXPECT_EQ(q, p);
    EXPECT_EQ(colour_option(q).substr(0, 6), "/C:30:");

    // A short file is not a colour record.
    write(prog() / "BBCOLOR.DAT", "short");
    Palette r2 = default_palette();
    EXPECT_FALSE(load_colours(r2));
    EXPECT_EQ(r2, default_palette());
}

TEST_F(FrontendColourFile, UnwritableFileGivesMinus30) {
    fs::create_directories(prog() / "BBCOLOR.DAT");  // a directory where the file belongs
    EXPECT_EQ(save_colours(default_palette()), -30);
}

} // namespace
