#include "frontend/ui/frontend.h"

#include "frontend/core/colours.h"
#include "frontend/core/config_file.h"
#include "frontend/core/files.h"
#include "frontend/core/help.h"
#include "frontend/core/memory.h"
#include "frontend/core/messages.h"
#include "frontend/ui/dialogs.h"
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
    act_colours = 10300,      // the colour menu
    act_colour_item = 10301,  // + item index: one colour item chosen
};

// The application with the front end's own action queue: a menu item only
// posts its code; the queue is drained here, outside every kit handler.
class KestrixApp final : public finalcut::FApplication {
public:
    KestrixApp(const int& argc, char** argv) : finalcut::FApplication{argc, argv} {}
    void post(int code) { queue_.push_back(code); }
    std::function<void(int)> perform;
protected:
    void processExternalUserEvent() override {
        // Modal windows of an action run nested loops: they must not start
        // the next action.
        if (busy_)
            return;
        while (!queue_.empty() && !isQuit()) {
            int code = queue_.front();
            queue_.pop_front();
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
    void adjustSize() override {
        finalcut::FDialog::adjustSize();
        if (on_resize)
            on_resize();
    }
    void drawBorder() override {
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

std::string upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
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
    "in the current directory (indicated with a directory specification).\n\r\nPlease enter the File "
    "Specification for the Configuration File: ";
const char* kSaveExplanation =
    "Kestrix allows you to specify the configuration file you wish to use.  The extension is fixed as .KSX. "
    "These files are stored in Kestrix program directory unless otherwise specified. \r\n\nPlease enter the "
    "File Specification for the Configuration File: ";
const char* kSetsExplanation =
    "Kestrix allows you to specify the specific backup set you used for DOS backup application (like "
    "networks and removeable drives). In these cases multiple backup sets may be found on the drives and it "
    "is necessary to specify this backup set in order to perform the Restore (or preview).  The extension is "
    "fixed and will be ignored if entered. \n\r\nPlease enter the File Specification for the Backup Set "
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
    finalcut::FTextView colour_text_{&main_};
    MenuColumn colour_menu_{&main_};
    StatusBox status_br_{&main_};
    StatusBox status_hw_{&main_};
    StatusBox status_adv_{&main_};
    finalcut::FLabel config_prompt_{&main_};
    finalcut::FLineEdit config_field_{&main_};
    finalcut::FLabel inc_prompt_{&main_};
    SummaryView summary_{&main_};
    std::vector<std::unique_ptr<finalcut::FLabel>> key_lines_;
    OutOfMemoryWindow out_of_memory_;

    std::vector<finalcut::FWidget*> placed_;
    std::vector<finalcut::FWidget*> screen_widgets_;
    int rows_ = 25;
    int cols_ = 80;
    int screen_help_ = 3;
    fe::DisplayChoice display_;
    bool first_pass_ = true;
    bool exiting_ = false;
    std::optional<fe::HelpFile> help_;
    std::string help_error_;
    fe::Model model_;
    std::vector<fe::SpecLine> working_;
    SessionEnd end_;
};

Session::Session(const SessionSetup& setup, int argc, char** argv)
    : setup_{setup}, argc_{argc}, app_{argc_, argv} {
    app_.perform = [this](int code) { perform(code); };
    build();
}

Session::~Session() {
    fe::install_out_of_memory_handler(report_out_of_memory_plainly);
    fe::set_message_center(nullptr);
    fe::set_hardware_error_prompt(nullptr);
}

void Session::build() {
    KestrixColors::mono() = setup_.cl.mono;
    fe::Palette p = fe::default_palette();
    fe::load_colours(p);
    KestrixColors::palette() = p;
    finalcut::FWidget::setColorTheme<KestrixColors>();

    rows_ = std::max<int>(25, static_cast<int>(app_.getDesktopHeight()));
    cols_ = std::max<int>(80, static_cast<int>(app_.getDesktopWidth()));
    // A terminal has no graphics hardware: a graphics request falls back to
    // the text display, and "/T" travels in the display-switch string.
    fe::DisplayHardware hardware;
    hardware.graphics_available = false;
    hardware.text_available = true;
    hardware.text_columns = cols_;
    display_ = fe::choose_display(fe::requested_mode(setup_.cl), setup_.cl, hardware);

    // The title's trailing blanks would push it past an 80-column bar.
    std::string title{fe::main_title()};
    title.erase(title.find_last_not_of(' ') + 1);
    main_.setText(dos_text(title));
    main_.unsetShadow();
    main_.on_resize = [this] { resized(); };
    main_.on_close_request = [this] { app_.post(post_exit_request); };
    finalcut::FWidget::setMainWidget(&main_);

    // Each question gets a window of its own, made when it is asked: the kit
    // draws a window reliably only on its first showing.
    fe::set_message_center([this](int number, int mask) { return with_window<MessageCenter>(&main_, [&](MessageCenter& w) { return w.show(number, mask); });
    });

    // The help file beside the program.
    std::string help_path = fe::find_help_file(setup_.exe_dir);
    if (!help_path.empty())
        help_ = fe::HelpFile::load(help_path, help_error_);

    // From here on the Out of Memory window reports an exhausted heap.
    fe::install_out_of_memory_handler([this] {
        // The reserve is gone; the simulated limit must not stop the window
        // from being drawn.
        fe::heap_set_cap(0);
        int attr = KestrixColors::palette()[fe::ce_window].attr;
        out_of_memory_.show_and_wait(attr & 15, attr >> 4);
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
    int inner_w = cols_ - 2, inner_h = rows_ - 3;
    main_.setGeometry(FPoint{1, 1}, FSize{static_cast<std::size_t>(cols_), static_cast<std::size_t>(rows_)}, false);
    int left = (inner_w - 30) / 2;
    menu_.setGeometry(at(left - 13, 2), FSize{26, menu_.rows()}, false);
    exit_btn_.setGeometry(at(left - 7, 14), FSize{16, 1}, false);
    setup_menu_.setGeometry(at(left - 16, 2), FSize{32, setup_menu_.rows()}, false);
    hw_menu_.setGeometry(at(left - 17, 2), FSize{34, hw_menu_.rows()}, false);
    int sx = inner_w - 31;
    status_br_.setGeometry(at(sx, 0), FSize{31, 7}, false);
    status_hw_.setGeometry(at(sx, 7), FSize{31, 4}, false);
    status_adv_.setGeometry(at(sx, 11), FSize{31, 7}, false);

    bool key_summary = rows_ >= 26;
    int key_row = inner_h - 4;
    int bottom = key_summary ? key_row - 1 : inner_h - 1;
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
    menu_.on_choose = [this, main_items](std::size_t i) { app_.post(main_items[i].action); };
    menu_.on_escape = [this] { app_.post(post_exit_request); };

    exit_btn_.setText("E&xit Kestrix");
    exit_btn_.unsetShadow();
    exit_btn_.addCallback("clicked", [this] { app_.post(post_exit_button); });

    setup_menu_.set_items(items_of(fe::setup_menu_items()));
    auto setup_items = fe::setup_menu_items();
    setup_menu_.on_choose = [this, setup_items](std::size_t i) { app_.post(setup_items[i].action); };
    setup_menu_.on_escape = [this] { app_.post(fe::act_main_screen); };

    // The hardware menu as far as it is built: colours and the way back.
    hw_menu_.set_items({{" Set Window ~Colors ", 17}, {" ~Return to Previous Menu ", 34}});
    hw_menu_.on_choose = [this](std::size_t i) { app_.post(i == 0 ? int{act_colours} : int{fe::act_setup}); };
    hw_menu_.on_escape = [this] { app_.post(fe::act_setup); };

    colour_text_.setGeometry(at(1, 2), FSize{62, 8}, false);
    colour_text_.setFocusable(false);
    for (const auto& line : wrap(kColourExplanation, 58))
        colour_text_.append(dos_text(line));
    std::vector<MenuColumn::Item> citems;
    for (const auto& c : kColourItems)
        citems.push_back({c.text, c.help});
    colour_menu_.set_items(citems);
    colour_menu_.setGeometry(at(12, 10), FSize{20, colour_menu_.rows()}, false);
    colour_menu_.on_choose = [this](std::size_t i) { app_.post(act_colour_item + static_cast<int>(i)); };
    colour_menu_.on_escape = [this] { app_.post(act_colour_item + static_cast<int>(kColourLeave)); };

    status_br_.set_title("Backup/Restore Status");
    status_hw_.set_title("Hardware Status");
    status_adv_.set_title("Advanced Setup Status");

    config_prompt_.setText("Config File ");
    config_prompt_.setGeometry(at(0, 16), FSize{12, 1}, false);
    config_field_.setGeometry(at(14, 16), FSize{30, 1}, false);
    config_field_.setReadOnly();
    config_field_.unsetShadow();
    config_field_.setFocusable(false);
    inc_prompt_.setText("Inc/Exc        File Specification");
    inc_prompt_.setGeometry(at(0, 17), FSize{34, 1}, false);

    for (const auto& line : fe::key_summary_lines()) {
        auto l = std::make_unique<finalcut::FLabel>(&main_);
        l->setText(dos_text(line));
        key_lines_.push_back(std::move(l));
    }
    place();

    screen_widgets_ = {&menu_,      &exit_btn_,      &setup_menu_,   &hw_menu_,       &colour_text_,
                       &colour_menu_, &status_br_,   &status_hw_,    &status_adv_,    &config_prompt_,
                       &config_field_, &inc_prompt_, &summary_};
    for (auto* w : screen_widgets_)
        w->hide();
}

int Session::current_help() const {
    // The current item of the screen's menu carries the context.
    for (const MenuColumn* m : {&menu_, &setup_menu_, &hw_menu_, &colour_menu_})
        if (m->isShown() && m->current_help() != 0)
            return m->current_help();
    return screen_help_;
}

void Session::show_help(int context) {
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
    refocus();
}

// Back to the screen's menu after a window of the kit took the focus.
void Session::refocus() {
    for (MenuColumn* m : {&menu_, &setup_menu_, &hw_menu_, &colour_menu_})
        if (m->isShown()) {
            m->setFocus();
            m->redraw();
        }
}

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
    const auto& s = model_.s;
    status_br_.set_lines({fe::status_type(s.type), fe::status_archive(s.archive_cleared),
                          fe::status_compression(s.compression), fe::status_verify(s.verify),
                          fe::status_overwrite(s.overwrite_warnings)});
    status_hw_.set_lines({fe::status_media(s.media), fe::status_drive(s.target)});
    status_adv_.set_lines({fe::status_log(s.log_kept), fe::status_format(s.format), fe::status_delete(s.delete_on),
                           fe::status_hidden(s.hidden_included), fe::status_system(s.system_included)});
    config_field_.setText(dos_text(upper(model_.config_name)));
    // Only a name longer than the field shows can be scrolled through.
    config_field_.setFocusable(model_.config_name.size() > 27);
    if (config_field_.isShown())
        config_field_.redraw();
}

void Session::main_screen() {
    if (first_pass_) {
        if (setup_.cl.reentry) {
            std::string remembered = setup_.cl.config;
            fe::load_configuration(model_, fe::program_dir() + std::string{fe::kLastKsx});
            model_.config_name = remembered;
            model_.changed = setup_.cl.changed;
        } else {
            std::string name = setup_.cl.config;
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
    working_ = model_.list;
    summary_.set_list(working_);
    refresh_status();
    show_screen({&menu_, &exit_btn_, &status_br_, &status_hw_, &status_adv_, &config_prompt_, &config_field_,
                 &inc_prompt_, &summary_},
                3, &menu_);
}

void Session::perform(int code) {
    if (exiting_)
        return;
    // Edits in the summary reach the model when an action starts.
    if (code >= fe::act_main_screen && !first_pass_)
        model_.list = working_;
    switch (code) {
    case post_exit_button:
        return exit_check(true);
    case post_exit_request:
        return exit_check(false);
    case post_startup:
        return startup_messages();
    case fe::act_main_screen:
        return main_screen();
    case fe::act_setup:
        refresh_status();
        return show_screen({&setup_menu_, &status_br_, &status_hw_, &status_adv_, &config_prompt_, &config_field_,
                            &inc_prompt_, &summary_},
                           4, &setup_menu_);
    case fe::act_hardware:
        return show_screen({&hw_menu_, &status_br_, &status_hw_, &status_adv_}, 13, &hw_menu_);
    case act_colours:
        colour_menu_.set_current(0);
        return show_screen({&colour_text_, &colour_menu_}, 17, &colour_menu_);
    case fe::act_load:
        load_dialog();
        return app_.post(fe::act_main_screen);
    case fe::act_save: {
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
    case fe::act_setup_options:
    case fe::act_advanced:
        // Their menus come with the setup dialogs; the setup menu stays.
        return app_.post(fe::act_setup);
    case fe::act_edit_list:
        return app_.post(fe::act_main_screen);
    default:
        if (code >= act_colour_item && code < act_colour_item + 9)
            return colour_item(static_cast<std::size_t>(code - act_colour_item));
        return;
    }
}

void Session::exit_check(bool by_button) {
    int question = fe::exit_check_message(model_.changed, model_.config_name, by_button);
    if (question == 0)
        return finish();
    int answer = fe::show_message(question, fe::kButtonsAll);
    if (answer == fe::kAnswerCancel)
        return;
    if (question == fe::msg_unsaved_changes && answer == fe::kAnswerContinue)
        fe::save_configuration(model_, model_.config_name, "", true);
    finish();
}

void Session::finish() {
    model_.list = working_;
    model_.start_backup = false;
    fe::write_last_ksx(model_);
    exiting_ = true;
    app_.quit();
}

void Session::load_dialog() {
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
        if (!fe::has_drive_or_dir(n))
            n = fe::program_dir() + n;
        int r = fe::load_configuration(model_, n);
        working_ = model_.list;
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
        model_.list = working_;
        auto r = fe::save_configuration(model_, n, "", false);
        refresh_status();
        if (r == fe::SaveResult::create_failed)
            continue;
        if (r == fe::SaveResult::saved) {
            model_.changed = false;
            refresh_status();
        }
        return;
    }
}

void Session::run_engine(fe::Run r) {
    auto back = [this] { app_.post(fe::act_main_screen); };
    if (int msg = fe::check_programs(r, setup_.exe_dir); msg != 0) {
        fe::show_message(msg, fe::kButtonsContinueOnly);
        return back();
    }
    if (r == fe::Run::start_backup && fe::start_backup_checks(r, model_.s, dos::current_drive()) != 0)
        return back();
    std::string set_name;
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
        if (chosen.empty())
            return back();
        set_name = fe::set_name_for_run(chosen);
    }

    std::string remembered = model_.config_name;
    model_.start_backup = r == fe::Run::start_backup;
    fe::write_last_ksx(model_, fe::extra_string(r, model_.s.media, set_name));
    model_.start_backup = false;
    std::string sw = fe::display_switch_string(remembered, display_.graphics, setup_.cl.mono, setup_.cl.nvga, model_.changed);
    std::string launcher = fe::locate_host_program(fe::kLauncherDosName, setup_.exe_dir);
    end_.launch = true;
    end_.plan = fe::build_launch(launcher, r, sw, fe::colour_option(KestrixColors::palette()));
    exiting_ = true;
    app_.quit();
}

int Session::ask_colour(const std::string& q, int help) {
    return with_window<ColourQuestion>(&main_, [&](ColourQuestion& w) {
        w.set_help(help, [this](int c) { show_help(c); });
        return w.ask(q);
    });
}

void Session::colour_item(std::size_t item) {
    auto& p = KestrixColors::palette();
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
        int fg = ask_colour(fg_q, help);
        if (fg < 0)
            return;
        int bg = ask_colour(bg_q, help);
        if (bg < 0)
            return;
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
        named("Selected Window Object", fe::ce_selected_object);
        break;
    default:
        break;
    }
    apply_theme(&app_);
    app_.post(act_colours);
}

void Session::colours_changed() {
    if (int msg = fe::save_colours(KestrixColors::palette()); msg != 0)
        fe::show_message(msg, fe::kButtonsContinueOnly);
    apply_theme(&app_);
}

SessionEnd Session::run() {
    main_.show();
    app_.post(post_startup);
    app_.exec();
    return end_;
}

void Session::startup_messages() {
    if (setup_.note != 0)
        fe::show_message(setup_.note, fe::kButtonsContinueOnly);
    if (setup_.cl.reentry && setup_.cl.has_result) {
        if (int msg = fe::exit_code_message(setup_.cl.engine_result); msg != 0)
            fe::show_message(msg, fe::kButtonsContinueOnly);
    } else if (!setup_.cl.reentry) {
        model_.list = fe::fresh_lines();
        working_ = model_.list;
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
    Session s{setup, argc, argv};
    return s.run();
}

} // namespace ui
