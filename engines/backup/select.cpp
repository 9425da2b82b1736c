// File selection: spec lines to list entries, the selection tables and the
// reading of file data into the input buffer.
#include "engines/backup/select.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engines/backup/driver.h"
#include "engines/backup/options.h"
#include "engines/backup/ring.h"
#include "engines/backup/set_format.h"
#include "engines/common/console.h"
#include "engines/common/get_buf.h"
#include "engines/common/paths.h"
#include "platform/dos.h"

// ---------------------------------------------------------------------------
// Tables

int dir_count = 1;
int output_dir_count = OUTPUT_DIR_FIRST;
bool drive_used[26] = {};
int exclude_count = 0;
ExcludeEntry exclude_table[MAX_EXCLUDES];
int same_drive_flag = 0;
uint32_t not_backed_up = 0;
bool list_was_full = false;

namespace {

// The paths the directory table points at. The strings never move (a fixed
// array), so the table's pointers into them stay valid until a slot is
// released.
std::array<std::string, DIR_TABLE_SLOTS> dir_store;
char empty_path[1] = {0};

void set_slot(int i, std::string_view text) {
    dir_store[static_cast<size_t>(i)].assign(text);
    if (dir_table) {
        dir_table[i] = dir_store[static_cast<size_t>(i)].data();
        dir_lengths[i] = static_cast<uint16_t>(text.size());
    }
}

void null_slot(int i) {
    if (i < 0 || i >= DIR_TABLE_SLOTS)
        return;
    dir_store[static_cast<size_t>(i)].clear();
    if (dir_table) {
        dir_table[i] = nullptr;
        dir_lengths[i] = 0;
    }
}

void mark_drive(std::string_view path) {
    if (!path.empty()) {
        char c = path[0];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z')
            drive_used[c - 'A'] = true;
    }
}

std::string_view dir_of(std::string_view path) {
    auto bs = path.rfind('\\');
    if (bs != std::string_view::npos)
        return path.substr(0, bs + 1);
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2);
    return {};
}

std::string_view name_of(std::string_view path) {
    auto bs = path.find_last_of("\\:");
    return bs == std::string_view::npos ? path : path.substr(bs + 1);
}

// Directory slots are only valid while the buffer manager's table exists;
// tests and the restore engine may use the table before or without it.
bool slot_used(int i) {
    if (i == 0)
        return true;
    if (i < 0 || i >= DIR_TABLE_SLOTS)
        return false;
    if (i < DIR_LIMIT)
        return i < dir_count;
    return i >= OUTPUT_DIR_FIRST && i < output_dir_count;
}

} // namespace

const char* dir_path(int index) {
    if (!slot_used(index))
        return nullptr;
    if (index == 0)
        return empty_path;
    return dir_store[static_cast<size_t>(index)].c_str();
}

uint16_t dir_length(int index) {
    if (!slot_used(index) || index == 0)
        return 0;
    return static_cast<uint16_t>(dir_store[static_cast<size_t>(index)].size());
}

int find_directory(std::string_view path) {
    std::string_view dir = dir_of(path);
    // A search lists a directory's files one after another: the slot found
    // last is looked at first (the table never holds a path twice, so the
    // answer is the same).
    static int last_found = 0;
    if (last_found >= 1 && last_found < dir_count && dir_store[static_cast<size_t>(last_found)] == dir)
        return last_found;
    // Newest first: consecutive files mostly share the directory just added.
    for (int i = dir_count - 1; i >= 1; --i) {
        const std::string& s = dir_store[static_cast<size_t>(i)];
        if (s.size() == dir.size() && s == dir) {
            last_found = i;
            return i;
        }
    }
    if (dir_count >= DIR_LIMIT)
        fatal_exit(57, " More than %d directorys", DIR_LIMIT);
    set_slot(dir_count, dir);
    mark_drive(dir);
    ++dir_count;
    null_slot(dir_count);
    return 0;
}

int find_output_directory(std::string_view path) {
    for (int i = output_dir_count - 1; i >= OUTPUT_DIR_FIRST; --i) {
        const std::string& s = dir_store[static_cast<size_t>(i)];
        if (s.size() == path.size() && s == path)
            return i;
    }
    // The region runs to the table's last slot; the slot after the newest
    // one is cleared while there is one (null_slot ignores slot 1000).
    if (output_dir_count >= DIR_TABLE_SLOTS)
        return -1;
    int slot = output_dir_count;
    set_slot(slot, path);
    mark_drive(path);
    ++output_dir_count;
    null_slot(output_dir_count);
    return slot;
}

void free_selection_tables() {
    for (int i = dir_count - 1; i >= 1; --i)
        null_slot(i);
    for (int i = output_dir_count - 1; i >= OUTPUT_DIR_FIRST; --i)
        null_slot(i);
    dir_count = 1;
    output_dir_count = OUTPUT_DIR_FIRST;
    null_slot(1);
    null_slot(OUTPUT_DIR_FIRST);
    for (int i = 0; i < exclude_count; ++i)
        exclude_table[i] = ExcludeEntry{};
    exclude_count = 0;
}

// ---------------------------------------------------------------------------
// Exclude table

void add_exclude(std::string_view spec) {
    if (exclude_count >= MAX_EXCLUDES)
        fatal_exit(13, "Too many exclude file specs");
    ExcludeEntry e;
    // Leading blanks could never match a name either.
    while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t'))
        spec.remove_prefix(1);
    std::string text(spec);
    auto s = text.find("/S");
    if (s != std::string::npos) {
        e.subdirs = 1;
        text.resize(s);
    }
    // "NO *.BAK /S" leaves a blank before the cut; a blank can never match
    // a name, so the line would exclude nothing.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    std::string_view d = dir_of(text);
    e.dir_len = static_cast<uint16_t>(d.size());
    if (!d.empty()) {
        // Only a drive, a colon and a path from the root compare with the
        // full paths of found files. The expansion catches what the form
        // alone cannot ("C:\A\..\B\"); it drops the trailing backslash of
        // a directory that does not exist (yet), so that is put back first
        // and the answer does not depend on what is on the disk. A missing
        // parent leaves the text as it is, which the form test covers.
        bool form = d.size() >= 3 && d[0] >= 'A' && d[0] <= 'Z' && d[1] == ':' && d[2] == '\\';
        char buf[PATH_SIZE] = {};
        if (!form || d.size() >= sizeof buf)
            fatal_exit(15, "Give both drive & path or neither: NO %s", text.c_str());
        std::memcpy(buf, d.data(), d.size());
        full_path(buf, sizeof buf);
        std::string expanded = buf;
        if (expanded.empty() || expanded.back() != '\\')
            expanded += '\\';
        if (expanded.size() != d.size())
            fatal_exit(15, "Give both drive & path or neither: NO %s", text.c_str());
    }
    e.text = std::move(text);
    exclude_table[exclude_count++] = std::move(e);
}

int is_excluded(std::string_view path) {
    std::string_view name = name_of(path);
    size_t d = dir_of(path).size();
    for (int i = 0; i < exclude_count; ++i) {
        const ExcludeEntry& e = exclude_table[i];
        std::string_view t = e.text;
        if (e.dir_len == 0) {
            if (match_name(t, name))
                return 1;
        } else if (e.subdirs) {
            if (e.dir_len <= d && path.substr(0, e.dir_len) == t.substr(0, e.dir_len) &&
                match_name(t.substr(e.dir_len), name))
                return 1;
        } else {
            if (e.dir_len == d && path.substr(0, d) == t.substr(0, d) &&
                match_name(t.substr(e.dir_len), name))
                return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Matching

int match_name(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0;
    auto pc = [&]() -> char { return p < pattern.size() ? pattern[p] : '\0'; };
    auto nc = [&]() -> char { return n < name.size() ? name[n] : '\0'; };

    // Base name.
    bool star = false;
    for (int count = 0; nc() != '.' && nc() != '\0'; ++n, ++count) {
        if (count >= 8 || star)
            continue;           // beyond the eighth character: ignored
        char c = pc();
        if (c == '*') {
            star = true;
        } else if (c == '?' || (c == nc() && c != '.' && c != '\0')) {
            ++p;
        } else {
            return 0;
        }
    }
    // The name's base ended: the rest of the pattern's base must be wild.
    if (star) {
        while (pc() != '.' && pc() != '\0')
            ++p;
    }
    while (pc() != '.' && pc() != '\0') {
        if (pc() == '*') {
            while (pc() != '.' && pc() != '\0')
                ++p;
            break;
        }
        if (pc() != '?')
            return 0;
        ++p;
    }

    // Extension.
    if (pc() == '.')
        ++p;
    if (nc() == '.')
        ++n;
    for (int count = 0; nc() != '\0' && count < 3; ++n, ++count) {
        char c = pc();
        if (c == '*')
            return 1;
        if (c == '?' || (c == nc() && c != '\0'))
            ++p;
        else
            return 0;
    }
    while (pc() != '\0') {
        if (pc() != '?' && pc() != '*')
            return 0;
        ++p;
    }
    return 1;
}

int same_floppy_drive(char source, char target) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    source = up(source);
    target = up(target);
    if ((source != 'A' && source != 'B') || (target != 'A' && target != 'B'))
        return 0;
    dos::Version v = dos::version();
    if (v.major < 3 || (v.major == 3 && v.minor < 20))
        return 0;
    uint8_t active = 0;
    if (dos::get_logical_drive_map(source - 'A', active) != dos::ok || active == 0)
        return 0;
    open_message_center();
    show_text("\r\n Cannot read and write files to the same drive,\r\n%c & %c use the same drive.\r\n    Press any key to continue",
              source, target);
    wait_any_key(1);
    close_message_center();
    return 1;
}

// ---------------------------------------------------------------------------
// List entries

uint8_t* next_entry(uint8_t* entry) {
    return entry + LE_NAME + std::strlen(reinterpret_cast<const char*>(entry + LE_NAME)) + 1;
}

std::string entry_path(const uint8_t* entry) {
    std::string p;
    entry_path_into(entry, p);
    return p;
}

void entry_path_into(const uint8_t* entry, std::string& out) {
    if (const char* d = dir_path(get16(entry + LE_DIRIDX)))
        out.assign(d);
    else
        out.clear();
    out.append(reinterpret_cast<const char*>(entry + LE_NAME));
}

namespace {
// Room the next selection may need. The machine layer keeps a directory
// path within 63 characters after "X:\", as DOS does, so: a top directory
// entry (25 bytes and a path of at most 67 characters with its zero), a
// file entry (25 + 13) and the end mark that build_whole_list writes at the
// name of the entry place after them (25 + 1): 157 bytes. 154 would let the
// end mark fall 2 bytes past the block.
constexpr uint32_t LIST_MARGIN = 25 + 68 + 25 + 13 + 25 + 1;
} // namespace

bool list_full() {
    if (!file_list)
        return true;
    if (get16(file_list + 8) >= MAX_LIST_ENTRIES - 1)
        return true;
    return list_end > file_list + file_list_size - LIST_MARGIN;
}

namespace {

void count_entry(size_t name_len) {
    put16(file_list + 8, static_cast<uint16_t>(get16(file_list + 8) + 1));
    put32(file_list + 4, get32(file_list + 4) + 26 + static_cast<uint32_t>(name_len));
}

void write_entry(uint8_t* at, uint8_t attr, uint16_t time, uint16_t date, uint32_t size,
                 uint16_t dir_index, std::string_view name) {
    std::memset(at, 0, LE_NAME);
    at[LE_ATTR] = attr;
    put16(at + LE_TIME, time);
    put16(at + LE_DATE, date);
    put32(at + LE_SIZE, size);
    put16(at + LE_DIRIDX, dir_index);
    std::memcpy(at + LE_NAME, name.data(), name.size());
    at[LE_NAME + name.size()] = 0;
    count_entry(name.size());
}

// State of next_selected.
std::string spec_text;        // the file spec, later the full path of the entry found
std::string name_pattern;
bool wildcard = false;
bool include_all = false;
bool subdir_flag = false;
bool search_active = false;
bool no_match = false;
std::string spec_copy;
dos::FindData found;

// State of fill_input.
bool file_open = false;
dos::Handle in_handle = 0;
uint32_t bytes_read = 0;
uint32_t fill_calls = 0;
uint32_t opened_in_call = 0;
bool padding = false;
std::string open_path;
std::vector<const uint8_t*> changed_entries;
// Entries whose archive bit is cleared once the set is complete: the
// entry's offset in the file list (it holds the path, size, date and
// time) and the file's stamp when it was opened (dos::file_stamp, 0 when
// it was not opened).
struct PendingArchive {
    uint32_t entry = 0;
    uint64_t stamp = 0;
};
std::vector<PendingArchive> archive_pending;
uint64_t open_stamp = 0;   // of the file being read

void up_case(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

std::string short_path(std::string_view path, int max) {
    char buf[PATH_SIZE * 2] = {};
    size_t n = std::min(path.size(), sizeof buf - 1);
    std::memcpy(buf, path.data(), n);
    shorten_path(buf, max);
    return buf;
}

// A file or directory that was selected but cannot be read.
void unable_to_open(std::string_view path) {
    show_text("\r\n   Unable to open %s", short_path(path, 40).c_str());
    beep();
    ++not_backed_up;
}

void changed_while_read(const uint8_t* entry) {
    changed_entries.push_back(entry);
    ++not_backed_up;
}

// Reads spec lines until one yields a spec to search; false at the end.
bool next_spec_line() {
    for (;;) {
        if (no_match) {
            int k = message_prompt(" ~Continue ", "   E~xit   ", "",
                                   "No file(s) match: %s.  CONTINUE will continue the backup.  EXIT will terminate the backup.",
                                   spec_copy.c_str());
            if (k == 'X')
                fatal_exit(16, "User requested exit");
        }
        no_match = false;
        char buf[SPEC_LINE_SIZE] = {};
        spec_line line;
        if (!read_spec_line(buf, sizeof buf, line))
            return false;
        std::string spec = line.spec ? line.spec : "";
        if (line.kind == spec_kind::exclude) {
            if (line.subdirs && spec.find("/S") == std::string::npos)
                spec += "/S";
            add_exclude(spec);
            continue;
        }
        include_all = line.kind == spec_kind::include_all;
        // The split cuts at "/S" and at the first blank already; do it
        // again in case the line came through unsplit.
        bool subdirs = line.subdirs;
        if (auto s = spec.find("/S"); s != std::string::npos) {
            subdirs = true;
            spec.resize(s);
        }
        if (auto b = spec.find_first_of(" \t"); b != std::string::npos)
            spec.resize(b);
        if (spec.empty())
            continue;
        if (same_floppy_drive(spec[0], target_drive)) {
            same_drive_flag = 1;
            continue;
        }
        subdir_flag = subdirs;
        up_case(spec);
        spec_copy = spec;
        no_match = true;
        char buf2[PATH_SIZE] = {};
        std::memcpy(buf2, spec.data(), std::min(spec.size(), sizeof buf2 - 1));
        full_path(buf2, sizeof buf2);
        spec_text = buf2;
        return true;
    }
}

// Starts the search for spec_text; the result is in `found`.
dos::Err start_search() {
    std::string_view dir = dir_of(spec_text);
    name_pattern = std::string(name_of(spec_text));
    wildcard = name_pattern.find_first_of("?*") != std::string::npos;
    std::string work(dir);
    work += subdir_flag ? std::string("*.*") : name_pattern;
    uint8_t attrs = static_cast<uint8_t>(attr_mask & (dos::ATTR_HIDDEN | dos::ATTR_SYSTEM));
    if (subdir_flag)
        attrs |= dos::ATTR_DIRECTORY;
    return dos::find_first(work, attrs, found);
}

void end_search() {
    if (search_active)
        dos::find_close(found);
    search_active = false;
}

void replace_name(std::string& path, std::string_view name) {
    path.resize(dir_of(path).size());
    path += name;
}

} // namespace

int next_selected() {
    if (!preview_flag) {
        int k = get_key(1);
        if (k == KEY_ESC && confirm_exit())
            fatal_exit(16, "User requested exit");
    }
    for (;;) {
        dos::Err err;
        bool queued = false;
        if (search_active) {
            err = dos::find_next(found);
        } else {
            if (subdir_flag) {
                // Breadth-first: the next directory entry in the list itself.
                while (dir_queue_pos < list_end && !(dir_queue_pos[LE_ATTR] & dos::ATTR_DIRECTORY))
                    dir_queue_pos = next_entry(dir_queue_pos);
                if (dir_queue_pos < list_end) {
                    const char* d = dir_path(get16(dir_queue_pos + LE_DIRIDX));
                    spec_text = d ? d : "";
                    spec_text += reinterpret_cast<const char*>(dir_queue_pos + LE_NAME);
                    spec_text += '\\';
                    spec_text += name_pattern;
                    dir_queue_pos = next_entry(dir_queue_pos);
                    queued = true;
                }
            }
            if (!queued && !next_spec_line())
                return 0;
            err = start_search();
            search_active = true;
        }
        if (err != dos::ok) {
            end_search();
            // A directory that cannot be listed, or a subdirectory whose
            // path is longer than DOS can name, cannot be searched: say so
            // and count it rather than back it up as an empty one. (The
            // no-match question would only repeat what was just said.)
            if (err == dos::access_denied || (queued && err == dos::path_not_found)) {
                unable_to_open(dir_of(spec_text));
                no_match = false;
            }
            continue;
        }

        std::string_view fname = found.name;
        bool is_dir = found.attr & dos::ATTR_DIRECTORY;
        if (found.attr & dos::ATTR_VOLUME)
            continue;
        if (is_dir) {
            if (fname == "." || fname == ".." || !subdir_flag)
                continue;
        } else {
            if ((wildcard || subdir_flag) && !match_name(name_pattern, fname))
                continue;
            if (changed_only && !(found.attr & dos::ATTR_ARCHIVE))
                continue;
        }
        replace_name(spec_text, fname);
        if (spec_text.size() > MAX_PATH_IN_HEADER) {
            // A header cannot hold the path; a restore could not place it.
            unable_to_open(spec_text);
            continue;
        }
        if (wildcard && !include_all && is_excluded(spec_text))
            continue;
        if (!wildcard && !subdir_flag)
            end_search();

        int dir_index = find_directory(spec_text);
        if (dir_index == 0) {
            dir_index = dir_count - 1;
            std::string dir(dir_of(spec_text));
            std::string self = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
            dos::FindData fd;
            uint8_t attr = dos::ATTR_DIRECTORY;
            uint16_t t = 0, d = 0;
            uint32_t size = 0;
            bool root = self.empty() || self.back() == ':';
            if (!root && dos::find_first(self, 0x1F, fd) == dos::ok && (fd.attr & dos::ATTR_DIRECTORY)) {
                attr = fd.attr;
                t = fd.time;
                d = fd.date;
                size = fd.size;
                dos::find_close(fd);
            } else {
                // A root directory has no entry of its own: it gets the time
                // of the backup.
                if (fd.search_id)
                    dos::find_close(fd);
                dos::Date dd = dos::get_date();
                dos::Time tt = dos::get_time();
                d = dos::pack_date(dd.year, dd.month, dd.day);
                t = dos::pack_time(tt.hour, tt.minute, tt.second);
            }
            write_entry(list_end, attr, t, d, size, 0, dir);
            list_end = next_entry(list_end);
            dir_queue_pos = list_end;
        }
        if (!is_dir)
            no_match = false;
        uint32_t size = is_dir ? 0 : found.size;
        if (size == SIZE_UNREADABLE) {
            // 4 GiB - 1 bytes is the index's "could not be opened" mark, and
            // the machine layer shows larger files with it: such a file
            // cannot be told apart from a failed one, so it is one.
            unable_to_open(spec_text);
        }
        write_entry(list_end, found.attr, found.time, found.date, size, static_cast<uint16_t>(dir_index),
                    fname);
        if (is_dir)
            find_directory(spec_text + "\\");
        return 1;
    }
}

// ---------------------------------------------------------------------------
// Reading

int entry_changed(const uint8_t* entry) {
    return std::find(changed_entries.begin(), changed_entries.end(), entry) != changed_entries.end();
}

namespace {

// The entry's file was read whole: its archive bit goes once the set is
// complete (never before: an interrupted backup must leave it).
void note_archive(const uint8_t* entry, uint64_t stamp) {
    uint8_t attr = entry[LE_ATTR];
    if (clear_archive && (attr & dos::ATTR_ARCHIVE) && !(attr & dos::ATTR_DIRECTORY) && !entry_changed(entry))
        archive_pending.push_back({static_cast<uint32_t>(entry - file_list), stamp});
}

void not_all_read(const std::string& path) {
    show_text("\r\n Not all of %s read", short_path(path, 59).c_str());
    beep();
}

// The open file is done: close it, clear its archive bit, complete its entry.
void finish_open_file() {
    dos::close(in_handle);
    in_handle = 0;
    file_open = false;
    padding = false;
    note_archive(list_end, open_stamp);
    list_end = next_entry(list_end);
}

} // namespace

void (*fill_progress)(uint32_t filled) = nullptr;

uint32_t fill_input() {
    uint32_t free = INPUT_BUFFER_SIZE;
    uint8_t* wp = input_buffer;
    ++fill_calls;
    while (free > 16384) {
        if (fill_progress)
            fill_progress(INPUT_BUFFER_SIZE - free);
        if (!file_open) {
            // An open file is always read to its end first, so that the
            // entry the driver may already have started gets all its data.
            // With totals the list is complete and only walked: its last
            // entries may lie inside the reserve, and each must be read.
            if (!totals_flag && list_full()) {
                show_text("\r\n This backup's file list is full\r\n");
                list_was_full = true;
                break;
            }
            if (totals_flag) {
                if (list_end[LE_NAME] == 0)
                    break;
            } else if (!next_selected()) {
                break;
            }
            uint8_t* e = list_end;
            entry_path_into(e, open_path);
            if (set_name[0] == 0) {
                make_set_name(open_path.empty() ? 'C' : open_path[0]);
                show_set_banner();
            }
            uint32_t size = get32(e + LE_SIZE);
            if (size != 0 && size != SIZE_UNREADABLE && !(e[LE_ATTR] & dos::ATTR_DIRECTORY)) {
                open_stamp = 0;
                const bool opened = dos::open(open_path, dos::OPEN_READ | dos::SHARE_DENY_ALL, in_handle) == dos::ok;
                // A stamp of 0 leaves the archive check to the DOS time.
                if (opened && dos::file_stamp(in_handle, open_stamp) != dos::ok)
                    open_stamp = 0;
                if (!opened) {
                    unable_to_open(open_path);
                    size = SIZE_UNREADABLE;
                    put32(e + LE_SIZE, size);
                    put32(e + LE_STORED, 0);
                } else if (totals_flag) {
                    // The list was made before any file was read: take the
                    // size the file has now. Its header is not out yet, so
                    // the entry can still follow it. (In a plain run the
                    // file was found a moment ago; the first read tells a
                    // change, see below.)
                    uint32_t end = 0, pos = 0;
                    if (dos::seek(in_handle, 0, dos::Seek::end, end) == dos::ok &&
                        dos::seek(in_handle, 0, dos::Seek::set, pos) == dos::ok && end != size) {
                        not_all_read(open_path);
                        size = end;
                        if (size == SIZE_UNREADABLE) {
                            // Grown to the unreadable mark: it is one.
                            dos::close(in_handle);
                            in_handle = 0;
                            unable_to_open(open_path);
                        }
                        put32(e + LE_SIZE, size);
                    }
                    if (size == 0) {
                        dos::close(in_handle);
                        in_handle = 0;
                    }
                }
            }
            bytes_read = 0;
            if (size == 0 || size == SIZE_UNREADABLE || (e[LE_ATTR] & dos::ATTR_DIRECTORY)) {
                put32(e + LE_STORED, size);
                if (size == 0)
                    note_archive(e, 0);
                list_end = next_entry(list_end);
                continue;
            }
            file_open = true;
            padding = false;
            opened_in_call = fill_calls;
        }

        uint8_t* e = list_end;
        uint32_t size = get32(e + LE_SIZE);
        uint32_t left = size - bytes_read;
        if (padding) {
            // The file shrank after its header went out: zeros stand in for
            // the missing bytes and the entry is marked as changed.
            uint32_t n = std::min(free, left);
            std::memset(wp, 0, n);
            wp += n;
            free -= n;
            bytes_read += n;
            if (bytes_read == size)
                finish_open_file();
            continue;
        }
        uint32_t ask = free & ~2047u;
        // One byte more than the listed rest tells a file that grew.
        bool probe = left < ask;
        if (probe)
            ask = left + 1;
        size_t got = 0;
        if (dos::read(in_handle, wp, ask, got) != dos::ok)
            got = 0;
        bool grew = probe && got == ask;
        if (grew)
            got = left;
        wp += got;
        free -= static_cast<uint32_t>(got);
        bytes_read += static_cast<uint32_t>(got);
        if (!grew && got == ask && bytes_read != size)
            continue;   // more to come
        if (grew && opened_in_call == fill_calls) {
            // Grown since it was found, and its header is not out yet: the
            // entry takes the size the file has now and reading goes on.
            uint32_t end = 0, pos = 0;
            if (dos::seek(in_handle, 0, dos::Seek::end, end) == dos::ok && end > size &&
                end != SIZE_UNREADABLE &&
                dos::seek(in_handle, bytes_read, dos::Seek::set, pos) == dos::ok) {
                not_all_read(open_path);
                put32(e + LE_SIZE, end);
                continue;
            }
        }
        if (grew) {
            not_all_read(open_path);
            changed_while_read(e);
            finish_open_file();
        } else if (bytes_read != size) {
            not_all_read(open_path);
            if (opened_in_call == fill_calls) {
                // The driver has not started the entry: it can shrink.
                put32(e + LE_SIZE, bytes_read);
                finish_open_file();
            } else {
                changed_while_read(e);
                padding = true;
            }
        } else {
            finish_open_file();
        }
    }
    return INPUT_BUFFER_SIZE - free;
}

void clear_archive_bits() {
    for (const PendingArchive& p : archive_pending) {
        const uint8_t* e = file_list + p.entry;
        // The bit goes only where the file is as it was read; its other
        // attributes are kept as they are now.
        dos::clear_archive(entry_path(e), get32(e + LE_SIZE), get16(e + LE_DATE), get16(e + LE_TIME), p.stamp);
    }
    archive_pending.clear();
    archive_pending.shrink_to_fit();
}

void build_whole_list() {
    if (preview_flag)
        show_running_buttons();
    for (;;) {
        if (walk_pos == list_end) {
            // The list may not grow past its block.
            if (list_full()) {
                show_text("\r\n This backup's file list is full\r\n");
                list_was_full = true;
                list_end[LE_NAME] = 0;
                break;
            }
            if (!next_selected()) {
                list_end[LE_NAME] = 0;
                break;
            }
            walk_pos = list_end;
            list_end = next_entry(list_end);
        }
        if (!(walk_pos[LE_ATTR] & dos::ATTR_DIRECTORY))
            walk_pos = count_listed_file(walk_pos);
        else
            walk_pos = next_entry(walk_pos);
    }
}

void reset_selection() {
    if (file_open)
        dos::close(in_handle);
    end_search();
    file_open = false;
    in_handle = 0;
    bytes_read = 0;
    fill_calls = 0;
    padding = false;
    changed_entries.clear();
    archive_pending.clear();
    not_backed_up = 0;
    list_was_full = false;
    spec_text.clear();
    name_pattern.clear();
    wildcard = include_all = subdir_flag = no_match = false;
    same_drive_flag = 0;
    free_selection_tables();
    std::fill(std::begin(drive_used), std::end(drive_used), false);
    if (dir_table) {
        dir_table[0] = empty_path;
        dir_lengths[0] = 0;
        null_slot(1);
        null_slot(OUTPUT_DIR_FIRST);
    }
}
