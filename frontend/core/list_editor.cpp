/*
 * Implements the list editor's logic without drawing anything. A WorkingList holds the spec lines
 * and a focused row, and its edits report a change only by setting the caller's flag to true. The
 * commit functions copy lines between the model list and the working list at fixed points of the
 * screen flow. A new list comes either from clean_slate_lines or from a recursive DOS directory
 * walk run inside a WaitingWindow, which is shown and hidden through one process-wide hook.
 * Failures are reported through show_message, except a user cancel (-33).
 */
#include "frontend/core/list_editor.h"

#include "frontend/core/config_file.h"
#include "frontend/core/files.h"
#include "frontend/core/messages.h"
#include "frontend/core/text.h"

#include <algorithm>
#include <new>
#include <utility>

namespace fe {
namespace {

// A function-local static, so the hook exists before any WaitingWindow is built; while it is
// empty, windows do nothing.
WaitingHook& waiting_hook() {
    static WaitingHook h;
    return h;
}

// One line per directory: "C:\USER\" gives "C:\USER\*.*", include, subdirectories off, cut to
// kSpecTextMax so deep paths still fit.
SpecLine dir_line(const std::string& dir) {
    SpecLine l{dir + "*.*", SpecKind::include, false};
    if (l.text.size() > kSpecTextMax)
        l.text.resize(kSpecTextMax);
    return l;
}

// Subdirectory names of `dir` (ending in a backslash), in the order DOS
// returns them. False after a Cancel at a critical error. A directory that
// cannot be listed has none.
bool list_subdirs(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    dos::FindData fd;
    // Hidden and system attributes are requested so that such directories are walked too; files
    // also come back and are dropped by the directory test below.
    dos::Err e = retry_find_first(dir + "*.*", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY, fd);
    while (e == dos::ok) {
        std::string_view n = fd.name;
        if ((fd.attr & dos::ATTR_DIRECTORY) && n != "." && n != "..")
            names.emplace_back(n);
        e = retry_find_next(fd);
    }
    // The loop stops on any error, the end of entries included, so only this flag separates a
    // Cancel from an ordinary end; it is read before the search is closed.
    bool cancelled = critical_error_flag();
    dos::find_close(fd);
    return !cancelled;
}

int walk_list(const std::string& dir, std::vector<SpecLine>& out) {
    std::vector<std::string> subdirs;
    if (!list_subdirs(dir, subdirs))
        return msg_cancelled_by_user;
    for (const auto& name : subdirs) {
        std::string sub = dir + name + "\\";
        out.push_back(dir_line(sub));
        // The check comes after the push, so a full walk stops with exactly kMaxSpecLines lines.
        if (out.size() >= kMaxSpecLines)
            return msg_too_many_lines;
        if (int r = walk_list(sub, out); r != 1)
            return r;
    }
    return 1;
}

} // namespace

void set_waiting_hook(WaitingHook hook) { waiting_hook() = std::move(hook); }

// Both the constructor and the destructor look up the current hook. A scoped WaitingWindow
// therefore brackets a walk with a show call and a hide call that carries an empty text.
WaitingWindow::WaitingWindow(std::string_view text) {
    if (waiting_hook())
        waiting_hook()(true, text);
}

WaitingWindow::~WaitingWindow() {
    if (waiting_hook())
        waiting_hook()(false, {});
}

std::string_view kind_label(SpecKind k) {
    switch (k) {
    case SpecKind::exclude: return "Exclude";
    case SpecKind::include_all: return "Inc All";
    default: return "Include";
    }
}

std::string_view subdir_label(bool subdirs) { return subdirs ? "Subdir" : "No Sub"; }

// Every kind other than include and exclude, include_all among them, steps back to include.
SpecKind next_kind(SpecKind k) {
    switch (k) {
    case SpecKind::include: return SpecKind::exclude;
    case SpecKind::exclude: return SpecKind::include_all;
    default: return SpecKind::include;
    }
}

// Clamps to the last line: with 5 lines, row 9 gives 4; an empty list keeps 0.
void WorkingList::set_current(std::size_t row) {
    current_ = lines_.empty() ? 0 : std::min(row, lines_.size() - 1);
}

// Lines past kMaxSpecLines are dropped, and the focus returns to the top because the old focus may
// lie past the new list.
void WorkingList::assign(std::vector<SpecLine> lines) {
    lines_ = std::move(lines);
    if (lines_.size() > kMaxSpecLines)
        lines_.resize(kMaxSpecLines);
    current_ = 0;
}

void WorkingList::clear() {
    lines_.clear();
    current_ = 0;
}

// A row past the end is ignored and leaves `changed` as it was; these edits only ever set the
// flag, never clear it.
void WorkingList::step_kind(std::size_t row, bool& changed) {
    if (row >= lines_.size())
        return;
    lines_[row].kind = next_kind(lines_[row].kind);
    changed = true;
}

void WorkingList::toggle_subdirs(std::size_t row, bool& changed) {
    if (row >= lines_.size())
        return;
    lines_[row].subdirs = !lines_[row].subdirs;
    changed = true;
}

void WorkingList::set_text(std::size_t row, std::string_view text, bool& changed) {
    if (row >= lines_.size())
        return;
    lines_[row].text = std::string(text.substr(0, kSpecTextMax));
    changed = true;
}

bool WorkingList::insert_line(bool& changed) {
    if (lines_.empty()) {
        lines_.push_back(SpecLine{"C:\\*.*", SpecKind::include, true});
        current_ = 0;
    } else if (lines_.size() >= kMaxSpecLines) {
        return false;
    } else {
        // The copy is made before inserting because insert may reallocate and invalidate a
        // reference into lines_. The copy lands at current_ and pushes the original down one, so
        // the focus rests on the copy.
        SpecLine copy = lines_[current_];
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(current_), std::move(copy));
    }
    changed = true;
    return true;
}

bool WorkingList::delete_line(bool& changed) {
    if (lines_.size() <= 1)
        return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(current_));
    // With 3 lines and the focus on 2, deleting leaves 2 lines with the focus on 1.
    if (current_ >= lines_.size())
        current_ = lines_.size() - 1;
    changed = true;
    return true;
}

void on_main_screen_shown(const Model& m, WorkingList& w) { w.assign(m.list); }

void on_action_start(Model& m, const WorkingList& w) { m.list = w.lines(); }

// The lists are compared before the copy, so only a real difference raises the flag; an earlier
// true flag is never cleared.
void setup_ok(Model& m, const WorkingList& w) {
    if (m.list != w.lines())
        m.changed = true;
    m.list = w.lines();
}

void on_method_menu_end(WorkingList& w) { w.clear(); }

std::string_view method_explanation() {
    return "Kestrix allows you two methods to define the files to include and exclude. You may use a directory "
           "tree to select individual files and directories to INCLUDE or EXCLUDE. Or, you may use a file "
           "list that names all of the files with DOS file names and wildcards. With each method "
           "you may use a previous definition, provide a new definition, or use the current definition. ";
}

const std::vector<MenuItem>& method_menu_items() {
    static const std::vector<MenuItem> items{
        {"~Load a Previous file list", 48, method_load_list},
        {"~Define a New list", 47, method_new_list},
        {"~Use a Current list ", 46, method_current_list},
        {"Load a ~Previous file tree", 48, method_load_tree},
        {"Define a ~New tree", 51, method_new_tree},
        {"Use a ~Current tree ", 46, method_current_tree},
        {"~Return to Previous Menu ", 34, 0},
    };
    return items;
}

std::string_view parent_explanation(bool tree) {
    if (tree)
        return "Kestrix can build a directory tree below a parent directory, on which you mark the directories "
               "and files to include. Enter the parent directory, for example C:\\USER to see C:\\USER and all "
               "of the directories below it. C:\\ gives a tree of all of the directories of drive C. ";
    return "Kestrix can start the file list from a parent directory: every directory below it gets "
           "a line of its own, which you can then change, exclude or delete. Enter the parent directory, for "
           "example C:\\USER, or leave the field blank to start with a clean slate. ";
}

std::string parent_from_field(std::string_view field) { return without_blanks(field); }

// 25 rows give 13 list rows and button row 20; 30 rows give 13 and 21.
int list_rows_height(int screen_rows) { return screen_rows >= 28 ? screen_rows - 17 : screen_rows - 12; }
int editor_button_row(int screen_rows) { return screen_rows >= 28 ? screen_rows - 9 : screen_rows - 5; }
// The product is taken before dividing: 80 columns give 9, 25, 41 and 57 for k from 1 to 4.
int editor_button_column(int screen_columns, int k) { return k * screen_columns / 5 - 7; }

// Blanks are removed last, so a field of "MY LIST" becomes program_dir() followed by "MYLIST".
std::string previous_list_name(std::string_view field) {
    std::string name(field);
    if (!name.empty() && name.front() == '#')
        name.erase(0, 1);
    else if (!has_drive_or_dir(name))
        name = program_dir() + name;
    return without_blanks(name);
}

int load_previous_list(std::string_view field, WorkingList& w) {
    ReadResult rr = read_configuration(previous_list_name(field));
    // A failed read leaves `w` untouched; -33 goes back unshown.
    if (rr.result < 0) {
        if (rr.result != msg_cancelled_by_user)
            show_message(rr.result, kButtonsContinueOnly);
        return rr.result;
    }
    w.assign(std::move(rr.list));
    return rr.result;
}

// A parent without a trailing backslash gets one, so "C:" and "C:\" both start at "C:\*.*". On
// bad_alloc, `out` keeps the lines added before it.
int build_directory_list(std::string_view parent, std::vector<SpecLine>& out) {
    out.clear();
    try {
        std::string p(parent);
        if (p.empty() || p.back() != '\\')
            p += '\\';
        out.push_back(dir_line(p));
        return walk_list(p, out);
    } catch (const std::bad_alloc&) {
        return msg_out_of_memory;
    }
}

std::vector<SpecLine> clean_slate_lines() {
    std::vector<SpecLine> l(kFreshLines, SpecLine{"", SpecKind::include, true});
    l[0].text = "C:\\*.*";
    return l;
}

int define_new_list(std::string_view parent_field, WorkingList& w) {
    std::string parent = parent_from_field(parent_field);
    // A field of blanks only is emptied by parent_from_field and leads to the clean slate, with
    // result 1.
    if (parent.empty()) {
        w.assign(clean_slate_lines());
        return 1;
    }
    std::vector<SpecLine> lines;
    int r;
    {
        // The window lives only for the walk, so it is gone before any message is shown.
        WaitingWindow wait(kWaitingList);
        r = build_directory_list(parent, lines);
    }
    w.assign(std::move(lines));
    if (r == msg_too_many_lines || r == msg_out_of_memory)
        show_message(r, kButtonsContinueOnly);
    return r;
}

} // namespace fe
