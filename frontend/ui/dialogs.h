// Screens that ask for something: the file dialogs (explanation, the
// "Enter the File " field and a pick list), a colour question and the help
// window.
#pragma once

#include "frontend/ui/widgets.h"
#include "frontend/ui/windows.h"

#include <final/final.h>

#include <optional>
#include <string>
#include <vector>

namespace ui {

// Load, Save and Existing Backup Sets. Enter in the field is OK; Esc is
// Cancel. Choosing a pick-list entry copies it into the field.
class FileDialog final : public ModalDialog {
public:
    explicit FileDialog(finalcut::FWidget* parent);
    void setup(const std::string& explanation, const std::string& list_title, const std::vector<std::string>& picks,
               const std::string& preset);
    // The field's text on OK, nothing on Cancel.
    std::optional<std::string> run();
    std::function<std::string(const std::string&)> pick_to_field;  // entry -> field text
private:
    finalcut::FTextView explanation_{this};
    finalcut::FLabel prompt_{this};
    finalcut::FLineEdit field_{this};
    finalcut::FLabel list_title_{this};
    finalcut::FListBox list_{this};
    finalcut::FButton ok_{this};
    finalcut::FButton cancel_{this};
};

// A colour question: the text and the sixteen colours. -1 for Esc or
// " ~Leave as is ".
class ColourQuestion final : public ModalDialog {
public:
    explicit ColourQuestion(finalcut::FWidget* parent);
    int ask(const std::string& question);
private:
    finalcut::FLabel line1_{this};
    finalcut::FLabel line2_{this};
    MenuColumn menu_{this};
};

// A read-only text that scrolls with the keys and lets Esc close its window.
class ScrollText final : public finalcut::FTextView {
public:
    using finalcut::FTextView::FTextView;
    std::function<void()> on_escape;
protected:
    void onKeyPress(finalcut::FKeyEvent* ev) override;
};

// The help window: title, scrolling text.
class HelpWindow final : public ModalDialog {
public:
    explicit HelpWindow(finalcut::FWidget* parent);
    void show_topic(const std::string& title, const std::string& text);
private:
    ScrollText text_{this};
};

} // namespace ui
