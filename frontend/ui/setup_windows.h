// The windows of the setup menus and the include/exclude editor: a choice
// dialog, the drive and path entry, the parent-directory dialog, the list
// editor, the tree editor and the Kestrix Waiting window.
#pragma once

#include "frontend/core/list_editor.h"
#include "frontend/core/setup.h"
#include "frontend/core/tree.h"
#include "frontend/ui/widgets.h"
#include "frontend/ui/windows.h"

#include <final/final.h>

#include <memory>
#include <optional>
#include <string>

namespace ui {

// A choice dialog: the help-key hint, the explanation and the choices.
// Answers the chosen index; Esc answers the Leave item's index.
class ChoiceWindow final : public ModalDialog {
public:
    explicit ChoiceWindow(finalcut::FWidget* parent);
    std::size_t ask(const fe::ChoiceDialogData& d);
private:
    finalcut::FLabel hint_{this};
    finalcut::FTextView text_{this};
    MenuColumn menu_{this};
};

// A text field under an explanation; Enter is OK, Esc is Cancel.
class EntryWindow final : public ModalDialog {
public:
    explicit EntryWindow(finalcut::FWidget* parent);
    std::optional<std::string> ask(const std::string& title, const std::string& explanation, const std::string& prompt,
                                   std::size_t columns, std::size_t max_length, const std::string& preset);
private:
    finalcut::FTextView text_{this};
    finalcut::FLabel prompt_{this};
    finalcut::FLineEdit field_{this};
    finalcut::FButton ok_{this};
    finalcut::FButton cancel_{this};
};

// The list editor (list mode): answers true for Setup Ok, false for Cancel.
// The rows edit `list` directly; `changed` is the model's changed flag.
class ListEditorWindow final : public ModalDialog {
public:
    explicit ListEditorWindow(finalcut::FWidget* parent);
    bool run(fe::WorkingList& list, bool& changed);
private:
    finalcut::FLabel title_{this};
    finalcut::FLabel head1_{this};
    finalcut::FLabel head2_{this};
    finalcut::FLabel head3_{this};
    finalcut::FLabel head4_{this};
    ListRows rows_{this};
    finalcut::FButton insert_{this};
    finalcut::FButton cancel_{this};
    finalcut::FButton ok_{this};
    finalcut::FButton delete_{this};
    fe::WorkingList* list_ = nullptr;
    bool* changed_ = nullptr;
};

// The tree editor (tree mode): answers true for Setup Ok, false for Cancel.
class TreeEditorWindow final : public ModalDialog {
public:
    explicit TreeEditorWindow(finalcut::FWidget* parent);
    bool run(fe::Tree& tree);
private:
    finalcut::FLabel heading1_{this};
    finalcut::FLabel heading2_{this};
    TreeView tree_view_{this};
    FilesView files_{this};
    finalcut::FLabel note_{this};
    finalcut::FButton ok_{this};
    finalcut::FButton cancel_{this};
};

// The Kestrix Waiting window, shown while a walk runs (no loop of its own).
class WaitingBox {
public:
    explicit WaitingBox(finalcut::FWidget* parent) : parent_{parent} {}
    void set(bool shown, std::string_view text);
private:
    finalcut::FWidget* parent_;
    std::unique_ptr<finalcut::FDialog> window_;
    std::unique_ptr<finalcut::FLabel> label_;
};

} // namespace ui
