// The Message Center, the Hardware Error window and the Out of Memory
// window, and the modal dialog base they share with the file dialogs.
#pragma once

#include <final/final.h>

#include <functional>
#include <string>

namespace ui {

// A modal dialog that ends with an answer. exec_modal() gives focus to
// `first`, runs the kit's modal loop and returns the answer (or
// `on_close` when the window was closed another way).
class ModalDialog : public finalcut::FDialog {
public:
    explicit ModalDialog(finalcut::FWidget* parent) : finalcut::FDialog{parent} {}
    int exec_modal(finalcut::FWidget* first, int on_close);
    void answer(int value);
    // F1 and Alt+F1 inside the dialog show help for `context`.
    void set_help(int context, std::function<void(int)> show_help);
    int help_context() const { return help_context_; }
protected:
    void onKeyPress(finalcut::FKeyEvent* ev) override;
    void onClose(finalcut::FCloseEvent* ev) override;
private:
    int answer_ = 0;
    bool answered_ = false;
    int help_context_ = 0;
    std::function<void(int)> show_help_;
};

// Redraws everything after a modal window went away.
void refresh_screen();

// Makes a window of type W for one question, runs `fn` on it, and redraws
// the screen once the window is gone.
template <class W, class Fn>
auto with_window(finalcut::FWidget* parent, Fn&& fn) {
    auto result = [&] {
        W w{parent};
        return fn(w);
    }();
    refresh_screen();
    return result;
}

class MessageCenter final : public ModalDialog {
public:
    explicit MessageCenter(finalcut::FWidget* parent);
    // show_message(number, mask): the answer code (0, 16, 32).
    int show(int number, int mask);
    // Shows a text that is not in the table (the help file's report).
    int show_text(const std::string& cp437, int mask);
private:
    finalcut::FTextView text_{this};
    finalcut::FButton continue_{this};
    finalcut::FButton cancel_{this};
    finalcut::FButton exit_{this};
};

class HardwareErrorWindow final : public ModalDialog {
public:
    explicit HardwareErrorWindow(finalcut::FWidget* parent);
    // True for Retry, false for Cancel (also Esc).
    bool ask(int code);
private:
    finalcut::FLabel text_{this};
    finalcut::FButton retry_{this};
    finalcut::FButton cancel_{this};
};

// The Out of Memory window. Built from nothing but the text, so that it
// can come up when the heap is exhausted.
class OutOfMemoryWindow {
public:
    // Shows the window in the window entry's colours (PC colour numbers) and
    // waits for one key read straight from the terminal.
    void show_and_wait(int fg, int bg);
};

} // namespace ui
