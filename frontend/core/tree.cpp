/*
 * Builds and edits the directory tree behind the tree selector. build empties the tree and walks
 * the disk depth-first from a parent through list_dir, appending each directory right after its
 * parent, so every subtree is a contiguous run of deeper entries; item_texts and toggle_directory
 * rely on that order. Each entry keeps its file names and marks, either held from the walk or
 * reread by file_names, which carries marks over by name. tree_lines and tree_to_list turn marks
 * into spec lines. list_to_tree goes the other way: check_list_for_tree finds a common directory,
 * build starts all-excluded from it, and the list's lines are applied as marks.
 */
#include "frontend/core/tree.h"

#include "frontend/core/files.h"
#include "frontend/core/list_editor.h"
#include "frontend/core/messages.h"
#include "frontend/core/text.h"

#include <platform/dos.h>

#include <algorithm>
#include <cctype>
#include <new>

namespace fe {
namespace {

// Hidden, system and directory entries are all asked for in the walk, so hidden directories and
// files are counted too.
constexpr uint8_t kAllAttrs = dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY;

struct Found {
    std::string name;
    bool dir;
};

// unlisted: the first search failed with an error other than an empty result; cancelled: the
// critical-error flag was set by a cancelled hardware error.
enum class ListResult { ok, unlisted, cancelled };

// One directory's entries (without "." and ".."), in the order DOS
// returns them.
ListResult list_dir(const std::string& dir, uint8_t attrs, std::vector<Found>& out) {
    out.clear();
    dos::FindData fd;
    // The pattern is appended directly, so dir must already end in a backslash, as every TreeEntry
    // path does.
    dos::Err e = retry_find_first(dir + "*.*", attrs, fd);
    if (critical_error_flag()) {
        dos::find_close(fd);
        return ListResult::cancelled;
    }
    // No more files and file not found both mean an empty directory, which ends as ok with out
    // left empty.
    if (e != dos::ok && e != dos::no_more_files && e != dos::file_not_found)
        return ListResult::unlisted;
    while (e == dos::ok) {
        std::string_view n = fd.name;
        if (n != "." && n != "..")
            out.push_back({std::string(n), (fd.attr & dos::ATTR_DIRECTORY) != 0});
        e = retry_find_next(fd);
    }
    // Read again after the loop because a critical error on a later find-next also ends the loop.
    bool cancelled = critical_error_flag();
    dos::find_close(fd);
    return cancelled ? ListResult::cancelled : ListResult::ok;
}

} // namespace

std::string tree_note() {
    return std::string("NOTE: Directories and Files marked with a ") + kCheckMark + " are selected to be included";
}

// E.g. 25 rows give 15, 27 give 17 and 28 give 13.
int tree_window_height(int screen_rows) { return screen_rows >= 28 ? screen_rows - 15 : screen_rows - 10; }

std::string TreeEntry::name() const {
    if (depth == 0 || path.size() < 2)
        return path;
    auto prev = path.find_last_of('\\', path.size() - 2);
    return path.substr(prev + 1, path.size() - prev - 2);
}

// State shared by every level of one walk: whether new entries start excluded, and whether the
// entry cap was reached.
struct Tree::Walk {
    bool from_list = false;
    bool full = false;      // 1024 entries: no more directories, files still counted
};

void Tree::clear() {
    std::vector<TreeEntry>().swap(entries_);
    held_ = 0;
    root_missing_ = false;
}

// Returns 1, msg_too_many_lines, or a cancel or out-of-memory code that stops the whole walk.
// entries_ is indexed afresh each time because push_back may reallocate it.
int Tree::walk(std::size_t dir, Walk& w) {
    std::vector<Found> found;
    ListResult lr = list_dir(entries_[dir].path, kAllAttrs, found);
    if (lr == ListResult::cancelled)
        return msg_cancelled_by_user;
    // An unreadable root is flagged for item_texts and file_names; an unreadable subdirectory just
    // stays without files.
    if (lr == ListResult::unlisted) {
        if (dir == 0)
            root_missing_ = true;
        return 1;
    }
    std::size_t files = 0;
    int result = 1;
    for (const auto& f : found) {
        // Files are only counted here; their marks are sized after the loop. held_ counts stored
        // names across the whole tree.
        if (!f.dir) {
            ++files;
            if (entries_[dir].names_held) {
                entries_[dir].names.push_back(f.name);
                ++held_;
            }
            continue;
        }
        if (w.full)
            continue;
        TreeEntry e;
        e.path = entries_[dir].path + f.name + "\\";
        e.excluded = w.from_list;
        e.depth = static_cast<uint8_t>(entries_[dir].depth + 1);
        // Fixed at creation: once held_ reaches kHeldNamesLimit, later directories leave their
        // names on disk.
        e.names_held = held_ < kHeldNamesLimit;
        entries_.push_back(std::move(e));
        std::size_t sub = entries_.size() - 1;
        // The entry that reaches kMaxTreeEntries is still walked, so its files are counted, but
        // w.full stops any directory entry after it.
        if (entries_.size() >= kMaxTreeEntries) {
            // The last entry still gets its files counted; nothing below it
            // is added.
            w.full = true;
            result = msg_too_many_lines;
        }
        int r = walk(sub, w);
        // Cancel and out of memory end the walk at once; a too-many-lines result from below is
        // passed up while this level goes on.
        if (r == msg_cancelled_by_user || r == msg_out_of_memory)
            return r;
        if (r == msg_too_many_lines)
            result = r;
    }
    // Taken after the loop because the recursion may have reallocated entries_. Names are sorted
    // for lower_bound lookups; marks start all 1 for a list build, all 0 otherwise.
    TreeEntry& d = entries_[dir];
    std::sort(d.names.begin(), d.names.end());
    d.file_marks.assign(files, w.from_list ? 1 : 0);
    return result;
}

int Tree::build(std::string_view parent, bool from_list) {
    clear();
    WaitingWindow wait(kWaitingTree);
    try {
        TreeEntry root;
        root.path = std::string(parent);
        // An empty parent becomes a single backslash.
        if (root.path.empty() || root.path.back() != '\\')
            root.path += '\\';
        root.excluded = from_list;
        // The root holds its names whatever the limit.
        root.names_held = true;
        entries_.reserve(64);
        entries_.push_back(std::move(root));
        Walk w;
        w.from_list = from_list;
        return walk(0, w);
    } catch (const std::bad_alloc&) {
        return msg_out_of_memory;
    }
}

std::vector<std::string> Tree::item_texts() const {
    std::vector<std::string> rows(entries_.size());
    // follows[d]: an entry of depth d comes later before one of smaller
    // depth (a later sibling at that level), filled scanning backwards.
    std::vector<bool> follows(257, false);
    // Built from the last entry backwards so that follows already tells, at each entry, which
    // levels still have a later sibling.
    for (std::size_t i = entries_.size(); i-- > 0;) {
        const TreeEntry& e = entries_[i];
        std::string t = "  ";
        t += '\xFF';
        if (e.depth == 0) {
            t += root_missing_ ? std::string(kNoSuchDirectory) : e.path;
        } else {
            // Example: root, A, A\B, C at depths 0,1,2,1. C gets the last-branch piece; B gets a
            // continuing line at level 1 (C follows) and the last-branch piece; A gets the
            // branch-with-sibling piece.
            for (int level = 1; level < e.depth; ++level)
                t += follows[level] ? "\xB3  " : "   ";
            t += follows[e.depth] ? "\xC3\xC4\\" : "\xC0\xC4\\";
            t += e.name();
        }
        rows[i] = std::move(t);
        // Deeper levels are cleared because earlier entries cannot be siblings of anything below
        // this one.
        follows[e.depth] = true;
        for (std::size_t k = e.depth + 1u; k < follows.size(); ++k)
            follows[k] = false;
    }
    return rows;
}

bool Tree::file_names(std::size_t entry, std::vector<std::string>& names) {
    TreeEntry& e = entries_.at(entry);
    if (e.names_held) {
        names = e.names;
        return true;
    }
    names.clear();
    if (entry == 0 && root_missing_)
        return true;
    std::vector<Found> found;
    // Directories are not requested and any returned are dropped below; an unlisted directory
    // reads as empty.
    if (list_dir(e.path, dos::ATTR_HIDDEN | dos::ATTR_SYSTEM, found) == ListResult::cancelled)
        return false;
    names.reserve(found.size());
    for (auto& f : found)
        if (!f.dir)
            names.push_back(std::move(f.name));
    std::sort(names.begin(), names.end());
    // The disk may have changed since the names were last read: the marks
    // follow the files by name, new files taking the directory's state.
    uint8_t state = e.excluded ? 1 : 0;
    std::vector<uint8_t> marks(names.size(), state);
    // Example: old names A.TXT, B.TXT with marks 0, 1; the disk now has B.TXT, C.TXT: B.TXT keeps
    // 1, C.TXT takes the directory's state.
    if (!e.names.empty()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto it = std::lower_bound(e.names.begin(), e.names.end(), names[i]);
            std::size_t old = static_cast<std::size_t>(it - e.names.begin());
            if (it != e.names.end() && *it == names[i] && old < e.file_marks.size())
                marks[i] = e.file_marks[old];
        }
    }
    e.file_marks = std::move(marks);
    e.names = names;
    return true;
}

std::vector<FileRow> Tree::file_rows(std::size_t entry) {
    std::vector<FileRow> rows;
    std::vector<std::string> names;
    // After a cancelled read names is empty, so the placeholder row is shown.
    file_names(entry, names);
    const TreeEntry& e = entries_.at(entry);
    rows.reserve(std::max<std::size_t>(names.size(), 1));
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Checked means included; a name without a mark takes the directory's own state.
        bool marked = i < e.file_marks.size() ? e.file_marks[i] == 0 : !e.excluded;
        rows.push_back(FileRow{"  " + names[i], marked, false});
    }
    if (rows.empty())
        rows.push_back(FileRow{std::string(kNoFiles), false, true});
    return rows;
}

// Example: depths 0,1,2,1 and entry 1 give end 3, so entries 1 and 2 change. per_file flags are
// left as they were.
std::size_t Tree::toggle_directory(std::size_t entry) {
    TreeEntry& e = entries_.at(entry);
    bool excl = !e.excluded;
    std::size_t end = entry + 1;
    while (end < entries_.size() && entries_[end].depth > e.depth)
        ++end;
    for (std::size_t i = entry; i < end; ++i) {
        entries_[i].excluded = excl;
        std::fill(entries_[i].file_marks.begin(), entries_[i].file_marks.end(), excl ? 1 : 0);
    }
    return end;
}

void Tree::toggle_file(std::size_t entry, std::size_t file) {
    TreeEntry& e = entries_.at(entry);
    // An index past the marks, such as the placeholder row, is ignored.
    if (file >= e.file_marks.size())
        return;
    e.file_marks[file] = e.file_marks[file] == 0 ? 1 : 0;
    e.per_file = true;
}

void Tree::set_directory(std::size_t entry, bool excluded) {
    TreeEntry& e = entries_.at(entry);
    e.excluded = excluded;
    std::fill(e.file_marks.begin(), e.file_marks.end(), excluded ? 1 : 0);
}

void Tree::set_file_mark(std::size_t entry, std::size_t file, bool excluded) {
    TreeEntry& e = entries_.at(entry);
    if (file >= e.file_marks.size())
        return;
    e.file_marks[file] = excluded ? 1 : 0;
    e.per_file = true;
}

// Linear, comparing upper-cased copies of both paths.
std::size_t Tree::find(std::string_view path) const {
    std::string p = upper(path);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (upper(entries_[i].path) == p)
            return i;
    return std::string::npos;
}

std::vector<SpecLine> tree_lines(Tree& tree) {
    std::vector<SpecLine> out;
    auto add = [&](std::string text, SpecKind kind) {
        if (text.size() > kSpecTextMax)
            text.resize(kSpecTextMax);
        out.push_back(SpecLine{std::move(text), kind, false});
    };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const TreeEntry& e = tree.entries()[i];
        bool marked = !e.excluded;
        // A directory with no single-file change is one include line for all files, or nothing
        // when excluded.
        if (!e.per_file) {
            if (marked)
                add(e.path + "*.*", SpecKind::include);
            continue;
        }
        std::vector<std::string> names;
        // en is read again because file_names has just replaced the entry's names and marks.
        bool have_names = tree.file_names(i, names);
        const TreeEntry& en = tree.entries()[i];
        if (marked)
            add(en.path + "*.*", SpecKind::include);
        if (!have_names)
            continue;
        // Only the exceptions are written: excluded files of a marked directory, included files of
        // an unmarked one.
        for (std::size_t f = 0; f < names.size() && f < en.file_marks.size(); ++f) {
            if (marked && en.file_marks[f] == 1)
                add(en.path + names[f], SpecKind::exclude);
            else if (!marked && en.file_marks[f] == 0)
                add(en.path + names[f], SpecKind::include);
        }
    }
    for (std::size_t k = 0; k < kFreshLines; ++k)
        out.push_back(SpecLine{"", SpecKind::include, false});
    return out;
}

int tree_to_list(Tree& tree, Model& m) {
    std::vector<SpecLine> lines = tree_lines(tree);
    int result = 1;
    // The model takes the shortened list; the result reports the cut.
    if (lines.size() > kMaxSpecLines) {
        lines.resize(kMaxSpecLines);
        result = msg_too_many_lines;
    }
    m.changed = true;
    m.list = std::move(lines);
    return result;
}

TreeCheck check_list_for_tree(const std::vector<SpecLine>& list) {
    TreeCheck c;
    std::vector<std::string> dirs;
    for (const auto& l : list) {
        std::string t = upper(without_blanks(l.text));
        if (t.empty())
            continue;
        if (l.subdirs || l.kind == SpecKind::include_all)
            return c;
        // Wildcards are allowed only within a *.* pattern; any other * or ? fails the check.
        if (t.find("*.*") == std::string::npos && t.find_first_of("*?") != std::string::npos)
            return c;
        auto slash = t.find_last_of('\\');
        // A line without a backslash adds an empty directory, which makes the common part too
        // short.
        dirs.push_back(slash == std::string::npos ? std::string() : t.substr(0, slash + 1));
    }
    if (dirs.empty()) {
        c.ok = true;
        c.common = "C:\\";
        return c;
    }
    std::size_t n = dirs[0].size();
    for (const auto& d : dirs) {
        std::size_t k = 0;
        while (k < n && k < d.size() && d[k] == dirs[0][k])
            ++k;
        n = k;
    }
    std::string common = dirs[0].substr(0, n);
    // A common part that ends inside a name (C:\DOS\ and C:\DOCS\ share
    // C:\DO) stands for no directory: the tree starts at the directory
    // both lie in.
    auto slash = common.find_last_of('\\');
    common = slash == std::string::npos ? std::string() : common.substr(0, slash + 1);
    // Two characters or fewer, as with lines on different drives, cannot be a tree root.
    if (common.size() <= 2)
        return c;
    c.ok = true;
    c.common = common;
    return c;
}

int list_to_tree(const std::vector<SpecLine>& list, Tree& tree) {
    TreeCheck c = check_list_for_tree(list);
    if (!c.ok)
        return show_message(msg_tree_not_possible, kButtonsContinueCancel) == kAnswerContinue ? 0 : 2;
    int r = tree.build(c.common, true);
    if (r == msg_cancelled_by_user)
        return 2;
    if (r == msg_out_of_memory) {
        show_message(r, kButtonsContinueOnly);
        return 2;
    }
    // Too many directories is reported, but the lines are still applied to the entries built.
    if (r == msg_too_many_lines)
        show_message(r, kButtonsContinueOnly);

    // First pass: the "*.*" lines. An exclude of a whole directory wins
    // over its include, as in the engines.
    for (SpecKind kind : {SpecKind::include, SpecKind::exclude}) {
        for (const auto& l : list) {
            std::string t = upper(without_blanks(l.text));
            // Only lines ending in *.* count here; the path before the pattern must equal an
            // entry's path exactly.
            if (l.kind != kind || t.size() < 3 || t.compare(t.size() - 3, 3, "*.*") != 0)
                continue;
            std::size_t i = tree.find(t.substr(0, t.size() - 3));
            if (i != std::string::npos)
                tree.set_directory(i, kind == SpecKind::exclude);
        }
    }
    // Second pass: single files.
    std::vector<std::string> names;
    for (const auto& l : list) {
        std::string t = upper(without_blanks(l.text));
        if (t.empty() || t.find("*.*") != std::string::npos)
            continue;
        auto slash = t.find_last_of('\\');
        if (slash == std::string::npos)
            continue;
        std::size_t i = tree.find(t.substr(0, slash + 1));
        if (i == std::string::npos || !tree.file_names(i, names))
            continue;
        // names is sorted, so a binary search finds the file; a name not on disk is skipped.
        auto it = std::lower_bound(names.begin(), names.end(), t.substr(slash + 1));
        if (it == names.end() || *it != t.substr(slash + 1))
            continue;
        // The position in sorted order is the index into file_marks.
        tree.set_file_mark(i, static_cast<std::size_t>(it - names.begin()), l.kind == SpecKind::exclude);
    }
    return 1;
}

} // namespace fe
