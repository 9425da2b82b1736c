// The directory tree selector without its windows: the tree entries and
// the walk that builds them (build_tree), the item texts with the PC box
// characters, the files of a directory, the marking rules, and the two
// conversions tree_to_list and list_to_tree.
#pragma once

#include "frontend/core/model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fe {

inline constexpr std::size_t kMaxTreeEntries = 1024;
// File names are held while fewer than this many are held in total;
// directories created after that read their names from the disk whenever
// they are shown.
inline constexpr std::size_t kHeldNamesLimit = 1250;

inline constexpr char kCheckMark = '\xFB';
inline constexpr std::string_view kNoSuchDirectory = "** No Such Directory **";
inline constexpr std::string_view kNoFiles = " *NO FILES* ";
// "NOTE: Directories and Files marked with a " + check mark + " are
// selected to be included".
std::string tree_note();
inline constexpr std::string_view kFilesHeading1 = "Files in Current";
inline constexpr std::string_view kFilesHeading2 = "Subdirectory";
inline constexpr int kTreeHelp = 52;

// Geometry of the tree screen.
inline constexpr int kTreeTop = 3;
inline constexpr int kTreeWindowWidth = 51;
inline constexpr int kTreeItemWidth = 48;
inline constexpr int kFilesWindowWidth = 19;
inline constexpr int kFilesItemWidth = 17;
int tree_window_height(int screen_rows);                    // rows - 15 (28 rows or more), else rows - 10
inline int files_window_column(int screen_columns) { return screen_columns - 24; }

// One directory of the tree.
struct TreeEntry {
    std::string path;                  // full path ending in a backslash
    bool excluded = false;             // false: marked (included)
    bool per_file = false;             // a single file was marked or unmarked
    uint8_t depth = 0;                 // 0 for the root
    std::vector<uint8_t> file_marks;   // per file in name order: 0 included, 1 excluded
    bool names_held = false;           // `names` holds the sorted file names
    // Held names, or (not held) the names last read from the disk, which
    // the marks follow; empty until the directory's files are first read.
    std::vector<std::string> names;
    std::string name() const;          // last component of the path (the root: the path)
};

// A row of the files window.
struct FileRow {
    std::string text;        // two blanks and the name, or " *NO FILES* "
    bool checked = false;
    bool placeholder = false;  // the " *NO FILES* " row: not a file
};

class Tree {
public:
    // build_tree(parent, from_list): all entries included (false) or all
    // excluded (true, ready for a list to be applied). Answers 1, -1 (1024
    // directories: the entries so far are kept), -2 (out of memory) or -33
    // (a critical error cancelled). Under the Waiting window.
    int build(std::string_view parent, bool from_list);
    void clear();

    const std::vector<TreeEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    std::size_t held_names() const { return held_; }
    bool root_missing() const { return root_missing_; }

    // The tree window's item texts, in entry order; checked when marked.
    std::vector<std::string> item_texts() const;
    bool checked(std::size_t entry) const { return !entries_.at(entry).excluded; }

    // The files of a directory in name order: held ones, or read from the
    // disk now (all files, hidden and system included; the marks follow
    // the files by name, a new file taking the directory's state). False
    // after a Cancel at a critical error.
    bool file_names(std::size_t entry, std::vector<std::string>& names);
    // The files window's rows for a directory (the focus moved to it).
    std::vector<FileRow> file_rows(std::size_t entry);

    // Selecting a directory item: toggles it and gives its whole subtree
    // (the following entries of greater depth) the same state, file marks
    // included. Answers the index after the subtree (rows to redraw:
    // [entry, result)).
    std::size_t toggle_directory(std::size_t entry);
    // Selecting a file item: toggles its mark and sets the per-file flag.
    void toggle_file(std::size_t entry, std::size_t file);

    // Setting marks from a list (list_to_tree): one directory alone, with
    // all its file marks; one file, which sets the per-file flag.
    void set_directory(std::size_t entry, bool excluded);
    void set_file_mark(std::size_t entry, std::size_t file, bool excluded);

    // Entry whose path equals `path` (compared ignoring case), or npos.
    std::size_t find(std::string_view path) const;

private:
    struct Walk;
    int walk(std::size_t dir, Walk& w);
    std::vector<TreeEntry> entries_;
    std::size_t held_ = 0;
    bool root_missing_ = false;
};

// tree_to_list (Setup Ok in tree mode): sets the changed flag and replaces
// the model list by the lines the marks stand for, then ten empty lines.
// Answers 1, or -1 when the lines would pass 1024 (the first 1024 are
// kept; the caller shows the message).
int tree_to_list(Tree& tree, Model& m);
// The lines alone (no model, no cap).
std::vector<SpecLine> tree_lines(Tree& tree);

// Whether a list can be shown as a tree, and the directory its tree is
// built from ("" when it cannot).
struct TreeCheck {
    bool ok = false;
    std::string common;
};
TreeCheck check_list_for_tree(const std::vector<SpecLine>& list);

// list_to_tree: checks the list, builds the tree from the lines' common
// directory and applies the lines as marks. Answers 1 (tree ready), 0 (the
// list cannot be a tree and the user took list mode: Continue at -31) or 2
// (Cancel Request at -31, a failed build, or a cancelled critical error).
int list_to_tree(const std::vector<SpecLine>& list, Tree& tree);

} // namespace fe
