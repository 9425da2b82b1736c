/*
 * Implements the shared modal dialog base and the three error windows declared alongside it.
 * exec_modal() clears any earlier answer and runs the toolkit's modal loop. A button callback
 * calls answer(), which records its value and ends the loop as Accept. Esc or a window close ends
 * the loop as Reject and leaves no answer, so the caller's on_close value comes back. The Message
 * Center and Hardware Error window are built on this base. The Out of Memory window bypasses the
 * toolkit: it writes escape sequences straight to stdout and reads stdin itself.
 */
#include "frontend/ui/windows.h"

#include "frontend/core/messages.h"
#include "frontend/ui/text.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace ui {

using finalcut::FKey;
using finalcut::FPoint;
using finalcut::FSize;

// Does nothing when no application object exists yet.
void refresh_screen() {
    if (auto* app = finalcut::FApplication::getApplicationObject()) {
        app->redraw();
        app->flush();
    }
}

int ModalDialog::exec_modal(finalcut::FWidget* first, int on_close) {
    // Both fields are reset because one dialog object can be asked again; a previous answer must
    // not survive into this call.
    answered_ = false;
    answer_ = on_close;
    // The kit's modal show runs the loop itself: the focus must be set first.
    if (first)
        first->setFocus();
    setModal();
    exec();
    unsetModal();
    hide();
    // answered_ is true only when answer() ran during this loop, so Esc and close both yield
    // on_close.
    return answered_ ? answer_ : on_close;
}

void ModalDialog::answer(int value) {
    answer_ = value;
    // The flag is set before done() so that it is in place when exec() returns in exec_modal.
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
        // Alt+F1 always requests help context 1, while F1 requests the context given to set_help.
        // Without a handler, both keys go to the base class.
        show_help_(ev->key() == FKey::Meta_f1 ? 1 : help_context_);
        ev->accept();
        return;
    }
    finalcut::FDialog::onKeyPress(ev);
}

void ModalDialog::onClose(finalcut::FCloseEvent* ev) {
    ev->accept();
    // A close while not modal is accepted but ends no loop.
    if (isModal())
        done(ResultCode::Reject);
}

// ---------------------------------------------------------------------------

MessageCenter::MessageCenter(finalcut::FWidget* parent) : ModalDialog{parent} {
    setText(dos_text(fe::kMessageCenterTitle));
    setGeometry(FPoint{16, 6}, FSize{60, 12}, false);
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
    // The text is capped at 2047 characters and then wrapped to 55 columns, which fits inside the
    // 58-column text view.
    std::string t = cp437.substr(0, 2047);
    text_.clear();
    for (const auto& line : wrap(t, 55))
        text_.append(dos_text(line));
    // The mask only enables or disables Cancel and Exit; Continue is always available.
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
    // ask() treats every result other than 2 as Retry, so the close value 2 passed to exec_modal
    // makes Esc mean Cancel.
    cancel_.addCallback("clicked", [this] { answer(2); });
}

bool HardwareErrorWindow::ask(int code) {
    text_.setText(dos_text(fe::critical_error_text(code)));
    // Esc closes the window: that is Cancel.
    return exec_modal(&retry_, 2) != 2;
}

// ---------------------------------------------------------------------------

namespace {

// The Out of Memory window drawn straight to the terminal: the heap may run
// out in the middle of the kit's own drawing, which then shows nothing.
void draw_out_of_memory_window(int fg, int bg) {
    // PC colour numbers order their low bits differently from ANSI. For example, fg 14 takes
    // 14&7=6, the table gives 3, and the code emits 33 plus bold because bit 8 is set. Only the
    // low three bits of bg are used.
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::string out = "\x1b[0m\x1b[" + std::to_string(30 + ansi[fg & 7]) + ";" + std::to_string(40 + ansi[bg & 7]) + "m";
    if (fg & 8)
        out += "\x1b[1m";
    auto line_at = [&out](int row, int col, const std::string& text) {
        out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H" + text;
    };
    const int width = 60, height = 12, top = 7, left = 16;
    std::string title{fe::kOutOfMemoryTitle};
    std::string bar(static_cast<std::size_t>(width - 2), ' ');
    // The title is centred in the 58-column bar; a 10-character title starts at (58-10)/2=24.
    bar.replace(static_cast<std::size_t>((width - 2 - static_cast<int>(title.size())) / 2), title.size(), title);
    auto rule = [](int n) {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += "\u2500";
        return r;
    };
    line_at(top, left, "\u250c" + rule(width - 2) + "\u2510");
    line_at(top + 1, left, "\u2502" + bar + "\u2502");
    line_at(top + 2, left, "\u251c" + rule(width - 2) + "\u2524");
    // Text is wrapped to 56 columns to leave a space inside each border. Only height-4=8 rows are
    // drawn, so longer text is cut off and shorter text is padded with blank rows.
    auto lines = wrap(fe::out_of_memory_text(), static_cast<std::size_t>(width - 4));
    for (int r = 0; r < height - 4; ++r) {
        std::string text = r < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(r)] : std::string{};
        text.resize(static_cast<std::size_t>(width - 4), ' ');
        line_at(top + 3 + r, left, "\u2502 " + text + " \u2502");
    }
    line_at(top + height - 1, left, "\u2514" + rule(width - 2) + "\u2518");
    out += "\x1b[0m";
    std::size_t done = 0;
    // write() may accept only part of the buffer, so the loop continues from the offset; any error
    // or zero stops output silently.
    while (done < out.size()) {
        ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

void OutOfMemoryWindow::show_and_wait(int fg, int bg) {
    draw_out_of_memory_window(fg, bg);
    // Read one key from the terminal. What arrives in the first moments (the
    // rest of a typed sequence, the terminal's answers to the kit's queries)
    // is no answer yet.
    for (;;) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        // Every read restarts the 300 ms poll, so draining ends only after 300 ms with no input.
        if (poll(&pfd, 1, 300) <= 0)
            break;
        char buf[64];
        if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
            break;
    }
    for (;;) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0)
            continue;
        char buf[16];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        // Data, end of input (0) or a hard error all end the wait. Only EAGAIN and EINTR retry,
        // after a 20 ms pause.
        if (n >= 0 || (errno != EAGAIN && errno != EINTR))
            return;
        usleep(20000);
    }
}

} // namespace ui
