// Small widgets of the front end's screens: a vertical menu with hot keys
// and help contexts, the status windows and the include/exclude summary.
#pragma once

#include "frontend/core/list_editor.h"
#include "frontend/core/model.h"
#include "frontend/core/tree.h"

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

// A framed window of status lines. Selecting a line (Enter or Space on the
// focused line, a mouse click) calls on_step with its index; the owner steps
// the setting and sets the lines again.
class StatusBox final : public finalcut::FWidget {
public:
    explicit StatusBox(finalcut::FWidget* parent);
    void set_title(const std::string& t) { title_ = t; }
    void set_lines(std::vector<std::string> lines);
    const std::vector<std::string>& lines() const { return lines_; }
    std::size_t current() const { return current_; }
    std::function<void(std::size_t)> on_step;
    std::function<void()> on_escape;
protected:
    void draw() override;
    void onKeyPress(finalcut::FKeyEvent* ev) override;
    void onMouseDown(finalcut::FMouseEvent* ev) override;
    void onFocusIn(finalcut::FFocusEvent*) override { redraw(); }
    void onFocusOut(finalcut::FFocusEvent*) override { redraw(); }
private:
    std::string title_;
    std::vector<std::string> lines_;
    std::size_t current_ = 0;
};

// Rows of an include/exclude list (the list editor and the main-screen
// summary): kind button, 52-column text field, subdirectory button. The
// focus sits on one cell of the current row: Left/Right move between the
// cells (and the cursor within the text), Enter or Space on a button steps
// it, typing edits the text. A click on a button steps it.
class ListRows final : public finalcut::FWidget {
public:
    explicit ListRows(finalcut::FWidget* parent);
    // The list shown and edited, and the changed flag its edits set.
    void attach(fe::WorkingList* list, bool* changed);
    void reset_view();
    std::function<void()> on_escape;
protected:
    void draw() override;
    void onKeyPress(finalcut::FKeyEvent* ev) override;
    void onMouseDown(finalcut::FMouseEvent* ev) override;
    void onWheel(finalcut::FWheelEvent* ev) override;
    void onFocusIn(finalcut::FFocusEvent*) override { redraw(); }
    void onFocusOut(finalcut::FFocusEvent*) override { redraw(); }
private:
    void go_row(std::size_t row);
    void keep_visible();
    fe::WorkingList* list_ = nullptr;
    bool* changed_ = nullptr;
    bool dummy_changed_ = false;
    int first_ = 0;
    int cell_ = 1;            // 0 kind, 1 text, 2 subdirectories
    std::size_t cursor_ = 0;  // in the text
};

// The tree window: one check item per directory entry.
class TreeView final : public finalcut::FWidget {
public:
    explicit TreeView(finalcut::FWidget* parent);
    void attach(fe::Tree* tree);
    std::size_t current() const { return current_; }
    std::function<void(std::size_t)> on_focus_entry;  // the focus moved to an entry
    std::function<void()> on_escape;
protected:
    void draw() override;
    void onKeyPress(finalcut::FKeyEvent* ev) override;
    void onMouseDown(finalcut::FMouseEvent* ev) override;
    void onWheel(finalcut::FWheelEvent* ev) override;
    void onFocusIn(finalcut::FFocusEvent*) override { redraw(); }
    void onFocusOut(finalcut::FFocusEvent*) override { redraw(); }
private:
    void go(std::size_t i);
    void toggle();
    fe::Tree* tree_ = nullptr;
    std::vector<std::string> texts_;
    std::size_t current_ = 0;
    int first_ = 0;
};

// The files window of the tree screen: the files of the focused directory.
class FilesView final : public finalcut::FWidget {
public:
    explicit FilesView(finalcut::FWidget* parent);
    void show_entry(fe::Tree* tree, std::size_t entry);
    std::function<void()> on_escape;
protected:
    void draw() override;
    void onKeyPress(finalcut::FKeyEvent* ev) override;
    void onMouseDown(finalcut::FMouseEvent* ev) override;
    void onWheel(finalcut::FWheelEvent* ev) override;
    void onFocusIn(finalcut::FFocusEvent*) override { redraw(); }
    void onFocusOut(finalcut::FFocusEvent*) override { redraw(); }
private:
    void toggle();
    fe::Tree* tree_ = nullptr;
    std::size_t entry_ = 0;
    std::vector<fe::FileRow> rows_;
    std::size_t current_ = 0;
    int first_ = 0;
};

// Draws a single-line frame around a widget's area in its own colours.
void draw_frame(finalcut::FWidget* w, const std::string& title);

} // namespace ui
