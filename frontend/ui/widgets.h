// Small widgets of the front end's screens: a vertical menu with hot keys
// and help contexts, the status windows and the include/exclude summary.
#pragma once

#include "frontend/core/model.h"

#include <final/final.h>

#include <functional>
#include <string>
#include <vector>

namespace ui {

// A framed vertical menu. Choosing an item (Enter, its hot key, a click)
// calls on_choose with the item's index; the menu itself does nothing else.
class MenuColumn final : public finalcut::FWidget {
public:
    struct Item {
        std::string text;   // CP437, "~" before the hot key
        int help_context = 0;
    };
    explicit MenuColumn(finalcut::FWidget* parent);
    void set_items(std::vector<Item> items);
    void set_title(const std::string& title) { title_ = title; }
    std::size_t current() const { return current_; }
    void set_current(std::size_t i);
    int current_help() const;
    std::function<void(std::size_t)> on_choose;
    std::function<void(int)> on_help_change;  // help context of the current item
    std::function<void()> on_escape;          // Esc leaves the menu's level
    // Rows the menu needs (items and frame).
    std::size_t rows() const { return items_.size() + 2; }
protected:
    void draw() override;
    void onKeyPress(finalcut::FKeyEvent* ev) override;
    void onMouseDown(finalcut::FMouseEvent* ev) override;
    void onFocusIn(finalcut::FFocusEvent* ev) override;
    void onFocusOut(finalcut::FFocusEvent* ev) override;
private:
    void choose(std::size_t i);
    std::vector<Item> items_;
    std::string title_;
    std::size_t current_ = 0;
};

// A framed window of status lines (drawn; stepping comes with the setup menus).
class StatusBox final : public finalcut::FWidget {
public:
    explicit StatusBox(finalcut::FWidget* parent);
    void set_title(const std::string& t) { title_ = t; }
    void set_lines(std::vector<std::string> lines);
    const std::vector<std::string>& lines() const { return lines_; }
protected:
    void draw() override;
private:
    std::string title_;
    std::vector<std::string> lines_;
};

// The include/exclude rows: kind, text and subdirectory columns.
class SummaryView final : public finalcut::FWidget {
public:
    explicit SummaryView(finalcut::FWidget* parent);
    void set_list(const std::vector<fe::SpecLine>& list);
protected:
    void draw() override;
    void onKeyPress(finalcut::FKeyEvent* ev) override;
    void onWheel(finalcut::FWheelEvent* ev) override;
private:
    void scroll_to(int first);
    std::vector<fe::SpecLine> list_;
    int first_ = 0;
};

// Draws a single-line frame around a widget's area in its own colours.
void draw_frame(finalcut::FWidget* w, const std::string& title);

} // namespace ui
