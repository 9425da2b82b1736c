/*
 * Draws and drives the front end's own widgets through the kit's print stream: a framed menu
 * column, a status box of selectable lines, the list editor's three-cell rows, and the tree and
 * files views. Each widget keeps its own current index and, where it scrolls, its first visible
 * row. It reports actions through callbacks set by its owner: on_choose, on_step, on_escape,
 * on_focus_entry and on_help_change. ListRows, TreeView and FilesView change their attached core
 * model directly. Colours are read from the installed theme at every draw, so a new theme only
 * needs a redraw.
 */
#include "frontend/ui/widgets.h"

#include "frontend/ui/text.h"

#include <algorithm>
#include <cwctype>

namespace ui {

using finalcut::FColor;
using finalcut::FKey;
using finalcut::FPoint;

namespace {

const finalcut::FWidgetColors& theme() { return *finalcut::FWidget::getColorTheme(); }

// Pads with blanks or truncates to exactly width characters, so each row overwrites whatever was
// drawn there before.
std::wstring fit(const finalcut::FString& s, std::size_t width) {
    std::wstring w = s.toWString();
    w.resize(width, L' ');
    return w;
}

} // namespace

// Draws a single-line box over the whole widget area in 1-based coordinates and centres the title
// on the top border, never left of column 2. For example, a 20-wide widget and a 6-character title
// put the title at (20−6)/2+1 = 8.
void draw_frame(finalcut::FWidget* w, const std::string& title) {
    int width = static_cast<int>(w->getWidth()), height = static_cast<int>(w->getHeight());
    std::wstring line(static_cast<std::size_t>(width - 2), L'─');
    w->print() << FPoint{1, 1} << (L"┌" + line + L"┐");
    for (int y = 2; y < height; ++y) {
        w->print() << FPoint{1, y} << L"│";
        w->print() << FPoint{width, y} << L"│";
    }
    w->print() << FPoint{1, height} << (L"└" + line + L"┘");
    if (!title.empty()) {
        std::wstring t = dos_text(title).toWString();
        int x = std::max(2, (width - static_cast<int>(t.size())) / 2 + 1);
        w->print() << FPoint{x, 1} << t;
    }
}

// ---------------------------------------------------------------------------

MenuColumn::MenuColumn(finalcut::FWidget* parent) : finalcut::FWidget{parent} {
    setFocusable(true);
}

// The current item goes back to the first one. Callers choose another with set_current.
void MenuColumn::set_items(std::vector<Item> items) {
    items_ = std::move(items);
    current_ = 0;
}

// An out-of-range index keeps the current item, but still reports the help context and redraws.
void MenuColumn::set_current(std::size_t i) {
    if (i < items_.size())
        current_ = i;
    if (on_help_change)
        on_help_change(current_help());
    redraw();
}

// Gives 0 when there is no item.
int MenuColumn::current_help() const { return current_ < items_.size() ? items_[current_].help_context : 0; }

void MenuColumn::draw() {
    const auto& t = theme();
    setColor(t.menu_active_fg, t.menu_active_bg);
    draw_frame(this, title_);
    std::size_t inner = getWidth() - 2;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // The current item is highlighted only while the column has the focus.
        bool cur = i == current_ && hasFocus();
        FColor fg = cur ? t.menu_active_focus_fg : t.menu_active_fg;
        FColor bg = cur ? t.menu_active_focus_bg : t.menu_active_bg;
        const std::string& text = items_[i].text;
        int x = 2, y = static_cast<int>(i) + 2;
        std::size_t col = 0;
        // A "~" is not printed; it draws the next character in the hot-key colour, so "E~xit"
        // shows four characters. A "~" as the last character is printed as it is. Output stops at
        // the inner width.
        for (std::size_t k = 0; k < text.size() && col < inner; ++k) {
            bool hot = text[k] == '~' && k + 1 < text.size();
            if (hot) {
                ++k;
                setColor(t.menu_hotkey_fg, bg);
            } else {
                setColor(fg, bg);
            }
            print() << FPoint{x + static_cast<int>(col), y} << dos_text(std::string(1, text[k]));
            ++col;
        }
        setColor(fg, bg);
        // The rest of the row is filled so that the highlight spans the full inner width.
        if (col < inner)
            print() << FPoint{x + static_cast<int>(col), y} << std::wstring(inner - col, L' ');
    }
}

// Out-of-range indexes are ignored. Otherwise the item becomes current, with its help reported,
// before on_choose runs.
void MenuColumn::choose(std::size_t i) {
    if (i >= items_.size())
        return;
    set_current(i);
    if (on_choose)
        on_choose(i);
}

// With no items, every key is dropped, and none of them is passed on to the kit.
void MenuColumn::onKeyPress(finalcut::FKeyEvent* ev) {
    FKey key = ev->key();
    if (items_.empty())
        return;
    switch (key) {
    case FKey::Up:
        // Up and Down wrap around: Up on item 0 of 4 goes to item 3.
        set_current(current_ == 0 ? items_.size() - 1 : current_ - 1);
        ev->accept();
        return;
    case FKey::Down:
        set_current(current_ + 1 >= items_.size() ? 0 : current_ + 1);
        ev->accept();
        return;
    case FKey::Home:
        set_current(0);
        ev->accept();
        return;
    case FKey::End:
        set_current(items_.size() - 1);
        ev->accept();
        return;
    case FKey::Return:
    case FKey::Enter:
        choose(current_);
        ev->accept();
        return;
    case FKey::Escape:
    case FKey::Escape_mintty:
        // Without on_escape, Esc falls through to the hot-key search and then to the kit.
        if (on_escape) {
            on_escape();
            ev->accept();
            return;
        }
        break;
    default:
        break;
    }
    // A hot key, plain or with Alt.
    auto code = static_cast<uint32_t>(key);
    // Plain ASCII keys and Alt+a to Alt+z both match, without regard to case, the first item whose
    // "~" letter equals the key. For example, Meta_a + 23 gives 'x'.
    wchar_t ch = 0;
    if (code < 0x80)
        ch = static_cast<wchar_t>(code);
    else if (code >= static_cast<uint32_t>(FKey::Meta_a) && code <= static_cast<uint32_t>(FKey::Meta_a) + 25)
        ch = static_cast<wchar_t>(L'a' + (code - static_cast<uint32_t>(FKey::Meta_a)));
    if (ch) {
        ch = static_cast<wchar_t>(std::towlower(ch));
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (hot_key(items_[i].text) == ch) {
                choose(i);
                ev->accept();
                return;
            }
        }
    }
    // Keys that match nothing go to the kit, so its own focus and window keys still work.
    finalcut::FWidget::onKeyPress(ev);
}

void MenuColumn::onMouseDown(finalcut::FMouseEvent* ev) {
    if (ev->getButton() != finalcut::MouseButton::Left)
        return;
    // Items start on row 2, below the top border, so a click on the border or below the last item
    // only takes the focus.
    int row = ev->getY() - 2;
    if (!hasFocus())
        setFocus();
    if (row >= 0 && static_cast<std::size_t>(row) < items_.size())
        choose(static_cast<std::size_t>(row));
}

void MenuColumn::onFocusIn(finalcut::FFocusEvent*) {
    if (on_help_change)
        on_help_change(current_help());
    redraw();
}

void MenuColumn::onFocusOut(finalcut::FFocusEvent*) { redraw(); }

// ---------------------------------------------------------------------------

StatusBox::StatusBox(finalcut::FWidget* parent) : finalcut::FWidget{parent} { setFocusable(true); }

// Keeps the current line when it still exists, otherwise goes back to the first line. It redraws
// only while shown.
void StatusBox::set_lines(std::vector<std::string> lines) {
    lines_ = std::move(lines);
    if (current_ >= lines_.size())
        current_ = 0;
    if (isShown())
        redraw();
}

void StatusBox::draw() {
    const auto& t = theme();
    setColor(t.dialog_fg, t.dialog_bg);
    draw_frame(this, title_);
    std::size_t inner = getWidth() - 2;
    // i + 2 < height stops before the bottom border row, so lines beyond the inner height are not
    // drawn.
    for (std::size_t i = 0; i < lines_.size() && i + 2 < getHeight(); ++i) {
        if (i == current_ && hasFocus())
            setColor(t.current_element_focus_fg, t.current_element_focus_bg);
        else
            setColor(t.list_fg, t.list_bg);
        print() << FPoint{2, static_cast<int>(i) + 2} << fit(dos_text(lines_[i]), inner);
    }
}

// Up and Down wrap around, and Return, Enter and Space report the current line through on_step.
// Every key handled here is accepted and redrawn.
void StatusBox::onKeyPress(finalcut::FKeyEvent* ev) {
    if (lines_.empty())
        return finalcut::FWidget::onKeyPress(ev);
    switch (ev->key()) {
    case FKey::Up:
        current_ = current_ == 0 ? lines_.size() - 1 : current_ - 1;
        break;
    case FKey::Down:
        current_ = current_ + 1 >= lines_.size() ? 0 : current_ + 1;
        break;
    case FKey::Return:
    case FKey::Enter:
    case FKey::Space:
        if (on_step)
            on_step(current_);
        break;
    case FKey::Escape:
    case FKey::Escape_mintty:
        if (!on_escape)
            return finalcut::FWidget::onKeyPress(ev);
        on_escape();
        break;
    default:
        return finalcut::FWidget::onKeyPress(ev);
    }
    ev->accept();
    redraw();
}

void StatusBox::onMouseDown(finalcut::FMouseEvent* ev) {
    if (ev->getButton() != finalcut::MouseButton::Left)
        return;
    // Lines start on row 2, and clicks outside the lines are ignored. A click both makes its line
    // current and reports it, like Enter.
    int row = ev->getY() - 2;
    if (row < 0 || static_cast<std::size_t>(row) >= lines_.size())
        return;
    current_ = static_cast<std::size_t>(row);
    if (on_step)
        on_step(current_);
    redraw();
}

// ---------------------------------------------------------------------------

namespace {
// Columns of the kind cell, the text field, the subdirectory cell and the scroll bar in a list
// row. The three cells are 10, 52 and 9 columns wide.
constexpr int kKindX = 1, kTextX = 12, kSubX = 65, kBarX = 76;

// Draws arrows at both ends with a shaded track between them. Only when there are more items than
// rows does it add a thumb at first × span ÷ count inside the track: 20 rows, 100 items and first
// 50 give 50×18÷100 = 9, so the thumb is drawn at row 11.
void draw_scroll_bar(finalcut::FWidget* w, int x, int rows, int first, std::size_t count) {
    const auto& t = theme();
    w->setColor(t.scrollbar_fg, t.scrollbar_bg);
    for (int r = 0; r < rows; ++r) {
        wchar_t c = r == 0 ? L'▲' : r == rows - 1 ? L'▼' : L'░';
        w->print() << FPoint{x, r + 1} << std::wstring(1, c);
    }
    if (rows > 2 && count > static_cast<std::size_t>(rows)) {
        int span = rows - 2;
        int pos = static_cast<int>(static_cast<std::size_t>(first) * static_cast<std::size_t>(span) / count);
        w->print() << FPoint{x, 2 + std::min(pos, span - 1)} << L"█";
    }
}
} // namespace

ListRows::ListRows(finalcut::FWidget* parent) : finalcut::FWidget{parent} { setFocusable(true); }

// A null flag is replaced by an internal dummy so that edits can always write through changed_.
// The view starts on row 0 in the text cell (cell 1).
void ListRows::attach(fe::WorkingList* list, bool* changed) {
    list_ = list;
    changed_ = changed ? changed : &dummy_changed_;
    reset_view();
}

// Resets the scroll position, the cell and the cursor, and makes row 0 current in the model as
// well.
void ListRows::reset_view() {
    first_ = 0;
    cell_ = 1;
    cursor_ = 0;
    if (list_)
        list_->set_current(0);
    if (isShown())
        redraw();
}

// Scrolls as little as needed to show the model's current row. For example, with 10 rows showing
// rows 0 to 9, current row 12 makes row 3 the first visible row.
void ListRows::keep_visible() {
    if (!list_)
        return;
    int rows = static_cast<int>(getHeight());
    int cur = static_cast<int>(list_->current());
    if (cur < first_)
        first_ = cur;
    else if (cur >= first_ + rows)
        first_ = cur - rows + 1;
    first_ = std::max(0, first_);
}

// Clamps to the last row, so Down on the last row stays there. The cursor is pulled back to the
// end of the new row's text if that text is shorter.
void ListRows::go_row(std::size_t row) {
    if (!list_ || list_->empty())
        return;
    list_->set_current(std::min(row, list_->size() - 1));
    cursor_ = std::min(cursor_, list_->lines()[list_->current()].text.size());
    keep_visible();
    redraw();
}

void ListRows::draw() {
    const auto& t = theme();
    int rows = static_cast<int>(getHeight());
    bool focus = hasFocus();
    for (int r = 0; r < rows; ++r) {
        std::size_t i = static_cast<std::size_t>(first_ + r);
        bool cur = list_ && i == list_->current() && focus;
        // Rows past the end of the list still draw all three cells as blanks, so old content is
        // overwritten.
        std::wstring kind(10, L' '), text(52, L' '), sub(9, L' ');
        std::string raw;
        if (list_ && i < list_->size()) {
            const auto& l = list_->lines()[i];
            kind = fit(std::string{fe::kind_label(l.kind)}, 10);
            raw = l.text;
            sub = fit(std::string{fe::subdir_label(l.subdirs)}, 9);
        }
        // The text scrolls so that the cursor stays inside the field.
        std::size_t from = cur && cell_ == 1 && cursor_ >= 52 ? cursor_ - 51 : 0;
        // For example, cursor 60 gives from 9, so the cursor is drawn at field column 51, the last
        // of the 52.
        text = fit(dos_text(raw.size() > from ? raw.substr(from) : std::string{}), 52);
        // A cell is highlighted only when its row is current and focused and the editing position
        // is in that cell.
        auto pick = [&](int cell, FColor fg, FColor bg) {
            if (cur && cell_ == cell)
                setColor(t.button_active_focus_fg, t.button_active_focus_bg);
            else
                setColor(fg, bg);
        };
        pick(0, t.button_active_fg, t.button_active_bg);
        print() << FPoint{kKindX, r + 1} << kind;
        setColor(t.dialog_fg, t.dialog_bg);
        print() << L" ";
        setColor(t.inputfield_active_fg, t.inputfield_active_bg);
        print() << text;
        if (cur && cell_ == 1) {
            std::size_t col = cursor_ - from;
            wchar_t c = col < text.size() ? text[col] : L' ';
            setColor(t.button_active_focus_fg, t.button_active_focus_bg);
            print() << FPoint{kTextX + static_cast<int>(col), r + 1} << std::wstring(1, c);
        }
        setColor(t.dialog_fg, t.dialog_bg);
        print() << FPoint{kSubX - 1, r + 1} << L" ";
        pick(2, t.button_active_fg, t.button_active_bg);
        print() << sub;
        setColor(t.dialog_fg, t.dialog_bg);
        print() << std::wstring(2, L' ');
    }
    draw_scroll_bar(this, kBarX, rows, first_, list_ ? list_->size() : 0);
}

// The current row's text is copied, changed and written back through set_text. Kind and
// subdirectory changes go through step_kind and toggle_subdirs, and all of them get the changed
// flag.
void ListRows::onKeyPress(finalcut::FKeyEvent* ev) {
    if (!list_)
        return finalcut::FWidget::onKeyPress(ev);
    FKey key = ev->key();
    std::size_t cur = list_->current();
    bool has = !list_->empty();
    std::string text = has ? list_->lines()[cur].text : std::string{};
    // A page is the visible height less one row, and at least 1.
    int page = std::max(1, static_cast<int>(getHeight()) - 1);
    switch (key) {
    case FKey::Up:
        if (cur > 0)
            go_row(cur - 1);
        break;
    case FKey::Down:
        go_row(cur + 1);
        break;
    case FKey::Page_up:
        go_row(cur > static_cast<std::size_t>(page) ? cur - static_cast<std::size_t>(page) : 0);
        break;
    case FKey::Page_down:
        go_row(cur + static_cast<std::size_t>(page));
        break;
    // Left moves the cursor within the text. At the start of the text it moves to the kind cell,
    // and from the subdirectory cell it moves back to the text cell.
    case FKey::Left:
        if (cell_ == 1 && cursor_ > 0)
            --cursor_;
        else if (cell_ > 0)
            cell_ = cell_ == 2 ? 1 : 0;
        break;
    // Right moves the cursor up to just past the last character, then on to the subdirectory cell.
    // Moving from the kind cell into the text cell puts the cursor at 0.
    case FKey::Right:
        if (cell_ == 1 && cursor_ < text.size())
            ++cursor_;
        else if (cell_ < 2) {
            cell_ = cell_ + 1;
            if (cell_ == 1)
                cursor_ = 0;
        }
        break;
    case FKey::Home:
        cursor_ = 0;
        break;
    case FKey::End:
        cursor_ = text.size();
        break;
    case FKey::Escape:
    case FKey::Escape_mintty:
        if (!on_escape)
            return finalcut::FWidget::onKeyPress(ev);
        on_escape();
        break;
    case FKey::Return:
    case FKey::Enter:
    case FKey::Space:
        if (!has)
            break;
        // On the kind cell, Enter or Space steps the kind, and on the subdirectory cell it toggles
        // the setting. In the text cell, Space inserts a blank.
        if (cell_ == 0)
            list_->step_kind(cur, *changed_);
        else if (cell_ == 2)
            list_->toggle_subdirs(cur, *changed_);
        else if (key == FKey::Space) {
            // The cursor is clamped to the length of the text as stored, instead of being assumed
            // to have grown by one.
            text.insert(cursor_, 1, ' ');
            list_->set_text(cur, text, *changed_);
            cursor_ = std::min(cursor_ + 1, list_->lines()[cur].text.size());
        } else {
            // Enter leaves the field: the text stays, the next row is current.
            go_row(cur + 1);
            cursor_ = 0;
        }
        break;
    case FKey::Backspace:
        if (cell_ == 1 && has && cursor_ > 0) {
            text.erase(--cursor_, 1);
            list_->set_text(cur, text, *changed_);
        }
        break;
    case FKey::Del_char:
        if (cell_ == 1 && has && cursor_ < text.size()) {
            text.erase(cursor_, 1);
            list_->set_text(cur, text, *changed_);
        }
        break;
    default: {
        auto code = static_cast<uint32_t>(key);
        // A letter typed on a button is no hot key of the window's buttons:
        // "c" must not cancel the editor.
        if (cell_ != 1 && code >= 0x20 && code < 0x7f)
            break;
        // Printable characters are inserted at the cursor while the text is shorter than
        // kSpecTextMax. At the limit they are swallowed, not passed on.
        if (cell_ == 1 && has && code >= 0x20 && code < 0x7f) {
            if (text.size() < fe::kSpecTextMax) {
                text.insert(cursor_, 1, static_cast<char>(code));
                list_->set_text(cur, text, *changed_);
                ++cursor_;
            }
            break;
        }
        return finalcut::FWidget::onKeyPress(ev);
    }
    }
    ev->accept();
    redraw();
}

// The row is first_ plus the 1-based y, less one, and a click past the list only takes the focus.
// A click on the kind or subdirectory cell acts at once, like Enter, while a click in the text
// places the cursor at that column, at most at the end of the text.
void ListRows::onMouseDown(finalcut::FMouseEvent* ev) {
    if (ev->getButton() != finalcut::MouseButton::Left || !list_)
        return;
    if (!hasFocus())
        setFocus();
    std::size_t row = static_cast<std::size_t>(first_ + ev->getY() - 1);
    if (row >= list_->size())
        return redraw();
    list_->set_current(row);
    int x = ev->getX();
    if (x >= kKindX && x < kKindX + 10) {
        cell_ = 0;
        list_->step_kind(row, *changed_);
    } else if (x >= kTextX && x < kTextX + 52) {
        cell_ = 1;
        cursor_ = std::min(static_cast<std::size_t>(x - kTextX), list_->lines()[row].text.size());
    } else if (x >= kSubX && x < kSubX + 9) {
        cell_ = 2;
        list_->toggle_subdirs(row, *changed_);
    }
    redraw();
}

// The wheel scrolls one row per notch without changing the current row, keeping the first row
// between 0 and size − rows.
void ListRows::onWheel(finalcut::FWheelEvent* ev) {
    if (!list_)
        return;
    int rows = static_cast<int>(getHeight());
    int max_first = std::max(0, static_cast<int>(list_->size()) - rows);
    first_ = std::clamp(first_ + (ev->getWheel() == finalcut::MouseWheel::Up ? -1 : 1), 0, max_first);
    redraw();
}

// ---------------------------------------------------------------------------

namespace {
// A check item: the check mark (or a blank) in the first column, then the
// item's text from its second character on.
std::wstring check_item(const std::string& text, bool checked, std::size_t width) {
    // The first character of the text is replaced by the check mark or a blank; an empty text
    // stays empty.
    std::string shown = text;
    if (!shown.empty())
        shown[0] = checked ? fe::kCheckMark : ' ';
    return fit(dos_text(shown), width);
}

// Scrolls as little as needed to show current within rows rows. rows is the framed inner height of
// the tree and files views.
void scroll_into_view(int& first, std::size_t current, int rows) {
    int cur = static_cast<int>(current);
    if (cur < first)
        first = cur;
    else if (cur >= first + rows)
        first = cur - rows + 1;
    first = std::max(0, first);
}
} // namespace

TreeView::TreeView(finalcut::FWidget* parent) : finalcut::FWidget{parent} { setFocusable(true); }

// Takes a copy of the item texts, while check states are still read from the tree at draw time.
void TreeView::attach(fe::Tree* tree) {
    tree_ = tree;
    texts_ = tree ? tree->item_texts() : std::vector<std::string>{};
    current_ = 0;
    first_ = 0;
}

// Clamps to the last item, scrolls it into the framed inner rows (height − 2) and reports the
// entry so that the files window follows it.
void TreeView::go(std::size_t i) {
    if (texts_.empty())
        return;
    current_ = std::min(i, texts_.size() - 1);
    scroll_into_view(first_, current_, static_cast<int>(getHeight()) - 2);
    if (on_focus_entry)
        on_focus_entry(current_);
    redraw();
}

namespace {

// A framed list of rows, the current one marked while the list has the
// focus (the tree and its files window).
template <class LineOf>
void draw_rows(finalcut::FWidget* w, int first, std::size_t current, LineOf line_of) {
    const auto& t = theme();
    w->setColor(t.dialog_fg, t.dialog_bg);
    draw_frame(w, "");
    // The rows inside the frame, drawn from row 2 at column 2.
    int rows = static_cast<int>(w->getHeight()) - 2;
    for (int r = 0; r < rows; ++r) {
        std::size_t i = static_cast<std::size_t>(first + r);
        if (i == current && w->hasFocus())
            w->setColor(t.current_element_focus_fg, t.current_element_focus_bg);
        else
            w->setColor(t.list_fg, t.list_bg);
        w->print() << FPoint{2, r + 2} << line_of(i);
    }
}

} // namespace

// toggle_directory changes the tree's check states. on_focus_entry then fills the files window
// again, because it holds copies of the file rows.
void TreeView::toggle() {
    if (!tree_ || current_ >= tree_->size())
        return;
    tree_->toggle_directory(current_);
    if (on_focus_entry)
        on_focus_entry(current_);
    redraw();
}

void TreeView::draw() {
    // Three columns less than the width: the two frame columns and one blank column before the
    // right border.
    std::size_t inner = getWidth() - 3;
    draw_rows(this, first_, current_, [&](std::size_t i) {
        return i < texts_.size() ? check_item(texts_[i], tree_->checked(i), inner) : std::wstring(inner, L' ');
    });
}

void TreeView::onKeyPress(finalcut::FKeyEvent* ev) {
    // A page is height − 3 rows, one less than the framed inner height.
    int page = std::max(1, static_cast<int>(getHeight()) - 3);
    switch (ev->key()) {
    case FKey::Up:
        go(current_ > 0 ? current_ - 1 : 0);
        break;
    case FKey::Down:
        go(current_ + 1);
        break;
    case FKey::Page_up:
        go(current_ > static_cast<std::size_t>(page) ? current_ - static_cast<std::size_t>(page) : 0);
        break;
    case FKey::Page_down:
        go(current_ + static_cast<std::size_t>(page));
        break;
    case FKey::Home:
        go(0);
        break;
    case FKey::End:
        go(texts_.empty() ? 0 : texts_.size() - 1);
        break;
    case FKey::Return:
    case FKey::Enter:
    case FKey::Space:
        toggle();
        break;
    case FKey::Escape:
    case FKey::Escape_mintty:
        if (!on_escape)
            return finalcut::FWidget::onKeyPress(ev);
        on_escape();
        break;
    default:
        return finalcut::FWidget::onKeyPress(ev);
    }
    ev->accept();
}

// A click on the current row toggles it, and a click on any other row only moves to it.
void TreeView::onMouseDown(finalcut::FMouseEvent* ev) {
    if (ev->getButton() != finalcut::MouseButton::Left)
        return;
    if (!hasFocus())
        setFocus();
    int row = ev->getY() - 2;
    std::size_t i = static_cast<std::size_t>(first_ + row);
    if (row < 0 || i >= texts_.size())
        return;
    bool again = i == current_;
    go(i);
    if (again)
        toggle();
}

// The wheel scrolls one row per notch, keeping the first row between 0 and the item count less the
// inner height.
void TreeView::onWheel(finalcut::FWheelEvent* ev) {
    int rows = static_cast<int>(getHeight()) - 2;
    int max_first = std::max(0, static_cast<int>(texts_.size()) - rows);
    first_ = std::clamp(first_ + (ev->getWheel() == finalcut::MouseWheel::Up ? -1 : 1), 0, max_first);
    redraw();
}

FilesView::FilesView(finalcut::FWidget* parent) : finalcut::FWidget{parent} { setFocusable(true); }

// Reads the entry's file rows from the tree again. The current row is kept while it is still in
// range, and the view scrolls from the top until that row is visible.
void FilesView::show_entry(fe::Tree* tree, std::size_t entry) {
    tree_ = tree;
    entry_ = entry;
    rows_ = tree && entry < tree->size() ? tree->file_rows(entry) : std::vector<fe::FileRow>{};
    if (current_ >= rows_.size())
        current_ = 0;
    first_ = 0;
    scroll_into_view(first_, current_, static_cast<int>(getHeight()) - 2);
    if (isShown())
        redraw();
}

// Placeholder rows cannot be toggled. The tree is updated and the local copy is flipped to match,
// without reading the rows again.
void FilesView::toggle() {
    if (!tree_ || current_ >= rows_.size() || rows_[current_].placeholder)
        return;
    tree_->toggle_file(entry_, current_);
    rows_[current_].checked = !rows_[current_].checked;
    redraw();
}

void FilesView::draw() {
    std::size_t inner = getWidth() - 2;
    draw_rows(this, first_, current_, [&](std::size_t i) {
        if (i >= rows_.size())
            return std::wstring(inner, L' ');
        return rows_[i].placeholder ? fit(dos_text(rows_[i].text), inner)
                                    : check_item(rows_[i].text, rows_[i].checked, inner);
    });
}

// Up and Down stop at the ends instead of wrapping. After every key handled here the current row
// is scrolled into view.
void FilesView::onKeyPress(finalcut::FKeyEvent* ev) {
    int rows = static_cast<int>(getHeight()) - 2;
    switch (ev->key()) {
    case FKey::Up:
        if (current_ > 0)
            --current_;
        break;
    case FKey::Down:
        if (current_ + 1 < rows_.size())
            ++current_;
        break;
    case FKey::Return:
    case FKey::Enter:
    case FKey::Space:
        toggle();
        break;
    case FKey::Escape:
    case FKey::Escape_mintty:
        if (!on_escape)
            return finalcut::FWidget::onKeyPress(ev);
        on_escape();
        break;
    default:
        return finalcut::FWidget::onKeyPress(ev);
    }
    scroll_into_view(first_, current_, rows);
    ev->accept();
    redraw();
}

// A click toggles its row at once, whereas the tree view needs a second click on the current row.
void FilesView::onMouseDown(finalcut::FMouseEvent* ev) {
    if (ev->getButton() != finalcut::MouseButton::Left)
        return;
    if (!hasFocus())
        setFocus();
    int row = ev->getY() - 2;
    std::size_t i = static_cast<std::size_t>(first_ + row);
    if (row < 0 || i >= rows_.size())
        return redraw();
    current_ = i;
    toggle();
}

// The wheel scrolls one row per notch without changing the current row, keeping the first row
// within the file rows.
void FilesView::onWheel(finalcut::FWheelEvent* ev) {
    int rows = static_cast<int>(getHeight()) - 2;
    int max_first = std::max(0, static_cast<int>(rows_.size()) - rows);
    first_ = std::clamp(first_ + (ev->getWheel() == finalcut::MouseWheel::Up ? -1 : 1), 0, max_first);
    redraw();
}

} // namespace ui
