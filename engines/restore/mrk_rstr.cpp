// Restore selection: the include lines mark entries of the file list,
// optionally redirected to a target directory and name pattern.
#include "engines/backup/options.h"
#include "engines/backup/select.h"
#include "engines/common/console.h"
#include "engines/restore/restore.h"

#include <cstring>
#include <set>

#include "platform/dos.h"

void mk_dirs(const std::string& path) {
    if (path.size() <= 2)
        return;  // a drive's root exists
    dos::Err err = dos::make_dir(path);
    if (err != dos::path_not_found && err != dos::file_not_found)
        return;
    std::string parent = str_dir_part(path);
    if (parent.size() > 3 && parent.size() < path.size()) {
        parent.pop_back();
        mk_dirs(parent);
        dos::make_dir(path);
    }
}

namespace {

void strip_trailing(std::string& s) {
    while (!s.empty() && std::strchr(" \t\r\n\v\f", s.back()))
        s.pop_back();
}

// Full path of a file spec or target; a trailing backslash keeps it a
// directory even when the directory does not exist yet. "." and ".." of a
// directory that does not exist yet are folded as DOS would, so listings
// show the place a file really goes to.
std::string expand(const std::string& word) {
    std::string p = fold_dots(str_full_path(word));
    if (!word.empty() && word.back() == '\\' && (p.empty() || p.back() != '\\'))
        p += '\\';
    return p;
}

// A target must name a drive of this machine: otherwise every file of the
// line would fail one by one and the run still report success.
void check_target_drive(const std::string& target) {
    unsigned char letter = target.empty() ? ' ' : static_cast<unsigned char>(target[0]);
    bool rooted = target.size() >= 3 && target[1] == ':' && target[2] == '\\';
    if (!rooted || letter < 'A' || letter > 'Z' || !dos::drive_valid(letter - 'A'))
        fatal_exit(60, "Invalid drive, %c:\n", letter);
}

bool has_wildcard(const std::string& s) { return s.find_first_of("?*") != std::string::npos; }

bool under(const std::string& path, const std::string& dir, bool subdirs) {
    if (subdirs)
        return path.compare(0, dir.size(), dir) == 0;
    return path == dir;
}

bool target_room_shown = false;
// Unusable entries already counted, so that a second line does not count
// them again.
std::set<size_t> unusable_counted;

void select_line(const std::string& spec_dir, const std::string& pattern, bool all, bool subdirs,
                 const std::string* target) {
    if (list_length == 0) {
        open_lower_window(1);
        show_text("\r\n Loading file list");
        close_lower_window();
        // The log copy is looked for on the drive being restored to.
        bool lettered = spec_dir.size() > 1 && spec_dir[1] == ':' && spec_dir[0] >= 'A' && spec_dir[0] <= 'Z';
        read_bkx(lettered ? spec_dir[0] : static_cast<char>('A' + dos::current_drive()));
    }
    show_text("\r\n Scanning file list to find all files to be restored");
    bool wild = has_wildcard(pattern);
    std::string target_dir = target ? str_dir_part(*target) : std::string();
    std::string target_name = target ? target->substr(target_dir.size()) : std::string();
    size_t at = LIST_FIRST_ENTRY;
    while (uint8_t* e = next_entry_at(at)) {
        if (entry_selected(e))
            continue;
        size_t entry_at = static_cast<size_t>(e - list_base());
        bool unusable = get32(e + LE_SIZE) == SIZE_UNREADABLE;
        if (unusable && (entry_is_dir(e) || unusable_counted.count(entry_at)))
            continue;
        std::string path = unusable ? claimed_path(e) : list_entry_path(e);
        if (path.empty())
            continue;
        if (entry_is_dir(e)) {
            if (path.back() != '\\')
                path += '\\';
            if (!under(path, spec_dir, subdirs))
                continue;
            std::string out = target ? target_dir + path.substr(spec_dir.size()) : path;
            if (!out.empty() && out.back() == '\\')
                out.pop_back();
            // Compare mode reads only: it creates no directory either.
            if (!preview_flag && !compare_flag && out.size() > 2) {
                mk_dirs(out);
                uint8_t have = 0;
                if (dos::get_attr(out, have) == dos::ok && !(have & dos::ATTR_DIRECTORY)) {
                    // A file of that name is in the way: its attributes are
                    // its own, and its directory's files cannot be made.
                    show_text("\r\n  A file is in the way, directory %s not made", str_shorten(out, 30).c_str());
                    continue;
                }
                // Read-only stays off: the directory's files are still to come.
                dos::set_attr(out, e[LE_ATTR] & (dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE));
            }
            e[LE_DISK] |= SELECTED_MARK;
            continue;
        }
        std::string dir = str_dir_part(path);
        if (!under(dir, spec_dir, subdirs) || !match_name(pattern, entry_name(e)))
            continue;
        if (!all && wild && is_excluded(path))
            continue;
        if (unusable) {
            // Backed up unreadable, or refused from the set: wanted but not
            // to be had, which the end of the run must say.
            if (!preview_flag) {
                show_text("\r\n  Not in the backup set in usable form: %s", str_shorten(path, 30).c_str());
                ++failed_files;
            }
            unusable_counted.insert(entry_at);
            continue;
        }
        if (target) {
            std::string redirect = target_dir + dir.substr(spec_dir.size()) + target_name;
            int idx = find_output_directory(redirect);
            if (idx < 0) {
                if (!target_room_shown)
                    show_text("\r\n Too many target directories; %s not selected", entry_name(e));
                target_room_shown = true;
                continue;
            }
            put16(e + LE_DIRIDX, static_cast<uint16_t>(idx));
        }
        e[LE_DISK] |= SELECTED_MARK;
    }
    directory_table_built = true;
}

} // namespace

void mrk_rstr() {
    char buf[RESTORE_SPEC_LINE_SIZE];
    while (read_line(buf, RESTORE_SPEC_LINE_SIZE)) {
        prepare_line(buf);
        std::string line = buf;
        strip_trailing(line);
        if (line.empty())
            continue;
        if (line.compare(0, 3, "NO ") == 0) {
            add_exclude(line.substr(3));
            continue;
        }
        bool all = false;
        if (line.compare(0, 4, "ALL ") == 0) {
            all = true;
            line.erase(0, 4);
        }
        bool subdirs = false;
        size_t s = line.find("/S");
        if (s != std::string::npos) {
            subdirs = true;
            line.erase(s);
        }
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos)
            continue;
        line.erase(0, b);
        size_t sp = line.find_first_of(" \t");
        std::string spec = line.substr(0, sp);
        std::string target;
        bool has_target = false;
        if (sp != std::string::npos) {
            size_t t = line.find_first_not_of(" \t", sp);
            if (t != std::string::npos) {
                size_t te = line.find_first_of(" \t", t);
                target = expand(line.substr(t, te == std::string::npos ? std::string::npos : te - t));
                has_target = true;
                check_target_drive(target);
                if (same_floppy_drive(source_dir.empty() ? 0 : source_dir[0], target[0])) {
                    same_drive_flag = 1;
                    continue;
                }
            }
        }
        std::string full = expand(spec);
        std::string spec_dir = str_dir_part(full);
        std::string pattern = full.substr(spec_dir.size());
        if (pattern.empty())
            pattern = "*.*";
        select_line(spec_dir, pattern, all, subdirs, has_target ? &target : nullptr);
    }
}
