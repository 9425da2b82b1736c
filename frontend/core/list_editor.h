// The include/exclude editor without its windows: the method menu, the
// rows of a list display, the working list with Insert and Delete, the
// commit rules between the working list and the model list, a list from a
// previous file, and a list seeded from a parent directory.
#pragma once

#include "frontend/core/model.h"
#include "frontend/core/startup.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fe {

// ---------------------------------------------------------------------------
// The Kestrix Waiting window, shown around a directory walk. The drawing
// side installs a hook; it is called with shown=true and the text before a
// walk and with shown=false after it. Without a hook nothing is shown.
using WaitingHook = std::function<void(bool shown, std::string_view text)>;
void set_waiting_hook(WaitingHook hook);
inline constexpr std::string_view kWaitingTitle = "Kestrix Waiting";
inline constexpr std::string_view kWaitingTree = "Waiting to build directory tree";
inline constexpr std::string_view kWaitingList = "Build Directory List";
inline constexpr int kWaitingColumn = 20, kWaitingRow = 11, kWaitingHeight = 5;
// Shows the window for its lifetime.
class WaitingWindow {
public:
    explicit WaitingWindow(std::string_view text);
    ~WaitingWindow();
    WaitingWindow(const WaitingWindow&) = delete;
    WaitingWindow& operator=(const WaitingWindow&) = delete;
};

// ---------------------------------------------------------------------------
// Rows of a list display (the editor and the main-screen summary alike):
// a kind button, a text field, a subdirectory button.
inline constexpr int kKindColumns = 10;
inline constexpr int kTextColumns = 52;           // visible; the text holds up to kSpecTextMax
inline constexpr int kSubdirColumns = 9;
inline constexpr int kSubdirColumn = 64;
std::string_view kind_label(SpecKind k);          // "Include", "Exclude", "Inc All"
std::string_view subdir_label(bool subdirs);      // "Subdir", "No Sub"
// Include -> Exclude -> Inc All -> Include.
SpecKind next_kind(SpecKind k);

// The working list of the screen (editor or summary) with its current
// line. Every edit that changes the list sets `changed` (the model's
// changed flag).
class WorkingList {
public:
    WorkingList() = default;
    // At most 1024 lines are taken.
    explicit WorkingList(std::vector<SpecLine> lines) { assign(std::move(lines)); }

    const std::vector<SpecLine>& lines() const { return lines_; }
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    // The row holding the focus (0 on an empty list).
    std::size_t current() const { return current_; }
    void set_current(std::size_t row);
    void assign(std::vector<SpecLine> lines);
    void clear();

    // Kind button: steps the kind. Subdirectory button: toggles it.
    void step_kind(std::size_t row, bool& changed);
    void toggle_subdirs(std::size_t row, bool& changed);
    // Leaving a text field: the text stays in the line (cut to 80).
    void set_text(std::size_t row, std::string_view text, bool& changed);
    // "~Insert Line": on an empty list line 0 becomes C:\*.* include with
    // subdirectories; on a full list (1024) nothing; otherwise a copy of
    // the current line is inserted at the current position, which keeps
    // the focus. Returns whether the list changed.
    bool insert_line(bool& changed);
    // "~Delete Line": nothing when one line (or none) is left; otherwise
    // the current line goes and the focus stays at its position (or the
    // new last line). Returns whether the list changed.
    bool delete_line(bool& changed);

private:
    std::vector<SpecLine> lines_;
    std::size_t current_ = 0;
};

// ---------------------------------------------------------------------------
// Commit rules between the model list and the working list.
// The main screen is shown: working := model.
void on_main_screen_shown(const Model& m, WorkingList& w);
// The main loop starts an action, or a save starts: model := working
// (edits in the main-screen summary take effect here).
void on_action_start(Model& m, const WorkingList& w);
// "Setup ~Ok" of the list editor: model := working; the changed flag is
// set when that changed the model list. "~Cancel" does nothing.
void setup_ok(Model& m, const WorkingList& w);
// The method menu ends: the working list is emptied.
void on_method_menu_end(WorkingList& w);

// ---------------------------------------------------------------------------
// The method menu of Edit Include/Excludes (help context 25).
enum MethodCode : int {
    method_load_list = 10200,
    method_new_list = 10210,
    method_current_list = 10220,
    method_load_tree = 10201,
    method_new_tree = 10211,
    method_current_tree = 10221,
};
std::string_view method_explanation();
// Items (text, help context, code; the Return item has code 0).
const std::vector<MenuItem>& method_menu_items();
inline constexpr int kMethodHelp = 25;
inline constexpr int kPickPreviousHelp = 2;

// The parent-directory dialog (help context 38).
inline constexpr int kParentHelp = 38;
inline constexpr std::string_view kParentPrompt = "Enter the Parent Directory ";
inline constexpr std::string_view kParentPreset = "C:\\";
inline constexpr std::size_t kParentFieldColumns = 45;
inline constexpr std::size_t kParentFieldMax = 128;
std::string_view parent_explanation(bool tree);
// OK takes the field with every blank removed ("" means a clean slate).
std::string parent_from_field(std::string_view field);

// The list editor's screen (help context 39).
inline constexpr int kListEditorHelp = 39;
inline constexpr std::string_view kListEditorTitle = "File Specifications";
inline constexpr std::string_view kEditorInsert = "~Insert Line";
inline constexpr std::string_view kEditorCancel = "~Cancel";
inline constexpr std::string_view kEditorSetupOk = "Setup ~Ok";
inline constexpr std::string_view kEditorDelete = "~Delete Line";
inline constexpr int kListRowsTop = 4;
inline constexpr int kListRowsWidth = 74;
inline constexpr int kEditorButtonWidth = 14;
int list_rows_height(int screen_rows);          // rows - 17 (28 rows or more), else rows - 12
int editor_button_row(int screen_rows);         // rows - 9 (28 rows or more), else rows - 5
// Column of button k (1 to 4, in the order Insert, Cancel, Ok, Delete):
// k fifths of the width, less 7.
int editor_button_column(int screen_columns, int k);
inline constexpr int kSummaryTop = 18;

// ---------------------------------------------------------------------------
// Load a Previous file list / tree: the name the pick dialog's field
// stands for. "#NAME" is NAME as given; a name without drive and
// backslash gets the program directory in front; blanks are removed.
std::string previous_list_name(std::string_view field);
// Reads the list lines of that file (not its options line) into `w` and
// answers the line count; a negative result leaves `w` as it was and is
// shown through the Message Center unless it is -33 (-1 included: the
// menu stays).
int load_previous_list(std::string_view field, WorkingList& w);

// The ten fresh lines of a clean slate: C:\*.* include with
// subdirectories, then nine empty includes with subdirectories.
std::vector<SpecLine> clean_slate_lines();

// Define a New list: with a parent, the directory list below it (under
// the Waiting window); without, the ten fresh lines. Answers 1, or -1
// (1024 lines reached: the lines so far stay, message shown), -2 (out of
// memory, shown) or -33 (a critical error cancelled: nothing more added,
// not shown). The list is put into `w` in every case.
int define_new_list(std::string_view parent_field, WorkingList& w);
// The directory list itself: P\*.*, then P\DIR\*.* for every directory
// below P, depth first in the order DOS returns them, all include without
// subdirectories. Returns 1, -1, -2 or -33 as above, without messages.
int build_directory_list(std::string_view parent, std::vector<SpecLine>& out);

} // namespace fe
