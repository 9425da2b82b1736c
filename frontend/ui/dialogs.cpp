/*
 * Builds the modal dialogs on the kit's widgets. FileDialog lays out its explanation, pick list,
 * entry field and buttons from the desktop height and answers 1 for OK or 0 for Cancel;
 * ColourQuestion offers sixteen colours plus a leave item; HelpWindow fills a ScrollText whose Esc
 * hook answers the window. Each is filled first (setup, ask, show_topic), then run modally with
 * exec_modal.
 */
#include "frontend/ui/dialogs.h"

#include "frontend/core/colours.h"
#include "frontend/ui/text.h"

namespace ui {

using finalcut::FPoint;
using finalcut::FSize;

namespace {

// Falls back to 25 rows when no application object exists.
int desktop_rows() {
    auto* app = finalcut::FApplication::getApplicationObject();
    return app ? static_cast<int>(app->getDesktopHeight()) : 25;
}

} // namespace

FileDialog::FileDialog(finalcut::FWidget* parent) : ModalDialog{parent} {
    int rows = desktop_rows();
    setGeometry(FPoint{1, 1}, FSize{80, static_cast<std::size_t>(rows)}, false);
    unsetShadow();
    // With 25 rows the explanation gets 16 lines and the list 15.
    explanation_.setGeometry(FPoint{2, 2}, FSize{42, static_cast<std::size_t>(rows - 9)}, false);
    list_title_.setGeometry(FPoint{47, 2}, FSize{30, 1}, false);
    list_.setGeometry(FPoint{47, 3}, FSize{30, static_cast<std::size_t>(rows - 10)}, false);
    prompt_.setText("Enter the File ");
    prompt_.setGeometry(FPoint{1, rows - 5}, FSize{15, 1}, false);
    field_.setGeometry(FPoint{16, rows - 5}, FSize{61, 1}, false);
    field_.setMaxLength(80);
    field_.unsetShadow();
    ok_.setText("&OK");
    cancel_.setText("Ca&ncel");
    ok_.setGeometry(FPoint{20, rows - 3}, FSize{10, 1}, false);
    cancel_.setGeometry(FPoint{40, rows - 3}, FSize{10, 1}, false);
    ok_.unsetShadow();
    cancel_.unsetShadow();
    field_.addCallback("activate", [this] { answer(1); });
    ok_.addCallback("clicked", [this] { answer(1); });
    cancel_.addCallback("clicked", [this] { answer(0); });
    // Copies the list's current entry into the field, converted by pick_to_field when set; an
    // empty list leaves the field alone.
    auto copy = [this] {
        if (list_.getCount() == 0)
            return;
        std::string entry = to_dos(list_.getItem(list_.currentItem()).getText());
        field_.setText(dos_text(pick_to_field ? pick_to_field(entry) : entry));
        field_.redraw();
    };
    list_.addCallback("row-changed", copy);
    list_.addCallback("clicked", copy);
    // Choosing an entry also moves the focus to the field so Enter confirms it.
    list_.addCallback("row-selected", [this, copy] {
        copy();
        field_.setFocus();
        redraw();
    });
}

void FileDialog::setup(const std::string& explanation, const std::string& list_title,
                       const std::vector<std::string>& picks, const std::string& preset) {
    explanation_.clear();
    // Wrapped to 40 columns inside the 42-column view.
    for (const auto& line : wrap(explanation, 40))
        explanation_.append(dos_text(line));
    list_title_.setText(dos_text(list_title));
    list_.clear();
    for (const auto& p : picks)
        list_.insert(dos_text(p));
    // The Save dialog has no pick list.
    if (list_title.empty()) {
        list_.hide();
        list_title_.hide();
    }
    field_.setText(dos_text(preset));
}

std::optional<std::string> FileDialog::run() {
    // Only answer 1 yields the field's text; any other answer yields nothing.
    if (exec_modal(&field_, 0) != 1)
        return std::nullopt;
    return to_dos(field_.getText());
}

// ---------------------------------------------------------------------------

ColourQuestion::ColourQuestion(finalcut::FWidget* parent) : ModalDialog{parent} {
    setGeometry(FPoint{18, 1}, FSize{46, 24}, false);
    line1_.setGeometry(FPoint{1, 1}, FSize{44, 1}, false);
    line2_.setGeometry(FPoint{1, 2}, FSize{44, 1}, false);
    std::vector<MenuColumn::Item> items;
    // Menu indexes 0 to 15 are the colours; the extra item at 16 answers -1.
    for (int c = 0; c < 16; ++c)
        items.push_back({std::string{fe::colour_item(c)}, 0});
    items.push_back({std::string{fe::kLeaveAsIs}, 0});
    menu_.set_items(items);
    menu_.setGeometry(FPoint{13, 3}, FSize{20, items.size() + 2}, false);
    menu_.on_choose = [this](std::size_t i) { answer(i < 16 ? static_cast<int>(i) : -1); };
}

int ColourQuestion::ask(const std::string& question) {
    auto lines = wrap(question, 44);
    // Only the first two wrapped lines are shown; any further ones are dropped.
    line1_.setText(dos_text(lines.empty() ? std::string{} : lines[0]));
    line2_.setText(dos_text(lines.size() > 1 ? lines[1] : std::string{}));
    menu_.set_current(0);
    return exec_modal(&menu_, -1);
}

// ---------------------------------------------------------------------------

void ScrollText::onKeyPress(finalcut::FKeyEvent* ev) {
    // Both Escape key codes call on_escape when it is set; other keys, and Esc without a hook, go
    // to the text view's own handling.
    if ((ev->key() == finalcut::FKey::Escape || ev->key() == finalcut::FKey::Escape_mintty) && on_escape) {
        on_escape();
        ev->accept();
        return;
    }
    finalcut::FTextView::onKeyPress(ev);
}

HelpWindow::HelpWindow(finalcut::FWidget* parent) : ModalDialog{parent} {
    int rows = desktop_rows();
    // At least 10 rows, with at least 6 for the text, on a small desktop.
    setGeometry(FPoint{2, 3}, FSize{78, static_cast<std::size_t>(std::max(10, rows - 5))}, false);
    setResizeable();
    setMinimizable();
    text_.setGeometry(FPoint{1, 1}, FSize{76, static_cast<std::size_t>(std::max(6, rows - 8))}, false);
    text_.on_escape = [this] { answer(0); };
}

void HelpWindow::show_topic(const std::string& title, const std::string& text) {
    setText(dos_text(title));
    text_.clear();
    for (const auto& line : wrap(text, 74))
        text_.append(dos_text(line));
    exec_modal(&text_, 0);
}

} // namespace ui
