/*
 * Maps the front end's palette entries onto the kit's widget colour slots. entry_colours turns one
 * entry's text attribute into a foreground and a background, or, in mono mode, into light-on-black
 * or black-on-grey pairs. KestrixColors fills its slots from nine of those entries, reading the
 * shared palette() and mono() settings. apply_theme installs a fresh theme object and makes every
 * existing widget under the root reset its colours and redraw.
 */
#include "frontend/ui/theme.h"

namespace ui {

using finalcut::FColor;

namespace {

// Keeps only the low four bits, so the result is always one of the 16 colour indexes 0 to 15.
FColor pc(int n) { return static_cast<FColor>(n & 15); }

// Resets the colours of w and every descendant widget, so that widgets built under an earlier
// theme pick up the new one.
void reset_all(finalcut::FWidget* w) {
    if (!w)
        return;
    w->resetColors();
    for (auto* child : w->getChildren())
        if (child && child->isWidget())
            reset_all(static_cast<finalcut::FWidget*>(child));
}

} // namespace

Pair entry_colours(const fe::Palette& p, int entry, bool mono) {
    int attr = p[entry].attr;
    // The low nibble of the attribute is the foreground and the next nibble is the background:
    // attr 0x1E gives fg 14 and bg 1.
    int fg = attr & 15, bg = (attr >> 4) & 15;
    if (mono) {
        // A dark background stays black with light text; a light one becomes
        // the grey bar with black text, as on a monochrome adapter.
        bool light_bg = bg == 7 || bg >= 9;
        // The selected object and the selected menu item always show black on grey in mono,
        // whatever their background.
        if (light_bg || entry == fe::ce_selected_object || entry == fe::ce_menu_selected)
            return {pc(0), pc(7)};
        // Bright foregrounds (8 and up) and the hot-key entry get colour 15, all others colour 7,
        // both on black.
        return {pc(fg >= 8 || entry == fe::ce_hot_key ? 15 : 7), pc(0)};
    }
    return {pc(fg), pc(bg)};
}

// The palette is a function-local static shared by every theme object. It starts as
// default_palette on first use and keeps any change made through this reference.
fe::Palette& KestrixColors::palette() {
    static fe::Palette p = fe::default_palette();
    return p;
}

bool& KestrixColors::mono() {
    static bool m = false;
    return m;
}

// The constructor calls this, so each new KestrixColors reads the palette and the mono flag as
// they stand at that moment. Changing them later only affects themes installed afterwards.
void KestrixColors::setColorTheme() {
    const auto& p = palette();
    bool m = mono();
    auto e = [&](int id) { return entry_colours(p, id, m); };
    Pair window = e(fe::ce_window), object = e(fe::ce_window_object), sel = e(fe::ce_selected_object),
         hot = e(fe::ce_hot_key), title = e(fe::ce_title), button = e(fe::ce_button),
         menu_sel = e(fe::ce_menu_selected), menu = e(fe::ce_menu_other), prompt = e(fe::ce_prompt);

    term_fg = window.fg;
    term_bg = window.bg;
    dialog_fg = window.fg;
    dialog_bg = window.bg;
    dialog_resize_fg = window.fg;
    dialog_emphasis_fg = window.fg;
    error_box_fg = window.fg;
    error_box_bg = window.bg;
    error_box_emphasis_fg = window.fg;
    tooltip_fg = window.fg;
    tooltip_bg = window.bg;
    // Shadows are black whatever the palette says.
    shadow_fg = FColor::Black;
    shadow_bg = FColor::Black;

    label_fg = prompt.fg;
    label_bg = prompt.bg;
    label_inactive_fg = prompt.fg;
    label_inactive_bg = prompt.bg;
    label_hotkey_fg = hot.fg;
    label_hotkey_bg = prompt.bg;
    label_emphasis_fg = prompt.fg;
    label_ellipsis_fg = prompt.fg;

    list_fg = object.fg;
    list_bg = object.bg;
    selected_list_fg = sel.fg;
    // Selected list items that are not current keep the object background.
    selected_list_bg = object.bg;
    current_element_focus_fg = sel.fg;
    current_element_focus_bg = sel.bg;
    current_element_fg = sel.fg;
    current_element_bg = sel.bg;
    current_inc_search_element_fg = hot.fg;
    selected_current_element_focus_fg = sel.fg;
    selected_current_element_focus_bg = sel.bg;
    selected_current_element_fg = sel.fg;
    selected_current_element_bg = sel.bg;

    inputfield_active_focus_fg = sel.fg;
    inputfield_active_focus_bg = sel.bg;
    inputfield_active_fg = object.fg;
    inputfield_active_bg = object.bg;
    inputfield_inactive_fg = object.fg;
    inputfield_inactive_bg = object.bg;

    toggle_button_active_focus_fg = sel.fg;
    toggle_button_active_focus_bg = sel.bg;
    toggle_button_active_fg = object.fg;
    toggle_button_active_bg = object.bg;
    toggle_button_inactive_fg = object.fg;
    toggle_button_inactive_bg = object.bg;

    button_active_fg = button.fg;
    button_active_bg = button.bg;
    button_active_focus_fg = sel.fg;
    button_active_focus_bg = sel.bg;
    // Inactive buttons, menu items and scroll-bar buttons always draw DarkGray text.
    button_inactive_fg = FColor::DarkGray;
    button_inactive_bg = button.bg;
    button_hotkey_fg = hot.fg;

    titlebar_active_fg = title.fg;
    titlebar_active_bg = title.bg;
    titlebar_inactive_fg = title.fg;
    titlebar_inactive_bg = title.bg;
    titlebar_button_fg = title.fg;
    titlebar_button_bg = title.bg;
    // The focused title-bar button swaps the title colours.
    titlebar_button_focus_fg = title.bg;
    titlebar_button_focus_bg = title.fg;

    menu_active_focus_fg = menu_sel.fg;
    menu_active_focus_bg = menu_sel.bg;
    menu_active_fg = menu.fg;
    menu_active_bg = menu.bg;
    menu_inactive_fg = FColor::DarkGray;
    menu_inactive_bg = menu.bg;
    menu_hotkey_fg = hot.fg;
    menu_hotkey_bg = menu.bg;

    statusbar_fg = menu.fg;
    statusbar_bg = menu.bg;
    statusbar_hotkey_fg = hot.fg;
    statusbar_hotkey_bg = menu.bg;
    statusbar_separator_fg = menu.fg;
    statusbar_active_fg = menu_sel.fg;
    statusbar_active_bg = menu_sel.bg;
    statusbar_active_hotkey_fg = hot.fg;
    statusbar_active_hotkey_bg = menu_sel.bg;

    scrollbar_fg = object.fg;
    scrollbar_bg = object.bg;
    scrollbar_button_fg = object.fg;
    scrollbar_button_bg = object.bg;
    scrollbar_button_inactive_fg = FColor::DarkGray;
    scrollbar_button_inactive_bg = object.bg;
    progressbar_fg = object.fg;
    progressbar_bg = object.bg;
}

// Installs a new KestrixColors built from the current palette, then resets and redraws root's
// widget tree. A null root only installs the theme.
void apply_theme(finalcut::FWidget* root) {
    finalcut::FWidget::setColorTheme<KestrixColors>();
    reset_all(root);
    if (root)
        root->redraw();
}

} // namespace ui
