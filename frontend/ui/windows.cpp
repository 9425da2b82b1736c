#include "frontend/ui/windows.h"

#include "frontend/core/messages.h"
#include "frontend/ui/text.h"

#include <poll.h>
#include <unistd.h>

namespace ui {

using finalcut::FKey;
using finalcut::FPoint;
using finalcut::FSize;

void refresh_screen() {
    if (auto* app = finalcut::FApplication::getApplicationObject()) {
        app->redraw();
        app->flush();
    }
}

int ModalDialog::exec_modal(finalcut::FWidget* first, int on_close) {
    answered_ = false;
    answer_ = on_close;
    // The kit's modal show runs the loop itself: the focus must be set first.
    if (first)
        first->setFocus();
    setModal();
    exec();
    unsetModal();
    hide();
    return answered_ ? answer_ : on_close;
}

void ModalDialog::answer(int value) {
    answer_ = value;
    answered_ = true;
    done(ResultCode::Accept);
}

void ModalDialog::set_help(int context, std::function<void(int)> show_help) {
    help_context_ = context;
    show_help_ = std::move(show_help);
}

void ModalDialog::onKeyPress(finalcut::FKeyEvent* ev) {
    // Esc is the kit's close request of the window.
    if ((ev->key() == FKey::Escape || ev->key() == FKey::Escape_mintty) && isModal()) {
        ev->accept();
        done(ResultCode::Reject);
        return;
    }
    if (show_help_ && (ev->key() == FKey::F1 || ev->key() == FKey::Meta_f1)) {
        show_help_(ev->key() == FKey::Meta_f1 ? 1 : help_context_);
        ev->accept();
        return;
    }
    finalcut::FDialog::onKeyPress(ev);
}

void ModalDialog::onClose(finalcut::FCloseEvent* ev) {
    ev->accept();
    if (isModal())
        done(ResultCode::Reject);
}

// ---------------------------------------------------------------------------

MessageCenter::MessageCenter(finalcut::FWidget* parent) : ModalDialog{parent} {
    setText(dos_text(fe::kMessageCenterTitle));
    setGeometry(FPoint{12, 6}, FSize{60, 12}, false);
    setResizeable();
    setMinimizable();
    text_.setGeometry(FPoint{1, 1}, FSize{58, 7}, false);
    continue_.setText(hot_text(fe::kButtonContinue));
    cancel_.setText(hot_text(fe::kButtonCancel));
    exit_.setText(hot_text(fe::kButtonExit));
    continue_.setGeometry(FPoint{3, 9}, FSize{12, 1}, false);
    cancel_.setGeometry(FPoint{19, 9}, FSize{18, 1}, false);
    exit_.setGeometry(FPoint{41, 9}, FSize{17, 1}, false);
    for (auto* b : {&continue_, &cancel_, &exit_})
        b->unsetShadow();
    continue_.addCallback("clicked", [this] { answer(fe::kAnswerContinue); });
    cancel_.addCallback("clicked", [this] { answer(fe::kAnswerCancel); });
    exit_.addCallback("clicked", [this] { answer(fe::kAnswerExit); });
}

int MessageCenter::show(int number, int mask) { return show_text(fe::message_text(number), mask); }

int MessageCenter::show_text(const std::string& cp437, int mask) {
    std::string t = cp437.substr(0, 2047);
    text_.clear();
    for (const auto& line : wrap(t, 55))
        text_.append(dos_text(line));
    cancel_.setEnable(fe::cancel_enabled(mask));
    exit_.setEnable(fe::exit_enabled(mask));
    // A close through the kit answers Continue.
    return exec_modal(&continue_, fe::kAnswerContinue);
}

// ---------------------------------------------------------------------------

HardwareErrorWindow::HardwareErrorWindow(finalcut::FWidget* parent) : ModalDialog{parent} {
    setText(dos_text(fe::kHardwareErrorTitle));
    setGeometry(FPoint{18, 7}, FSize{45, 9}, false);
    text_.setGeometry(FPoint{2, 2}, FSize{40, 1}, false);
    retry_.setText("&Retry");
    cancel_.setText("&Cancel");
    retry_.setGeometry(FPoint{8, 5}, FSize{10, 1}, false);
    cancel_.setGeometry(FPoint{25, 5}, FSize{10, 1}, false);
    retry_.unsetShadow();
    cancel_.unsetShadow();
    retry_.addCallback("clicked", [this] { answer(1); });
    cancel_.addCallback("clicked", [this] { answer(2); });
}

bool HardwareErrorWindow::ask(int code) {
    text_.setText(dos_text(fe::critical_error_text(code)));
    // Esc closes the window: that is Cancel.
    return exec_modal(&retry_, 2) != 2;
}

// ---------------------------------------------------------------------------

OutOfMemoryWindow::OutOfMemoryWindow(finalcut::FWidget* parent) : finalcut::FDialog{parent} {
    setText(dos_text(fe::kOutOfMemoryTitle));
    setGeometry(FPoint{16, 7}, FSize{60, 12}, false);
    text_.setGeometry(FPoint{1, 1}, FSize{58, 9}, false);
    for (const auto& line : wrap(fe::out_of_memory_text(), 56))
        text_.append(dos_text(line));
}

void OutOfMemoryWindow::show_and_wait() {
    show();
    setFocus();
    redraw();
    flush();
    // The kit's event loop may need memory: read one key from the terminal.
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    while (poll(&pfd, 1, -1) < 0) {
    }
    char buf[16];
    [[maybe_unused]] auto n = read(STDIN_FILENO, buf, sizeof buf);
}

} // namespace ui
