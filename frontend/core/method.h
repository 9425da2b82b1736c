// The Edit Include/Excludes method menu's items without their windows:
// what each item does to the working list and the tree, and which editor
// mode opens afterwards. The drawing side asks for the file or parent
// directory first (pick dialog, parent dialog), then calls these.
#pragma once

#include "frontend/core/list_editor.h"
#include "frontend/core/tree.h"

#include <string_view>

namespace fe {

enum class EditorMode {
    none,   // the method menu stays (a message was shown, or a quiet cancel)
    list,   // open the list editor on the working list
    tree,   // open the tree editor on the tree
};

// Where Edit Include/Excludes returns: the options menu (10100) when it was
// reached from there, else the main screen (10000).
inline int edit_list_return_code(bool from_options_menu) {
    return from_options_menu ? act_setup_options : act_main_screen;
}

// "~Use a Current list ": working := model; list mode.
EditorMode use_current_list(const Model& m, WorkingList& w);
// "~Load a Previous file list": the picked file's list into the working
// list; list mode, or none after a message (or -33).
EditorMode load_previous_file_list(std::string_view field, WorkingList& w);
// "~Define a New list": the directory list below the parent, or the ten
// fresh lines for a blank field; list mode (also after -1, with the lines
// found so far); none after -2 or -33.
EditorMode define_new_file_list(std::string_view parent_field, WorkingList& w);

// "Use a ~Current tree ": working := model, then list_to_tree.
// "Load a ~Previous file tree": the picked file's list, then list_to_tree;
// `pick_again` is set when the user answered Cancel Request at -31 (the
// file pick is offered again).
// Both: tree mode when the tree is ready, list mode when the user took -31
// with Continue (the working list unchanged), none otherwise.
EditorMode use_current_tree(const Model& m, WorkingList& w, Tree& t);
EditorMode load_previous_file_tree(std::string_view field, WorkingList& w, Tree& t, bool& pick_again);
// "Define a ~New tree": builds the tree below the parent (everything
// marked); tree mode (also after -1, with the entries built so far), none
// for a blank field, after -2 (shown) or -33.
EditorMode define_new_tree(std::string_view parent_field, Tree& t);

// Setup Ok in tree mode: tree_to_list into the model (-1 is shown when
// the lines pass 1024). Returns the result of tree_to_list.
int tree_setup_ok(Tree& t, Model& m);
// The method menu ends: the working list is emptied and the tree freed.
void end_method_menu(WorkingList& w, Tree& t);

} // namespace fe
