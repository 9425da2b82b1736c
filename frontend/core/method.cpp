/*
 * Carries out the Edit Include/Excludes method menu's items on the working list and the tree, and
 * turns each outcome into the editor that opens next. The list items copy the model or call
 * load_previous_list and define_new_list. The tree items then convert that list through
 * list_to_tree, or build the tree straight from a parent directory. Negative message numbers
 * become EditorMode::none. tree_setup_ok writes a finished tree back into the model, and
 * end_method_menu clears both working objects when the menu closes.
 */
#include "frontend/core/method.h"

#include "frontend/core/messages.h"

namespace fe {
namespace {

// Maps list_to_tree's result: 1 opens the tree editor, 0 falls back to the list editor, and any
// other result keeps the method menu.
EditorMode to_tree(WorkingList& w, Tree& t) {
    switch (list_to_tree(w.lines(), t)) {
    case 1: return EditorMode::tree;
    case 0: return EditorMode::list;
    default: return EditorMode::none;
    }
}

} // namespace

EditorMode use_current_list(const Model& m, WorkingList& w) {
    w.assign(m.list);
    return EditorMode::list;
}

EditorMode load_previous_file_list(std::string_view field, WorkingList& w) {
    return load_previous_list(field, w) < 0 ? EditorMode::none : EditorMode::list;
}

EditorMode define_new_file_list(std::string_view parent_field, WorkingList& w) {
    int r = define_new_list(parent_field, w);
    // msg_too_many_lines still opens the list editor on the lines found so far; every other result
    // except 1, cancel included, keeps the menu.
    return r == 1 || r == msg_too_many_lines ? EditorMode::list : EditorMode::none;
}

EditorMode use_current_tree(const Model& m, WorkingList& w, Tree& t) {
    w.assign(m.list);
    return to_tree(w, t);
}

EditorMode load_previous_file_tree(std::string_view field, WorkingList& w, Tree& t, bool& pick_again) {
    pick_again = false;
    if (load_previous_list(field, w) < 0)
        return EditorMode::none;
    int r = list_to_tree(w.lines(), t);
    if (r == 1)
        return EditorMode::tree;
    if (r == 0)
        return EditorMode::list;
    // Cancel Request at -31 offers the file pick again; a failed build ends.
    pick_again = !check_list_for_tree(w.lines()).ok;
    return EditorMode::none;
}

EditorMode define_new_tree(std::string_view parent_field, Tree& t) {
    // A blank field gives an empty parent, and the menu stays without a message.
    std::string parent = parent_from_field(parent_field);
    if (parent.empty())
        return EditorMode::none;
    int r = t.build(parent, false);
    if (r == 1)
        return EditorMode::tree;
    // The partial tree survives this message and is opened; only the other failures reach the
    // clear below.
    if (r == msg_too_many_lines) {
        show_message(r, kButtonsContinueOnly);
        return EditorMode::tree;
    }
    // Only out-of-memory is shown here; any other failure, such as -33, clears the tree quietly.
    if (r == msg_out_of_memory)
        show_message(r, kButtonsContinueOnly);
    t.clear();
    return EditorMode::none;
}

int tree_setup_ok(Tree& t, Model& m) {
    // The result is returned even after the message, so the caller can tell a cut list from a full
    // one.
    int r = tree_to_list(t, m);
    if (r < 0)
        show_message(r, kButtonsContinueOnly);
    return r;
}

void end_method_menu(WorkingList& w, Tree& t) {
    on_method_menu_end(w);
    t.clear();
}

} // namespace fe
