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

std::wstring fit(const finalcut::FString& s, std::size_t width) {
    std::wstring w = s.toWString();
    w.resize(width, L' ');
    return w;
}

} // namespace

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

void MenuColumn::set_items(std::vector<Item> items) {
    items_ = std::move(items);
    current_ = 0;
}

void MenuColumn::set_current(std::size_t i) {
    if (i < items_.size())
        current_ = i;
    if (on_help_change)
        on_help_change(current_help());
    redraw();
}

int MenuColumn::current_help() const { return current_ < items_.size() ? items_[current_].help_context : 0; }

void MenuColumn::draw() {
    const auto& t = theme();
    setColor(t.menu_active_fg, t.menu_active_bg);
    draw_frame(this, title_);
    std::size_t inner = getWidth() - 2;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        bool cur = i == current_ && hasFocus();
        FColor fg = cur ? t.menu_active_focus_fg : t.menu_active_fg;
        FColor bg = cur ? t.menu_active_focus_bg : t.menu_active_bg;
        const std::string& text = items_[i].text;
        int x = 2, y = static_cast<int>(i) + 2;
        std::size_t col = 0;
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
        if (col < inner)
            print() << FPoint{x + static_cast<int>(col), y} << std::wstring(inner - col, L' ');
    }
}

void MenuColumn::choose(std::size_t i) {
    if (i >= items_.size())
        return;
    set_current(i);
    if (on_choose)
        on_choose(i);
}

void MenuColumn::onKeyPress(finalcut::FKeyEvent* ev) {
    FKey key = ev->key();
    if (items_.empty())
        return;
    switch (key) {
    case FKey::Up:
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
    finalcut::FWidget::onKeyPress(ev);
}

void MenuColumn::onMouseDown(finalcut::FMouseEvent* ev) {
    if (ev->getButton() != finalcut::MouseButton::Left)
        return;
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

StatusBox::StatusBox(finalcut::FWidget* parent) : finalcut::FWidget{parent} { setFocusable(false); }

void StatusBox::set_lines(std::vector<std::string> lines) {
    lines_ = std::move(lines);
    if (isShown())
        redraw();
}

void StatusBox::draw() {
    const auto& t = theme();
    setColor(t.dialog_fg, t.dialog_bg);
    draw_frame(this, title_);
    std::size_t inner = getWidth() - 2;
    setColor(t.list_fg, t.list_bg);
    for (std::size_t i = 0; i < lines_.size() && i + 2 < getHeight(); ++i)
        print() << FPoint{2, static_cast<int>(i) + 2} << fit(dos_text(lines_[i]), inner);
}

// ---------------------------------------------------------------------------

SummaryView::SummaryView(finalcut::FWidget* parent) : finalcut::FWidget{parent} { setFocusable(false); }

void SummaryView::set_list(const std::vector<fe::SpecLine>& list) {
    list_ = list;
    first_ = 0;
    if (isShown())
        redraw();
}

void SummaryView::scroll_to(int first) {
    int rows = static_cast<int>(getHeight());
    int max_first = std::max(0, static_cast<int>(list_.size()) - rows);
    first_ = std::clamp(first, 0, max_first);
    redraw();
}

void SummaryView::draw() {
    const auto& t = theme();
    int rows = static_cast<int>(getHeight());
    for (int r = 0; r < rows; ++r) {
        std::size_t i = static_cast<std::size_t>(first_ + r);
        std::wstring kind(10, L' '), text(52, L' '), sub(9, L' ');
        if (i < list_.size()) {
            const auto& l = list_[i];
            kind = fit(l.kind == fe::SpecKind::exclude ? "Exclude" : l.kind == fe::SpecKind::include_all ? "Inc All" : "Include", 10);
            text = fit(dos_text(l.text), 52);
            sub = fit(l.subdirs ? "Subdir" : "No Sub", 9);
        }
        setColor(t.button_active_fg, t.button_active_bg);
        print() << FPoint{1, r + 1} << kind;
        setColor(t.dialog_fg, t.dialog_bg);
        print() << L" ";
        setColor(t.inputfield_active_fg, t.inputfield_active_bg);
        print() << text;
        setColor(t.dialog_fg, t.dialog_bg);
        print() << L" ";
        setColor(t.button_active_fg, t.button_active_bg);
        print() << sub;
        setColor(t.dialog_fg, t.dialog_bg);
        print() << std::wstring(3, L' ');
    }
    // A plain scroll indicator in column 76.
    setColor(t.scrollbar_fg, t.scrollbar_bg);
    for (int r = 0; r < rows; ++r) {
        wchar_t c = r == 0 ? L'▲' : r == rows - 1 ? L'▼' : L'░';
        print() << FPoint{76, r + 1} << std::wstring(1, c);
    }
}

void SummaryView::onKeyPress(finalcut::FKeyEvent* ev) {
    if (ev->key() == FKey::Up)
        scroll_to(first_ - 1);
    else if (ev->key() == FKey::Down)
        scroll_to(first_ + 1);
    else
        return finalcut::FWidget::onKeyPress(ev);
    ev->accept();
}

void SummaryView::onWheel(finalcut::FWheelEvent* ev) {
    scroll_to(first_ + (ev->getWheel() == finalcut::MouseWheel::Up ? -1 : 1));
}

} // namespace ui
