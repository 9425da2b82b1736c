/*
 * Keeps, for one restore, a table of host names decoded from the set's name-table file and a map
 * from each list entry's offset to its path before selection redirected it; every lookup goes
 * through that original path. remember_host_names must run first: it resets all state, loads the
 * table from the first place that yields a non-empty one, and notes original paths only when a
 * table was found. give_host_name renames each restored file and queues its matching output
 * directories, which give_directory_host_names renames afterwards and then forgets.
 */
#include "engines/restore/host_names.h"

#include <map>
#include <unordered_map>
#include <string_view>

#include "engines/backup/name_table.h"
#include "engines/backup/options.h"
#include "engines/backup/set_format.h"
#include "engines/common/paths.h"
#include "engines/restore/restore.h"
#include "platform/dos.h"
#include "platform/dos_lookup.h"
#include "platform/screen.h"

namespace {

// Only load_table reads this; remember_host_names clears it, so each restore searches again.
bool loaded = false;
name_table table;
// Entry offset in the list -> its path as the backup wrote it (selection
// redirects entries to their targets afterwards).
std::unordered_map<size_t, std::string> originals;
// Output directory -> host name to give it at the end.
std::map<std::string, std::string> pending_dirs;

// Reads in 16 KiB chunks; a read error or a file reaching 16 MiB gives false, so an oversized
// table is never decoded.
bool read_whole(const std::string& path, std::string& out) {
    constexpr size_t max_table = 16u << 20;
    dos::Handle h = -1;
    if (dos::open(path, dos::OPEN_READ | dos::SHARE_DENY_WRITE, h) != dos::ok)
        return false;
    out.clear();
    char buf[16384];
    size_t got = 0;
    dos::Err e;
    while ((e = dos::read(h, buf, sizeof buf, got)) == dos::ok && got > 0 && out.size() < max_table)
        out.append(buf, got);
    dos::close(h);
    return e == dos::ok && out.size() < max_table;
}

// Beside the index where the set is, else beside a log copy.
void load_table() {
    if (loaded)
        return;
    loaded = true;
    // Places are tried in order: the source directory, the directory of the KSX_LOG file, then
    // each fixed drive, e.g. drive 2 gives "C:\" + LOG_DIR_NAME + "\" + name.
    const std::string name = current_set_name() + NAME_TABLE_EXT;
    std::vector<std::string> places{source_dir + name};
    if (std::string log_env = dos::get_env("KSX_LOG"); !log_env.empty()) {
        std::string dir = str_dir_part(str_full_path(log_env));
        places.push_back(dir + name);
    }
    for (int d = 0; d < 26; ++d)
        if (dos::drive_valid(d) && !dos::drive_removable(d))
            places.push_back(std::string(1, static_cast<char>('A' + d)) + ":\\" + LOG_DIR_NAME + "\\" + name);
    for (const auto& p : places) {
        std::string text;
        if (read_whole(p, text)) {
            table = decode_name_table(text);
            // A file that decodes to an empty table does not end the search; the next place is
            // tried.
            if (!table.empty())
                return;
        }
    }
}

// Stored paths lose one trailing backslash, the same form parent() yields, so directory lookups
// match.
std::string without_slash(std::string p) {
    if (!p.empty() && p.back() == '\\')
        p.pop_back();
    return p;
}

std::string last_part(const std::string& p) {
    auto b = p.rfind('\\');
    return b == std::string::npos ? p : p.substr(b + 1);
}

// "C:\A\B" gives "C:\A", then "C:", where the loop in give_host_name stops.
std::string parent(const std::string& p) {
    auto b = p.rfind('\\');
    return b == std::string::npos ? std::string() : p.substr(0, b);
}

std::string host_for(const std::string& dos_path) {
    auto it = table.find(dos_path);
    return it == table.end() ? std::string() : it->second;
}

std::string original_path(const uint8_t* e) {
    auto it = originals.find(static_cast<size_t>(e - list_base()));
    return it == originals.end() ? std::string() : it->second;
}

} // namespace

void remember_host_names() {
    loaded = false;
    table.clear();
    originals.clear();
    pending_dirs.clear();
    load_table();
    // Without a table originals stays empty, so every later lookup yields "" and nothing is
    // renamed.
    if (table.empty())
        return;
    size_t at = LIST_FIRST_ENTRY;
    while (const uint8_t* e = next_entry_at(at))
        originals.emplace(static_cast<size_t>(e - list_base()), without_slash(list_entry_path(e)));
}

std::string entry_host_name(const uint8_t* e) {
    std::string original = original_path(e);
    return original.empty() ? std::string() : host_for(original);
}

void give_host_name(const uint8_t* e, const std::string& out_path) {
    if (compare_flag)
        return;
    const std::string original = original_path(e);
    if (original.empty())
        return;
    // A file restored under another name (a renaming target) keeps that.
    if (last_part(out_path) != last_part(original))
        return;
    if (std::string host = host_for(original); !host.empty())
        dos::set_host_name(out_path, host);   // a taken name keeps the DOS name
    // The directories above it, as far as their names are the set's.
    std::string o = parent(original), r = parent(out_path);
    // Original "C:\DOCS\SUB\F.TXT" and output "D:\X\SUB\F.TXT": SUB matches and is queued, DOCS
    // and X differ, so the walk stops there.
    while (o.size() > 2 && r.size() > 2 && last_part(o) == last_part(r)) {
        if (std::string host = host_for(o); !host.empty())
            pending_dirs.emplace(r, host);
        o = parent(o);
        r = parent(r);
    }
}

void give_directory_host_names() {
    // Deepest first: a renamed directory changes the DOS paths below it.
    std::vector<std::pair<std::string, std::string>> dirs(pending_dirs.begin(), pending_dirs.end());
    // A path lying below another is always longer, so each child is renamed before its parent;
    // equal lengths keep the map's order.
    std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [path, host] : dirs)
        dos::set_host_name(path, host);
    // Emptied so a later call renames nothing twice.
    pending_dirs.clear();
}

void log_host_name(const uint8_t* e) {
    // Interactive runs write no such line.
    if (!scr::is_headless())
        return;
    if (std::string host = entry_host_name(e); !host.empty())
        scr::log_only("    host name: " + host);
}
