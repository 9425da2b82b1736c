/*
 * Builds and runs the modal windows of the setup menus and the include/exclude editors on top of
 * ModalDialog. Each window lays out its widgets from the desktop size and the core's layout
 * constants. It wires buttons and key handlers to answer(), then calls exec_modal with the widget
 * that gets the focus first and turns the result into its own answer type. ChoiceWindow and
 * EntryWindow are laid out again on every ask, while the list and tree editors fix their layout in
 * the constructor and only attach a model in run. The editors' widgets change the caller's model
 * directly, and WaitingBox builds or drops its dialog and pushes it to the screen at once.
 */
#include "frontend/ui/setup_windows.h"

#include "frontend/ui/text.h"

#include <algorithm>

namespace ui {

using finalcut::FPoint;
using finalcut::FSize;

namespace {

// The desktop size, never below 80 x 25, and exactly 80 x 25 when no application object exists
// yet, so every layout computed from it fits the minimum screen.
FSize desktop() {
    auto* app = finalcut::FApplication::getApplicationObject();
    int rows = app ? std::max<int>(25, static_cast<int>(app->getDesktopHeight())) : 25;
    int cols = app ? std::max<int>(80, static_cast<int>(app->getDesktopWidth())) : 80;
    return FSize{static_cast<std::size_t>(cols), static_cast<std::size_t>(rows)};
}

// Buttons in these windows are drawn without the kit's drop shadow.
void flat(finalcut::FButton& b) { b.unsetShadow(); }

} // namespace

// ---------------------------------------------------------------------------

ChoiceWindow::ChoiceWindow(finalcut::FWidget* parent) : ModalDialog{parent} {
    hint_.setText(dos_text(fe::kHelpKeyHint));
    hint_.setGeometry(FPoint{2, 1}, FSize{20, 1}, false);
}

// Lays the window out for one question and runs it. The height is 2 + explanation rows + 2 + one
// row per choice + 2 + 2, capped at the screen height: for example, 5 explanation lines and 3
// choices give 2+5+2+3+2+2 = 16 rows, and the window is centred horizontally on the top row.
std::size_t ChoiceWindow::ask(const fe::ChoiceDialogData& d) {
    auto lines = wrap(d.explanation, fe::kExplanationColumns);
    std::size_t widest = 0;
    std::vector<MenuColumn::Item> items;
    for (auto c : d.choices) {
        items.push_back({std::string{c}, d.help_context});
        widest = std::max(widest, c.size());
    }
    // Explanations longer than 12 wrapped lines get only 12 visible rows, although all of the
    // lines are appended to the text view.
    std::size_t text_rows = std::min<std::size_t>(lines.size(), 12);
    std::size_t width = fe::kExplanationColumns + 6;
    std::size_t height = 2 + text_rows + 2 + items.size() + 2 + 2;
    FSize screen = desktop();
    height = std::min(height, screen.getHeight());
    // (screen width − width) / 2 + 1 centres the window in 1-based columns: a 66-column window on
    // an 80-column screen starts at column 8.
    setGeometry(FPoint{static_cast<int>((screen.getWidth() - width) / 2) + 1, 1}, FSize{width, height}, false);
    text_.setGeometry(FPoint{1, 2}, FSize{width - 2, text_rows + 2}, false);
    text_.setFocusable(false);
    for (const auto& l : lines)
        text_.append(dos_text(l));
    menu_.set_items(items);
    // Choosing an item by Enter, hot key or click answers with its index, which ask returns.
    menu_.on_choose = [this](std::size_t i) { answer(static_cast<int>(i)); };
    // The menu column is the widest choice plus 2 columns for its frame, centred in the window
    // just below the explanation.
    std::size_t mw = widest + 2;
    menu_.setGeometry(FPoint{static_cast<int>((width - mw) / 2), static_cast<int>(text_rows) + 4},
                      FSize{mw, menu_.rows()}, false);
    menu_.set_current(0);
    // The last choice is the Leave item, and its index is what Esc answers.
    int leave = static_cast<int>(items.size()) - 1;
    return static_cast<std::size_t>(exec_modal(&menu_, leave));
}

// ---------------------------------------------------------------------------

EntryWindow::EntryWindow(finalcut::FWidget* parent) : ModalDialog{parent} {
    ok_.setText("&OK");
    cancel_.setText("Ca&ncel");
    flat(ok_);
    flat(cancel_);
    field_.unsetShadow();
    // Enter in the field and the OK button both answer 1, and Cancel answers 0. ask treats any
    // answer other than 1 as a cancel.
    field_.addCallback("activate", [this] { answer(1); });
    ok_.addCallback("clicked", [this] { answer(1); });
    cancel_.addCallback("clicked", [this] { answer(0); });
}

// Lays the window out again for each question and returns the field's text converted back to
// CP437. It returns nullopt when the dialog ends with any answer other than 1, including the
// default 0 given to exec_modal.
std::optional<std::string> EntryWindow::ask(const std::string& title, const std::string& explanation,
                                            const std::string& prompt, std::size_t columns, std::size_t max_length,
                                            const std::string& preset) {
    setText(dos_text(title));
    // A short field (the drive entry) leaves the status windows at the right
    // in view.
    std::size_t width = columns <= fe::kDriveFieldColumns ? 44 : 64;
    // Explanation lines are wrapped six columns narrower than the window: 38 columns in the narrow
    // window, 58 in the wide one.
    auto lines = wrap(explanation, width - 6);
    std::size_t text_rows = lines.size() + 2;
    // The height is the text rows (wrapped lines plus 2) plus 7: for example, 3 wrapped lines give
    // 5 + 7 = 12 rows.
    setGeometry(FPoint{width == 44 ? 3 : 8, 4}, FSize{width, text_rows + 7}, false);
    text_.setGeometry(FPoint{1, 1}, FSize{width - 2, text_rows}, false);
    text_.setFocusable(false);
    // ask can run more than once on the same window. Without this clear, the previous explanation
    // would stay above the new one.
    text_.clear();
    for (const auto& l : lines)
        text_.append(dos_text(l));
    int y = static_cast<int>(text_rows) + 2;
    prompt_.setText(dos_text(prompt));
    // The prompt's byte count is its width: the prompt covers columns 2 to pw + 1, and the field
    // starts at pw + 3, one blank column after it.
    std::size_t pw = prompt.size();
    prompt_.setGeometry(FPoint{2, y}, FSize{std::max<std::size_t>(pw, 1), 1}, false);
    // The field is narrowed to the space left beside the prompt: a 64-column window with a
    // 10-character prompt allows at most 50 columns. max_length, not this width, limits how much
    // can be typed.
    columns = std::min(columns, width - 4 - pw);
    field_.setGeometry(FPoint{static_cast<int>(pw) + 3, y}, FSize{columns, 1}, false);
    field_.setMaxLength(max_length);
    field_.setText(dos_text(preset));
    ok_.setGeometry(FPoint{14, y + 2}, FSize{10, 1}, false);
    cancel_.setGeometry(FPoint{34, y + 2}, FSize{10, 1}, false);
    if (exec_modal(&field_, 0) != 1)
        return std::nullopt;
    return to_dos(field_.getText());
}

// ---------------------------------------------------------------------------

ListEditorWindow::ListEditorWindow(finalcut::FWidget* parent) : ModalDialog{parent} {
    // The editor fills the whole desktop without a shadow. The row area's height comes from
    // list_rows_height for this screen height and is at least 1.
    FSize screen = desktop();
    int rows = static_cast<int>(screen.getHeight()), cols = static_cast<int>(screen.getWidth());
    setGeometry(FPoint{1, 1}, screen, false);
    unsetShadow();
    setText(dos_text(fe::kListEditorTitle));
    head1_.setText("Include/");
    head2_.setText("Exclude");
    head3_.setText("With");
    head4_.setText("Subdirs");
    head1_.setGeometry(FPoint{2, 2}, FSize{8, 1}, false);
    head2_.setGeometry(FPoint{2, 3}, FSize{8, 1}, false);
    head3_.setGeometry(FPoint{fe::kSubdirColumn + 3, 2}, FSize{7, 1}, false);
    head4_.setGeometry(FPoint{fe::kSubdirColumn + 3, 3}, FSize{7, 1}, false);
    // title_ stays hidden; the dialog's own title bar carries the editor title.
    title_.hide();
    rows_.setGeometry(FPoint{2, fe::kListRowsTop},
                      FSize{static_cast<std::size_t>(fe::kListRowsWidth + 3),
                            static_cast<std::size_t>(std::max(1, fe::list_rows_height(rows)))},
                      false);
    // The four buttons share the row from editor_button_row and take slots 1 to 4 of
    // editor_button_column in the order Insert, Cancel, Setup Ok, Delete.
    finalcut::FButton* buttons[] = {&insert_, &cancel_, &ok_, &delete_};
    std::string_view texts[] = {fe::kEditorInsert, fe::kEditorCancel, fe::kEditorSetupOk, fe::kEditorDelete};
    for (int k = 0; k < 4; ++k) {
        buttons[k]->setText(hot_text(texts[k]));
        flat(*buttons[k]);
        buttons[k]->setGeometry(FPoint{fe::editor_button_column(cols, k + 1), fe::editor_button_row(rows)},
                                FSize{fe::kEditorButtonWidth, 1}, false);
    }
    // Insert and Delete act on the model through list_, which only run sets, so a click before run
    // does nothing. Focus goes back to the rows so that editing continues there, and the whole
    // window is redrawn.
    insert_.addCallback("clicked", [this] {
        if (list_ && list_->insert_line(*changed_))
            rows_.redraw();
        rows_.setFocus();
        redraw();
    });
    delete_.addCallback("clicked", [this] {
        if (list_ && list_->delete_line(*changed_))
            rows_.redraw();
        rows_.setFocus();
        redraw();
    });
    ok_.addCallback("clicked", [this] { answer(1); });
    cancel_.addCallback("clicked", [this] { answer(0); });
    // Esc in the rows cancels, the same as the Cancel button.
    rows_.on_escape = [this] { answer(0); };
}

// Points the buttons and the rows at the caller's list and flag, which must stay valid while the
// window runs. Edits land in list at once, so a false answer does not undo them. The focus starts
// in the rows.
bool ListEditorWindow::run(fe::WorkingList& list, bool& changed) {
    list_ = &list;
    changed_ = &changed;
    rows_.attach(&list, &changed);
    return exec_modal(&rows_, 0) == 1;
}

// ---------------------------------------------------------------------------

TreeEditorWindow::TreeEditorWindow(finalcut::FWidget* parent) : ModalDialog{parent} {
    // Uses the same full-screen layout as the list editor. The tree is at the left and the files
    // window at files_window_column, both of one height (at least 4), with the note row just below
    // them and OK and Cancel in button slots 2 and 3.
    FSize screen = desktop();
    int rows = static_cast<int>(screen.getHeight()), cols = static_cast<int>(screen.getWidth());
    setGeometry(FPoint{1, 1}, screen, false);
    unsetShadow();
    setText(dos_text(fe::kListEditorTitle));
    int height = std::max(4, fe::tree_window_height(rows));
    tree_view_.setGeometry(FPoint{1, fe::kTreeTop}, FSize{fe::kTreeWindowWidth, static_cast<std::size_t>(height)}, false);
    int fx = fe::files_window_column(cols);
    heading1_.setText(dos_text(fe::kFilesHeading1));
    heading2_.setText(dos_text(fe::kFilesHeading2));
    heading1_.setGeometry(FPoint{fx + 2, 1}, FSize{17, 1}, false);
    heading2_.setGeometry(FPoint{fx + 2, 2}, FSize{17, 1}, false);
    files_.setGeometry(FPoint{fx, fe::kTreeTop}, FSize{fe::kFilesWindowWidth, static_cast<std::size_t>(height)}, false);
    note_.setText(dos_text(fe::tree_note()));
    note_.setGeometry(FPoint{2, fe::kTreeTop + height}, FSize{76, 1}, false);
    ok_.setText(hot_text(fe::kEditorSetupOk));
    cancel_.setText(hot_text(fe::kEditorCancel));
    flat(ok_);
    flat(cancel_);
    ok_.setGeometry(FPoint{fe::editor_button_column(cols, 2), fe::editor_button_row(rows)}, FSize{fe::kEditorButtonWidth, 1}, false);
    cancel_.setGeometry(FPoint{fe::editor_button_column(cols, 3), fe::editor_button_row(rows)},
                        FSize{fe::kEditorButtonWidth, 1}, false);
    ok_.addCallback("clicked", [this] { answer(1); });
    cancel_.addCallback("clicked", [this] { answer(0); });
    tree_view_.on_escape = [this] { answer(0); };
    files_.on_escape = [this] { answer(0); };
}

// Every move in the tree fills the files window again with the focused entry's files, starting
// with entry 0. Toggles in either view change tree directly.
bool TreeEditorWindow::run(fe::Tree& tree) {
    tree_view_.attach(&tree);
    tree_view_.on_focus_entry = [this, &tree](std::size_t i) { files_.show_entry(&tree, i); };
    files_.show_entry(&tree, 0);
    return exec_modal(&tree_view_, 0) == 1;
}

// ---------------------------------------------------------------------------

void WaitingBox::set(bool shown, std::string_view text) {
    // Hiding destroys the label before the dialog it was created in, then refreshes the screen to
    // clear the area where the window stood.
    if (!shown) {
        label_.reset();
        window_.reset();
        refresh_screen();
        return;
    }
    // Each show builds a new dialog and label, replacing any earlier ones.
    window_ = std::make_unique<finalcut::FDialog>(parent_);
    window_->setText(dos_text(fe::kWaitingTitle));
    window_->setGeometry(FPoint{fe::kWaitingColumn + 1, fe::kWaitingRow + 1},
                         FSize{40, static_cast<std::size_t>(fe::kWaitingHeight)}, false);
    label_ = std::make_unique<finalcut::FLabel>(window_.get());
    label_->setText(dos_text(text));
    label_->setGeometry(FPoint{3, 2}, FSize{34, 1}, false);
    window_->show();
    window_->redraw();
    // No event loop runs while this window is up, so the frame is flushed to the terminal straight
    // away.
    if (auto* app = finalcut::FApplication::getApplicationObject())
        app->flush();
}

} // namespace ui
