// The kit's widget colours from the front end's ten palette entries.
#pragma once

#include "frontend/core/colours.h"

#include <final/final.h>

namespace ui {

struct Pair {
    finalcut::FColor fg;
    finalcut::FColor bg;
};

// Colours of one palette entry on the text display (monochrome screens
// show light on black or black on light grey).
Pair entry_colours(const fe::Palette& p, int entry, bool mono);

class KestrixColors final : public finalcut::FWidgetColors {
public:
    KestrixColors() { setColorTheme(); }
    void setColorTheme() override;
    // The palette every new theme object is made from; set before
    // installing a theme.
    static fe::Palette& palette();
    static bool& mono();
};

// Installs the theme from palette() and recolours every widget.
void apply_theme(finalcut::FWidget* root);

} // namespace ui
