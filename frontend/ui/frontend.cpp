/*
 * Runs the front-end session on the kit. Session owns the application object, one main window and
 * every screen's widgets, and shows a screen by hiding and showing those widgets through
 * show_screen. Menus, buttons and status boxes only post integer codes to KestrixApp's queue,
 * which is drained outside the kit's handlers; each code goes to Session::perform, which runs a
 * dialog or shows a screen and usually posts the next screen's code. model_ holds the settings,
 * while summary_list_ and editor_list_ are working copies committed at action start or on Setup
 * Ok. finish or run_engine set exiting_ and quit the loop, and run returns end_.
 */
#include "frontend/ui/frontend.h"

#include "frontend/core/colours.h"
#include "frontend/core/config_file.h"
#include "frontend/core/files.h"
#include "frontend/core/help.h"
#include "frontend/core/memory.h"
#include "frontend/core/messages.h"
#include "frontend/core/list_editor.h"
#include "frontend/core/method.h"
#include "frontend/core/setup.h"
#include "frontend/core/tree.h"
#include "frontend/ui/dialogs.h"
#include "frontend/ui/setup_windows.h"
#include "frontend/ui/terminal.h"
#include "frontend/ui/text.h"
#include "frontend/ui/theme.h"
#include "frontend/ui/widgets.h"
#include "frontend/ui/windows.h"

#include <final/final.h>
#include <platform/dos.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>

namespace ui {

using finalcut::FKey;
using finalcut::FPoint;
using finalcut::FSize;

namespace {

// Codes the front end posts besides the action codes of the main loop.
enum : int {
    post_exit_button = 1,     // the Exit button's done mark
    post_exit_request = 2,    // Esc or a close of the main window
    post_startup = 3,         // step 8 of the start-up, inside the main loop
    post_method_end = 4,      // the method menu's Return item or Esc
    post_method_menu = 5,     // the method menu again after an editor visit
    act_colours = 10300,      // the colour menu
    // Nine colour items, so codes 10301 to 10309.
    act_colour_item = 10301,  // + item index: one colour item chosen
    act_status_step = 20000,  // + window * 16 + line: a status line selected
};

// The application with the front end's own action queue: a menu item only
// posts its code; the queue is drained here, outside every kit handler.
class KestrixApp final : public finalcut::FApplication {
public:
    KestrixApp(const int& argc, char** argv) : finalcut::FApplication{argc, argv} {}
    // Only queues the code; it runs at the next drain.
    void post(int code) { queue_.push_back(code); }
    std::function<void(int)> perform;
protected:
    void processExternalUserEvent() override {
        // Modal windows of an action run nested loops: they must not start
        // the next action.
        if (busy_)
            return;
        // Codes posted while an action runs join the queue and run in the same drain; the loop
        // stops once quit has been requested.
        while (!queue_.empty() && !isQuit()) {
            int code = queue_.front();
            queue_.pop_front();
            // busy_ stays set across perform so a nested modal loop reaching this method returns
            // at once.
            busy_ = true;
            if (perform)
                perform(code);
            busy_ = false;
        }
    }
private:
    std::deque<int> queue_;
    bool busy_ = false;
};

class MainWindow final : public finalcut::FDialog {
public:
    explicit MainWindow(finalcut::FWidget* parent) : finalcut::FDialog{parent} {}
    std::function<void()> on_close_request;
    std::function<void()> on_resize;
protected:
    // The kit's own resize handling runs first, then the session lays out its widgets again.
    void adjustSize() override {
        finalcut::FDialog::adjustSize();
        if (on_resize)
            on_resize();
    }
    void drawBorder() override {
        // Drawn in the palette's border colours, starting one row down and one row shorter than
        // the window.
        Pair b = entry_colours(KestrixColors::palette(), fe::ce_border, KestrixColors::mono());
        setColor(b.fg, b.bg);
        finalcut::drawBorder(this, finalcut::FRect{FPoint{1, 2}, FSize{getWidth(), getHeight() - 1}});
    }
    void onClose(finalcut::FCloseEvent* ev) override {
        // Esc and the close button ask first.
        ev->ignore();
        if (on_close_request)
            on_close_request();
    }
};

// Goes through unsigned char so bytes above 127 reach toupper without a negative value.
std::string upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    // Only blanks and tabs are trimmed; an all-blank string gives an empty one.
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::vector<MenuColumn::Item> items_of(const std::vector<fe::MenuItem>& items) {
    std::vector<MenuColumn::Item> out;
    for (const auto& i : items)
        out.push_back({std::string{i.text}, i.help_context});
    return out;
}

const char* kLoadExplanation =
    "Kestrix allows you to specify the configuration file you wish to use for Backup or Restore.  The "
    "extension is fixed as .KSX. These files are stored in Kestrix's program directory unless otherwise "
    "specified. The files in the pick list at the right are those stored in Kestrix's program directory and "
    "in the current directory (indicated with a directory path).\n\r\nPlease enter the Path and "
    "File Name for the Configuration File: ";
const char* kSaveExplanation =
    "Kestrix allows you to specify the configuration file you wish to use.  The extension is fixed as .KSX. "
    "These files are stored in Kestrix program directory unless otherwise specified. \r\n\nPlease enter the "
    "Path and File Name for the Configuration File: ";
const char* kSetsExplanation =
    "Kestrix allows you to specify the specific backup set you used for DOS backup application (like "
    "networks and removeable drives). In these cases multiple backup sets may be found on the drives and it "
    "is necessary to specify this backup set in order to perform the Restore (or preview).  The extension is "
    "fixed and will be ignored if entered. \n\r\nPlease enter the Path and File Name for the Backup Set "
    "File: ";
const char* kColourExplanation =
    "The default colors are normally fine. A non-standard video card or monitor, color blindness or simply "
    "taste may call for others.\n\nPlease select the items you wish to select color for:";

struct ColourItem {
    const char* text;
    int help;
};
const ColourItem kColourItems[] = {
    {" ~Border", 18}, {" ~Menu", 23},   {" B~utton", 22}, {" ~Title", 21},          {" ~Prompt", 49},
    {" ~Window", 19}, {" Window ~Object ", 20}, {" ~Reset Colors ", 37}, {" ~Leave as is ", 17},
};
// Indexes into kColourItems.
constexpr std::size_t kColourReset = 7, kColourLeave = 8;

class Session {
public:
    Session(const SessionSetup& setup, int argc, char** argv);
    ~Session();
    SessionEnd run();

private:
    void build();
    void layout_main();
    void place();
    void resized();
    void perform(int code);
    void show_screen(std::vector<finalcut::FWidget*> widgets, int help_context, finalcut::FWidget* focus);
    void main_screen();
    void refresh_status();
    void show_help(int context);
    void refocus();
    int current_help() const;
    void exit_check(bool by_button);
    void startup_messages();
    void finish();
    void load_dialog();
    void save_dialog();
    void run_engine(fe::Run r);
    void colour_item(std::size_t item);
    void colours_changed();
    int ask_colour(const std::string& q, int help);
    void show_menu(int code);
    void choice(fe::ChoiceDialog id);
    void screen_mode_dialog();
    void drive_dialog();
    void status_step(int window, int line);
    void method_screen();
    void method_item(int code);
    void method_end();
    std::optional<std::string> pick_previous();
    std::optional<std::string> ask_parent(bool tree);
    void open_editor(fe::EditorMode mode);

    SessionSetup setup_;
    int argc_;
    KestrixApp app_;
    MainWindow main_{&app_};
    finalcut::FButton help_btn_{&main_};
    finalcut::FButton general_btn_{&main_};
    finalcut::FLabel keys_{&main_};
    MenuColumn menu_{&main_};
    finalcut::FButton exit_btn_{&main_};
    MenuColumn setup_menu_{&main_};
    MenuColumn hw_menu_{&main_};
    MenuColumn options_menu_{&main_};
    MenuColumn adv_menu_{&main_};
    finalcut::FTextView method_text_{&main_};
    MenuColumn method_menu_{&main_};
    finalcut::FTextView colour_text_{&main_};
    MenuColumn colour_menu_{&main_};
    StatusBox status_br_{&main_};
    StatusBox status_hw_{&main_};
    StatusBox status_adv_{&main_};
    finalcut::FLabel config_prompt_{&main_};
    finalcut::FLineEdit config_field_{&main_};
    finalcut::FLabel inc_prompt_{&main_};
    ListRows summary_{&main_};
    std::vector<std::unique_ptr<finalcut::FLabel>> key_lines_;
    OutOfMemoryWindow out_of_memory_;
    WaitingBox waiting_{&main_};

    // Widgets of the shown screen; show_screen hides those not in the next one.
    std::vector<finalcut::FWidget*> placed_;
    std::vector<finalcut::FWidget*> screen_widgets_;
    int rows_ = 25;
    int cols_ = 80;
    // Help context of the shown screen, used when no shown menu item supplies one.
    int screen_help_ = 3;
    fe::DisplayChoice display_;
    fe::DisplayHardware hardware_;
    int current_menu_ = fe::act_main_screen;  // the menu a dialog returns to
    bool in_method_ = false;                  // the method menu and its editors
    bool edit_from_options_ = false;
    fe::WorkingList summary_list_;            // the main-screen summary's rows
    fe::WorkingList editor_list_;             // the list editor's rows
    fe::Tree tree_;
    // The first main-screen showing loads the configuration; later ones only refresh.
    bool first_pass_ = true;
    // Once set, perform ignores every code still queued.
    bool exiting_ = false;
    std::optional<fe::HelpFile> help_;
    std::string help_error_;
    fe::Model model_;
    // What run returns: whether and how to launch after the loop ends.
    SessionEnd end_;
};

// app_ gets a reference to argc_, which is declared before app_, so it is initialized first and
// lives as long as the application.
Session::Session(const SessionSetup& setup, int argc, char** argv)
    : setup_{setup}, argc_{argc}, app_{argc_, argv} {
    app_.perform = [this](int code) { perform(code); };
    build();
}

Session::~Session() {
    // Out-of-memory reports go back to the plain reporter, and the message center and hardware
    // prompt are unhooked from this session's windows.
    fe::install_out_of_memory_handler(report_out_of_memory_plainly);
    fe::set_message_center(nullptr);
    fe::set_waiting_hook(nullptr);
    fe::set_waiting_hook([this](bool shown, std::string_view text) { waiting_.set(shown, text); });
    fe::set_hardware_error_prompt(nullptr);
}

void Session::build() {
    // Saved colours overlay the defaults before the theme is installed, so the first drawing uses
    // them.
    KestrixColors::mono() = setup_.cl.mono;
    fe::Palette p = fe::default_palette();
    fe::load_colours(p);
    KestrixColors::palette() = p;
    finalcut::FWidget::setColorTheme<KestrixColors>();

    // The screen is never taken as smaller than 25 by 80.
    rows_ = std::max<int>(25, static_cast<int>(app_.getDesktopHeight()));
    cols_ = std::max<int>(80, static_cast<int>(app_.getDesktopWidth()));
    // A terminal has no graphics hardware: a graphics request falls back to
    // the text display, and "/T" travels in the display-switch string.
    hardware_.graphics_available = false;
    hardware_.text_available = true;
    hardware_.text_columns = cols_;
    display_ = fe::choose_display(fe::requested_mode(setup_.cl), setup_.cl, hardware_);

    // The title's trailing blanks would push it past an 80-column bar.
    std::string title{fe::main_title()};
    // An all-blank title erases to empty, since npos + 1 wraps to 0.
    title.erase(title.find_last_not_of(' ') + 1);
    main_.setText(dos_text(title));
    main_.unsetShadow();
    main_.on_resize = [this] { resized(); };
    // Closing the main window only posts an exit request.
    main_.on_close_request = [this] { app_.post(post_exit_request); };
    finalcut::FWidget::setMainWidget(&main_);

    // Each question gets a window of its own, made when it is asked: the kit
    // draws a window reliably only on its first showing.
    fe::set_message_center([this](int number, int mask) { return with_window<MessageCenter>(&main_, [&](MessageCenter& w) { return w.show(number, mask); });
    });

    // The help file beside the program.
    std::string help_path = fe::find_help_file(setup_.exe_dir);
    // Without a help file help_ stays empty; show_help and the start-up then report it missing.
    if (!help_path.empty())
        help_ = fe::HelpFile::load(help_path, help_error_);

    // From here on the Out of Memory window reports an exhausted heap.
    fe::install_out_of_memory_handler([this] {
        // The reserve is gone; the simulated limit must not stop the window
        // from being drawn.
        fe::heap_set_cap(0);
        // The low four bits are passed as the foreground, the bits above as the background.
        int attr = KestrixColors::palette()[fe::ce_window].attr;
        out_of_memory_.show_and_wait(attr & 15, attr >> 4);
        // The terminal is restored once the window has been dismissed.
        restore_terminal();
    });
    fe::set_hardware_error_prompt([this](int code) { return with_window<HardwareErrorWindow>(&main_, [&](HardwareErrorWindow& w) { return w.ask(code); });
    });
    layout_main();
}

namespace {
// Positions count from the main window's inside: screen row r is y = r + 1.
FPoint at(int c, int r) { return FPoint{c + 1, r + 1}; }
} // namespace

// What depends on the terminal's size: the window, the right-hand status
// windows, the summary's height and the key summary.
void Session::place() {
    // Inner sizes leave out the border and top rows. Example at 80 by 25: inner_w 78 and left 24,
    // so the main menu starts at column 11 and the status windows at 47.
    int inner_w = cols_ - 2, inner_h = rows_ - 3;
    main_.setGeometry(FPoint{1, 1}, FSize{static_cast<std::size_t>(cols_), static_cast<std::size_t>(rows_)}, false);
    int left = (inner_w - 30) / 2;
    menu_.setGeometry(at(left - 13, 2), FSize{26, menu_.rows()}, false);
    exit_btn_.setGeometry(at(left - 7, 14), FSize{16, 1}, false);
    setup_menu_.setGeometry(at(left - 16, 2), FSize{32, setup_menu_.rows()}, false);
    hw_menu_.setGeometry(at(3, 2), FSize{40, hw_menu_.rows()}, false);
    options_menu_.setGeometry(at(2, 2), FSize{43, options_menu_.rows()}, false);
    adv_menu_.setGeometry(at(left - 16, 2), FSize{32, adv_menu_.rows()}, false);
    method_text_.setGeometry(at(1, 2), FSize{74, 7}, false);
    method_menu_.setGeometry(at(24, 9), FSize{30, method_menu_.rows()}, false);
    int sx = inner_w - 31;
    status_br_.setGeometry(at(sx, 0), FSize{31, 7}, false);
    status_hw_.setGeometry(at(sx, 7), FSize{31, 4}, false);
    status_adv_.setGeometry(at(sx, 11), FSize{31, 7}, false);

    // The key summary needs 26 rows or more; without it the summary may reach the row above the
    // bottom border.
    bool key_summary = rows_ >= 26;
    int key_row = inner_h - 4;
    int bottom = key_summary ? key_row - 1 : inner_h - 1;
    // The summary runs from row 18 to bottom, capped by summary_height: at 25 rows bottom is 21,
    // so at most 4 rows; at 30 rows key_row is 23 and bottom 22, so at most 5.
    int height = std::max(1, std::min(fe::summary_height(rows_), bottom - 18 + 1));
    summary_.setGeometry(at(0, 18), FSize{77, static_cast<std::size_t>(height)}, false);
    for (std::size_t i = 0; i < key_lines_.size(); ++i) {
        auto& l = key_lines_[i];
        l->setGeometry(at(0, key_row + static_cast<int>(i)), FSize{77, 1}, false);
        // A widget shown before its window stays undrawn: until then only
        // hide what is not wanted.
        if (!key_summary)
            l->hide();
        else if (main_.isShown())
            l->show();
    }
}

// Reached from the main window's adjustSize; sizes are read again with the same 25 by 80 minimum.
void Session::resized() {
    rows_ = std::max<int>(25, static_cast<int>(app_.getDesktopHeight()));
    cols_ = std::max<int>(80, static_cast<int>(app_.getDesktopWidth()));
    place();
    main_.redraw();
}

void Session::layout_main() {

    help_btn_.setText("Help");
    general_btn_.setText("General Help ");
    help_btn_.setGeometry(at(1, 0), FSize{6, 1}, false);
    general_btn_.setGeometry(at(9, 0), FSize{15, 1}, false);
    // The help buttons work by F1 and Alt+F1, so they take no focus.
    for (auto* b : {&help_btn_, &general_btn_}) {
        b->unsetShadow();
        b->setFocusable(false);
    }
    help_btn_.addCallback("clicked", [this] { show_help(current_help()); });
    general_btn_.addCallback("clicked", [this] { show_help(fe::kGeneralHelpContext); });
    help_btn_.addAccelerator(FKey::F1);
    general_btn_.addAccelerator(FKey::Meta_f1);
    keys_.setText("<F1>     ALT<F1>");
    keys_.setGeometry(at(1, 1), FSize{16, 1}, false);

    menu_.set_items(items_of(fe::main_menu_items()));
    auto main_items = fe::main_menu_items();
    // The item list is captured by value so the posted action matches the index the column
    // reports.
    menu_.on_choose = [this, main_items](std::size_t i) { app_.post(main_items[i].action); };
    // Esc on the main menu asks to exit, like the close button.
    menu_.on_escape = [this] { app_.post(post_exit_request); };

    exit_btn_.setText("E&xit Kestrix");
    exit_btn_.unsetShadow();
    exit_btn_.addCallback("clicked", [this] { app_.post(post_exit_button); });

    setup_menu_.set_items(items_of(fe::setup_menu_items()));
    auto setup_items = fe::setup_menu_items();
    setup_menu_.on_choose = [this, setup_items](std::size_t i) { app_.post(setup_items[i].action); };
    setup_menu_.on_escape = [this] { app_.post(fe::act_main_screen); };

    // The three setup submenus post their items' dialog codes; the Return
    // item and Esc go back to the menu they came from.
    auto submenu = [this](MenuColumn& col, const fe::MenuData& data) {
        col.set_items(items_of(data.items));
        // Item code 0 is the Return item and posts the menu's return_to code instead.
        col.on_choose = [this, &data](std::size_t i) {
            int code = data.items[i].action;
            app_.post(code == 0 ? data.return_to : code);
        };
        col.on_escape = [this, &data] { app_.post(data.return_to); };
    };
    submenu(hw_menu_, fe::hardware_menu());
    submenu(options_menu_, fe::options_menu());
    submenu(adv_menu_, fe::advanced_menu());

    method_text_.setFocusable(false);
    for (const auto& line : wrap(fe::method_explanation(), 72))
        method_text_.append(dos_text(line));
    method_menu_.set_items(items_of(fe::method_menu_items()));
    // Code 0 marks the Return item, which ends the method menu.
    method_menu_.on_choose = [this](std::size_t i) {
        int code = fe::method_menu_items()[i].action;
        app_.post(code == 0 ? int{post_method_end} : code);
    };
    method_menu_.on_escape = [this] { app_.post(post_method_end); };

    colour_text_.setGeometry(at(1, 2), FSize{62, 8}, false);
    colour_text_.setFocusable(false);
    for (const auto& line : wrap(kColourExplanation, 58))
        colour_text_.append(dos_text(line));
    std::vector<MenuColumn::Item> citems;
    for (const auto& c : kColourItems)
        citems.push_back({c.text, c.help});
    colour_menu_.set_items(citems);
    colour_menu_.setGeometry(at(12, 10), FSize{20, colour_menu_.rows()}, false);
    // Esc posts the Leave as is index, so it too saves the palette and returns.
    colour_menu_.on_choose = [this](std::size_t i) { app_.post(act_colour_item + static_cast<int>(i)); };
    colour_menu_.on_escape = [this] { app_.post(act_colour_item + static_cast<int>(kColourLeave)); };

    status_br_.set_title("Backup/Restore Status");
    status_hw_.set_title("Hardware Status");
    status_adv_.set_title("Advanced Setup Status");
    StatusBox* boxes[] = {&status_br_, &status_hw_, &status_adv_};
    for (int b = 0; b < 3; ++b) {
        // The box index and line travel in the posted code; Esc in a box returns the focus to the
        // shown menu.
        boxes[b]->on_step = [this, b](std::size_t line) { app_.post(act_status_step + b * 16 + static_cast<int>(line)); };
        boxes[b]->on_escape = [this] { refocus(); };
    }
    // The summary edits summary_list_ and sets the model's changed flag itself.
    summary_.attach(&summary_list_, &model_.changed);

    config_prompt_.setText("Config File ");
    config_prompt_.setGeometry(at(0, 16), FSize{12, 1}, false);
    config_field_.setGeometry(at(14, 16), FSize{30, 1}, false);
    // refresh_status makes it focusable when the name is too long to show.
    config_field_.setReadOnly();
    config_field_.unsetShadow();
    config_field_.setFocusable(false);
    inc_prompt_.setText("Inc/Exc        Path and File Name");
    inc_prompt_.setGeometry(at(0, 17), FSize{34, 1}, false);

    // One label per key-summary line; place positions them and decides whether they show.
    for (const auto& line : fe::key_summary_lines()) {
        auto l = std::make_unique<finalcut::FLabel>(&main_);
        l->setText(dos_text(line));
        key_lines_.push_back(std::move(l));
    }
    place();

    screen_widgets_ = {&menu_,      &exit_btn_,      &setup_menu_,   &hw_menu_,       &colour_text_,
                       &options_menu_, &adv_menu_, &method_text_, &method_menu_,
                       &colour_menu_, &status_br_,   &status_hw_,    &status_adv_,    &config_prompt_,
                       &config_field_, &inc_prompt_, &summary_};
    // Every screen widget starts hidden; show_screen makes them visible.
    for (auto* w : screen_widgets_)
        w->hide();
}

int Session::current_help() const {
    // The current item of the screen's menu carries the context.
    for (const MenuColumn* m : {&menu_, &setup_menu_, &hw_menu_, &colour_menu_, &options_menu_, &adv_menu_, &method_menu_})
        if (m->isShown() && m->current_help() != 0)
            return m->current_help();
    // No shown menu gives a context: the screen's own is used.
    return screen_help_;
}

void Session::show_help(int context) {
    // With no help file loaded, a message names the missing file.
    if (!help_) {
        std::string name{fe::kHelpFileName};
        with_window<MessageCenter>(
            &main_, [&](MessageCenter& w) { return w.show_text(fe::help_missing_text(name), fe::kButtonsContinueOnly); });
        return;
    }
    fe::HelpTopic t = help_->lookup(context);
    with_window<HelpWindow>(&main_, [&](HelpWindow& w) {
        w.show_topic(t.title, t.text);
        return 0;
    });
    // The help window took the focus; it goes back to the shown menu.
    refocus();
}

// Back to the screen's menu after a window of the kit took the focus.
void Session::refocus() {
    for (MenuColumn* m : {&menu_, &setup_menu_, &hw_menu_, &colour_menu_, &options_menu_, &adv_menu_, &method_menu_})
        if (m->isShown()) {
            m->setFocus();
            m->redraw();
        }
}

// Widgets in both screens stay shown. The flush draws the screen now, since the call may come from
// the action queue rather than a kit event.
void Session::show_screen(std::vector<finalcut::FWidget*> widgets, int help_context, finalcut::FWidget* focus) {
    for (auto* w : placed_)
        if (std::find(widgets.begin(), widgets.end(), w) == widgets.end())
            w->hide();
    for (auto* w : widgets)
        w->show();
    placed_ = widgets;
    screen_help_ = help_context;
    if (focus)
        focus->setFocus();
    main_.redraw();
    main_.flush();
}

void Session::refresh_status() {
    StatusBox* boxes[] = {&status_br_, &status_hw_, &status_adv_};
    for (std::size_t b = 0; b < 3; ++b) {
        std::vector<std::string> lines;
        for (auto item : fe::status_windows()[b].lines)
            lines.push_back(fe::status_text(model_.s, item));
        boxes[b]->set_lines(std::move(lines));
    }
    config_field_.setText(dos_text(upper(model_.config_name)));
    // Only a name longer than the field shows can be scrolled through.
    config_field_.setFocusable(model_.config_name.size() > 27);
    // A hidden field is drawn when its screen appears.
    if (config_field_.isShown())
        config_field_.redraw();
}

void Session::main_screen() {
    if (first_pass_) {
        // On re-entry the settings come from the last-settings file, then the command line's
        // config name and changed flag overwrite what the load set.
        if (setup_.cl.reentry) {
            std::string remembered = setup_.cl.config;
            fe::load_configuration(model_, fe::program_dir() + std::string{fe::kLastKsx});
            model_.config_name = remembered;
            model_.changed = setup_.cl.changed;
        } else {
            std::string name = setup_.cl.config;
            // No name on the command line falls back to the last-settings file in the program
            // directory.
            if (name.empty())
                name = fe::program_dir() + std::string{fe::kLastKsx};
            fe::load_configuration(model_, name);
            if (setup_.cl.changed)
                model_.changed = true;
        }
        first_pass_ = false;
        // A test setting: the heap may grow only so much beyond what the
        // running program holds now (KSX_FE_HEAP_SPARE, kilobytes).
        if (const char* spare = std::getenv("KSX_FE_HEAP_SPARE"); spare && *spare)
            fe::heap_set_cap(fe::heap_in_use() + static_cast<std::size_t>(std::atol(spare)) * 1024);
    }
    current_menu_ = fe::act_main_screen;
    // The summary is refilled from the model each time the main screen appears.
    fe::on_main_screen_shown(model_, summary_list_);
    summary_.reset_view();
    refresh_status();
    show_screen({&menu_, &exit_btn_, &status_br_, &status_hw_, &status_adv_, &config_prompt_, &config_field_,
                 &inc_prompt_, &summary_},
                3, &menu_);
}

void Session::perform(int code) {
    if (exiting_)
        return;
    // Edits in the summary reach the model when an action starts.
    // (Not inside the method menu: its editors commit with Setup Ok only.)
    if (code >= fe::act_main_screen && !first_pass_ && !in_method_)
        fe::on_action_start(model_, summary_list_);
    switch (code) {
    case post_exit_button:
        return exit_check(true);
    case post_exit_request:
        return exit_check(false);
    case post_startup:
        return startup_messages();
    case fe::act_main_screen:
        return main_screen();
    case post_method_end:
        return method_end();
    case post_method_menu:
        return method_screen();
    case fe::act_setup:
        current_menu_ = fe::act_setup;
        refresh_status();
        return show_screen({&setup_menu_, &status_br_, &status_hw_, &status_adv_, &config_prompt_, &config_field_,
                            &inc_prompt_, &summary_},
                           4, &setup_menu_);
    case fe::act_hardware:
    case fe::act_setup_options:
    case fe::act_advanced:
        return show_menu(code);
    case act_colours:
        colour_menu_.set_current(0);
        return show_screen({&colour_text_, &colour_menu_}, 17, &colour_menu_);
    case fe::act_load:
        load_dialog();
        // The main screen follows whatever the load gave.
        return app_.post(fe::act_main_screen);
    case fe::act_save: {
        // Read before the dialog to know which screen to return to.
        bool from_setup = setup_menu_.isShown();
        save_dialog();
        return app_.post(from_setup ? int{fe::act_setup} : int{fe::act_main_screen});
    }
    case fe::act_start_backup:
        return run_engine(fe::Run::start_backup);
    case fe::act_preview_backup:
        return run_engine(fe::Run::preview_backup);
    case fe::act_start_restore:
        return run_engine(fe::Run::start_restore);
    case fe::act_preview_restore:
        return run_engine(fe::Run::preview_restore);
    case fe::act_display_set:
        return run_engine(fe::Run::display_set);
    case fe::act_edit_list:
        // Remembered so method_end can return to the options menu.
        edit_from_options_ = current_menu_ == fe::act_setup_options;
        in_method_ = true;
        return method_screen();
    case fe::dlg_drive:
        drive_dialog();
        // Dialogs return to the menu kept in current_menu_.
        return app_.post(current_menu_);
    case fe::method_load_list:
    case fe::method_new_list:
    case fe::method_current_list:
    case fe::method_load_tree:
    case fe::method_new_tree:
    case fe::method_current_tree:
        return method_item(code);
    default:
        // Nine colour items, three status windows of sixteen lines; anything else is tried as a
        // choice dialog.
        if (code >= act_colour_item && code < act_colour_item + 9)
            return colour_item(static_cast<std::size_t>(code - act_colour_item));
        if (code >= act_status_step && code < act_status_step + 48)
            return status_step((code - act_status_step) / 16, (code - act_status_step) % 16);
        if (fe::ChoiceDialog id; fe::choice_dialog_for_code(code, id)) {
            if (id == fe::ChoiceDialog::screen_mode)
                screen_mode_dialog();
            else
                choice(id);
            return app_.post(current_menu_);
        }
        // Unknown codes are ignored.
        return;
    }
}

void Session::exit_check(bool by_button) {
    int question = fe::exit_check_message(model_.changed, model_.config_name, by_button);
    // Nothing to ask: end now.
    if (question == 0)
        return finish();
    int answer = fe::show_message(question, fe::kButtonsAll);
    // Cancel keeps the session running.
    if (answer == fe::kAnswerCancel)
        return;
    // Continue on the unsaved-changes question saves under the current name first; other answers
    // end without saving.
    if (question == fe::msg_unsaved_changes && answer == fe::kAnswerContinue)
        fe::save_configuration(model_, model_.config_name, "", true);
    finish();
}

void Session::finish() {
    // Outside the method menu, summary edits are committed so the last-settings file records them.
    if (!in_method_)
        fe::on_action_start(model_, summary_list_);
    model_.start_backup = false;
    fe::write_last_ksx(model_);
    // Set before quit so codes still queued do nothing.
    exiting_ = true;
    app_.quit();
}

void Session::load_dialog() {
    // Asks again only when the file was not found; Cancel, an empty entry or any other result ends
    // it.
    for (;;) {
        int msg = 0;
        auto picks = fe::config_pick_list(&msg);
        if (msg)
            fe::show_message(msg, fe::kButtonsContinueOnly);
        auto name = with_window<FileDialog>(&main_, [&](FileDialog& dlg) {
            dlg.pick_to_field = [](const std::string& e) { return fe::pick_entry_to_field(e); };
            dlg.setup(kLoadExplanation, "Existing Config Files", picks,
                      picks.empty() ? std::string{} : fe::pick_entry_to_field(picks.front()));
            dlg.setText("Load Configuration File");
            dlg.set_help(40, [this](int c) { show_help(c); });
            return dlg.run();
        });
        if (!name)
            return;
        std::string n = trim(*name);
        if (n.empty())
            return;
        // A bare name is looked for in the program directory.
        if (!fe::has_drive_or_dir(n))
            n = fe::program_dir() + n;
        int r = fe::load_configuration(model_, n);
        // The summary is refilled from whatever the load left in the model, even after an error.
        summary_list_.assign(model_.list);
        refresh_status();
        if (r != fe::msg_file_not_found)
            return;
    }
}

void Session::save_dialog() {
    for (;;) {
        auto name = with_window<FileDialog>(&main_, [&](FileDialog& dlg) {
            dlg.setup(kSaveExplanation, "", {}, upper(model_.config_name));
            dlg.setText("Save Configuration File");
            dlg.set_help(41, [this](int c) { show_help(c); });
            return dlg.run();
        });
        if (!name)
            return;
        std::string n = trim(*name);
        if (n.empty())
            return;
        // Summary edits are committed first so they are saved.
        if (!in_method_)
            fe::on_action_start(model_, summary_list_);
        auto r = fe::save_configuration(model_, n, "", false);
        refresh_status();
        // A file that could not be created asks for a name again.
        if (r == fe::SaveResult::create_failed)
            continue;
        // Only a successful save clears the changed flag.
        if (r == fe::SaveResult::saved) {
            model_.changed = false;
            refresh_status();
        }
        return;
    }
}

void Session::run_engine(fe::Run r) {
    // Every early stop returns to the main screen.
    auto back = [this] { app_.post(fe::act_main_screen); };
    if (int msg = fe::check_programs(r, setup_.exe_dir); msg != 0) {
        fe::show_message(msg, fe::kButtonsContinueOnly);
        return back();
    }
    // A non-zero answer from the start-backup checks stops the run.
    if (r == fe::Run::start_backup && fe::start_backup_checks(r, model_.s, dos::current_drive()) != 0)
        return back();
    std::string set_name;
    // Non-backup runs on a DOS drive need a backup set: taken as found, chosen in a dialog when
    // find_backup_sets asks for one, or stopped by its message.
    if (!fe::is_backup_run(r) && model_.s.media == fe::Media::dos_drive) {
        auto choice = fe::find_backup_sets(model_.s.target);
        if (choice.cancelled)
            return back();
        std::string chosen;
        if (choice.needs_dialog) {
            auto name = with_window<FileDialog>(&main_, [&](FileDialog& dlg) {
                dlg.setup(kSetsExplanation, "Existing Backup Sets", choice.sets, choice.sets.front());
                dlg.setText("Existing Backup Sets");
                dlg.set_help(45, [this](int c) { show_help(c); });
                return dlg.run();
            });
            if (!name)
                return back();
            chosen = trim(*name);
        } else if (choice.message != 0) {
            fe::show_message(choice.message, fe::kButtonsContinueOnly);
            return back();
        } else {
            chosen = choice.name;
        }
        // An empty choice, typed or found, ends the run.
        if (chosen.empty())
            return back();
        set_name = fe::set_name_for_run(chosen);
    }

    std::string remembered = model_.config_name;
    // start_backup is set only for this write, so the last-settings file records a start-backup
    // run, then cleared.
    model_.start_backup = r == fe::Run::start_backup;
    fe::write_last_ksx(model_, fe::extra_string(r, model_.s.media, set_name));
    model_.start_backup = false;
    // The display switches use the config name as it was before the write.
    std::string sw = fe::display_switch_string(remembered, display_.graphics, setup_.cl.mono, setup_.cl.nvga, model_.changed);
    std::string launcher = fe::locate_host_program(fe::kLauncherDosName, setup_.exe_dir);
    // run hands the launch plan back after the loop ends; nothing is launched here.
    end_.launch = true;
    end_.plan = fe::build_launch(launcher, r, sw, fe::colour_option(KestrixColors::palette()));
    exiting_ = true;
    app_.quit();
}

// 0 to 15 for a colour, -1 for Esc or Leave as is.
int Session::ask_colour(const std::string& q, int help) {
    return with_window<ColourQuestion>(&main_, [&](ColourQuestion& w) {
        w.set_help(help, [this](int c) { show_help(c); });
        return w.ask(q);
    });
}

void Session::colour_item(std::size_t item) {
    auto& p = KestrixColors::palette();
    // Leave as is and Reset save the palette and go back to the hardware menu; other items ask
    // their questions and return to the colour menu.
    if (item == kColourLeave) {
        colours_changed();
        return app_.post(fe::act_hardware);
    }
    if (item == kColourReset) {
        p = fe::default_palette();
        colours_changed();
        return app_.post(fe::act_hardware);
    }
    int help = kColourItems[item].help;
    // A pair is stored only when both questions were answered.
    auto pair = [&](const std::string& fg_q, const std::string& bg_q, int entry) {
        // Esc on either question leaves this pair unchanged; later questions of the same item are
        // still asked.
        int fg = ask_colour(fg_q, help);
        if (fg < 0)
            return;
        int bg = ask_colour(bg_q, help);
        if (bg < 0)
            return;
        // Dependent entries are recomputed and the theme applied at once, so the next question
        // shows the new colours.
        fe::set_entry_colours(p, entry, static_cast<uint8_t>(fg), static_cast<uint8_t>(bg), false);
        p.apply_dependencies();
        apply_theme(&app_);
    };
    auto named = [&](const std::string& what, int entry) {
        pair("Select the " + what + "\r\nCharacter Color", "Select the " + what + "\r\nBackground Color", entry);
    };
    switch (item) {
    case 0:
        pair("Select the Border Line Color", "Select the Border Background Color", fe::ce_border);
        break;
    case 1: {
        pair("Select the Menu Character Color for the Non-Selected Items",
             "Select the Menu Background Color for the Non-Selected Items", fe::ce_menu_other);
        pair("Select the Menu Character Color for the Selected Item",
             "Select the Menu Background Color for the Selected Item", fe::ce_menu_selected);
        // The hotkey keeps the button's background (the bits above the low four) and takes only a
        // new character colour.
        int hot = ask_colour("Select the Menu Hotkey Character Color", help);
        if (hot >= 0) {
            fe::set_entry_colours(p, fe::ce_hot_key, static_cast<uint8_t>(hot),
                                  static_cast<uint8_t>(p[fe::ce_button].attr >> 4), false);
            p.apply_dependencies();
        }
        break;
    }
    case 2:
        named("Button", fe::ce_button);
        break;
    case 3:
        named("Title", fe::ce_title);
        break;
    case 4:
        named("Prompt", fe::ce_prompt);
        break;
    case 5:
        named("Window", fe::ce_window);
        break;
    case 6:
        named("Window Object", fe::ce_window_object);
        // Window Object asks two pairs: normal and selected.
        named("Selected Window Object", fe::ce_selected_object);
        break;
    default:
        break;
    }
    apply_theme(&app_);
    app_.post(act_colours);
}

void Session::colours_changed() {
    // A failed save is reported, but the colours still apply to this session.
    if (int msg = fe::save_colours(KestrixColors::palette()); msg != 0)
        fe::show_message(msg, fe::kButtonsContinueOnly);
    apply_theme(&app_);
}

void Session::show_menu(int code) {
    current_menu_ = code;
    refresh_status();
    // Any code other than hardware or options shows the advanced menu.
    MenuColumn* menu = code == fe::act_hardware ? &hw_menu_ : code == fe::act_setup_options ? &options_menu_ : &adv_menu_;
    int help = code == fe::act_hardware        ? fe::hardware_menu().help_context
               : code == fe::act_setup_options ? fe::options_menu().help_context
                                               : fe::advanced_menu().help_context;
    show_screen({menu, &status_br_, &status_hw_, &status_adv_}, help, menu);
}

void Session::choice(fe::ChoiceDialog id) {
    const auto& d = fe::choice_dialog(id);
    std::size_t index = with_window<ChoiceWindow>(&main_, [&](ChoiceWindow& w) {
        w.set_help(d.help_context, [this](int c) { show_help(c); });
        return w.ask(d);
    });
    // Negative results are messages to show.
    if (int msg = fe::apply_choice(model_, id, index); msg < 0)
        fe::show_message(msg, fe::kButtonsContinueOnly);
    refresh_status();
}

void Session::screen_mode_dialog() {
    const auto& d = fe::choice_dialog(fe::ChoiceDialog::screen_mode);
    std::size_t index = with_window<ChoiceWindow>(&main_, [&](ChoiceWindow& w) {
        w.set_help(d.help_context, [this](int c) { show_help(c); });
        return w.ask(d);
    });
    // A terminal has no graphics display: a graphics request keeps the
    // text display, so nothing is rebuilt.
    fe::ScreenSwitch plan = fe::plan_screen_switch(display_.screen_mode, index, setup_.cl, hardware_);
    // Only a real change of display reapplies the theme and redraws.
    if (plan.rebuild) {
        display_ = plan.display;
        apply_theme(&app_);
        main_.redraw();
    }
}

void Session::drive_dialog() {
    std::string preset = model_.s.target;
    // Repeats with the rejected text preset until it is accepted or the window is cancelled.
    for (;;) {
        auto field = with_window<EntryWindow>(&main_, [&](EntryWindow& w) {
            w.set_help(15, [this](int c) { show_help(c); });
            return w.ask("", std::string{fe::kDriveEntryExplanation}, "Drive ", fe::kDriveFieldColumns,
                         fe::kDriveFieldMax, preset);
        });
        if (!field)
            return;
        fe::DriveEntry e = fe::enter_drive(model_, *field);
        refresh_status();
        if (e.message == 0)
            return;
        fe::show_message(e.message, fe::kButtonsContinueOnly);
        preset = e.text;
    }
}

void Session::status_step(int window, int line) {
    const auto& w = fe::status_windows().at(static_cast<std::size_t>(window));
    // at throws past the three windows; the line is checked here.
    if (line < 0 || static_cast<std::size_t>(line) >= w.lines.size())
        return;
    if (int msg = fe::step_status(model_, w.lines[static_cast<std::size_t>(line)]); msg < 0)
        fe::show_message(msg, fe::kButtonsContinueOnly);
    refresh_status();
    // The focus stays on the status window that was used.
    StatusBox* boxes[] = {&status_br_, &status_hw_, &status_adv_};
    boxes[window]->setFocus();
    boxes[window]->redraw();
    // Drawn now: the kit flushes by itself only after an event of its own.
    main_.flush();
}

void Session::method_screen() {
    show_screen({&method_text_, &method_menu_}, fe::kMethodHelp, &method_menu_);
}

// Same dialog as load_dialog, with its own help context and no retry loop.
std::optional<std::string> Session::pick_previous() {
    int msg = 0;
    auto picks = fe::config_pick_list(&msg);
    if (msg)
        fe::show_message(msg, fe::kButtonsContinueOnly);
    return with_window<FileDialog>(&main_, [&](FileDialog& dlg) {
        dlg.pick_to_field = [](const std::string& e) { return fe::pick_entry_to_field(e); };
        dlg.setup(kLoadExplanation, "Existing Config Files", picks,
                  picks.empty() ? std::string{} : fe::pick_entry_to_field(picks.front()));
        dlg.setText("Load Configuration File");
        dlg.set_help(fe::kPickPreviousHelp, [this](int c) { show_help(c); });
        return dlg.run();
    });
}

std::optional<std::string> Session::ask_parent(bool tree) {
    return with_window<EntryWindow>(&main_, [&](EntryWindow& w) {
        w.set_help(fe::kParentHelp, [this](int c) { show_help(c); });
        return w.ask("", std::string{fe::parent_explanation(tree)}, std::string{fe::kParentPrompt},
                     fe::kParentFieldColumns, fe::kParentFieldMax, std::string{fe::kParentPreset});
    });
}

void Session::method_item(int code) {
    fe::EditorMode mode = fe::EditorMode::none;
    switch (code) {
    case fe::method_current_list:
        mode = fe::use_current_list(model_, editor_list_);
        break;
    case fe::method_load_list:
        if (auto f = pick_previous())
            mode = fe::load_previous_file_list(*f, editor_list_);
        break;
    case fe::method_new_list:
        if (auto f = ask_parent(false))
            mode = fe::define_new_file_list(*f, editor_list_);
        break;
    case fe::method_current_tree:
        mode = fe::use_current_tree(model_, editor_list_, tree_);
        break;
    case fe::method_load_tree:
        // Loading a tree may ask for another file; the pick repeats while again is set and the
        // dialog is not cancelled.
        for (;;) {
            auto f = pick_previous();
            if (!f)
                break;
            bool again = false;
            mode = fe::load_previous_file_tree(*f, editor_list_, tree_, again);
            if (!again)
                break;
        }
        break;
    case fe::method_new_tree:
        if (auto f = ask_parent(true))
            mode = fe::define_new_tree(*f, tree_);
        break;
    default:
        break;
    }
    // Mode none, from a cancel or failed item, opens nothing; the method menu returns either way.
    open_editor(mode);
    app_.post(post_method_menu);
}

void Session::open_editor(fe::EditorMode mode) {
    if (mode == fe::EditorMode::list) {
        bool ok = with_window<ListEditorWindow>(&main_, [&](ListEditorWindow& w) {
            w.set_help(fe::kListEditorHelp, [this](int c) { show_help(c); });
            return w.run(editor_list_, model_.changed);
        });
        // Only an OK commits the editor's list to the model.
        if (ok)
            fe::setup_ok(model_, editor_list_);
    } else if (mode == fe::EditorMode::tree) {
        bool ok = with_window<TreeEditorWindow>(&main_, [&](TreeEditorWindow& w) {
            w.set_help(fe::kTreeHelp, [this](int c) { show_help(c); });
            return w.run(tree_);
        });
        // Only an OK commits the tree's marks to the model.
        if (ok)
            fe::tree_setup_ok(tree_, model_);
    }
}

void Session::method_end() {
    fe::end_method_menu(editor_list_, tree_);
    // Summary edits commit at action start again; the return code depends on whether the editor
    // was opened from the options menu.
    in_method_ = false;
    fe::on_main_screen_shown(model_, summary_list_);
    summary_.reset_view();
    app_.post(fe::edit_list_return_code(edit_from_options_));
}

SessionEnd Session::run() {
    main_.show();
    // Queued before exec so the start-up messages run inside the main loop.
    app_.post(post_startup);
    app_.exec();
    return end_;
}

void Session::startup_messages() {
    if (setup_.note != 0)
        fe::show_message(setup_.note, fe::kButtonsContinueOnly);
    // After an engine run its exit code may give a message; a fresh start gets a clean-slate list
    // and, without a help file, a notice.
    if (setup_.cl.reentry && setup_.cl.has_result) {
        if (int msg = fe::exit_code_message(setup_.cl.engine_result); msg != 0)
            fe::show_message(msg, fe::kButtonsContinueOnly);
    } else if (!setup_.cl.reentry) {
        model_.list = fe::clean_slate_lines();
        summary_list_.assign(model_.list);
        if (!help_) {
            std::string name{fe::kHelpFileName};
            with_window<MessageCenter>(
            &main_, [&](MessageCenter& w) { return w.show_text(fe::help_missing_text(name), fe::kButtonsContinueOnly); });
        }
    }
    app_.post(fe::act_main_screen);
}

} // namespace

SessionEnd run_session(const SessionSetup& setup, int argc, char** argv) {
    // The session lives only for this call; its destructor unhooks the callbacks.
    Session s{setup, argc, argv};
    return s.run();
}

} // namespace ui
