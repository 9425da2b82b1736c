// The loaded file list: bounds-checked walking, entry paths and the check
// that keeps a damaged or hostile index from reaching the restore step.
#include "engines/backup/select.h"
#include "engines/common/console.h"
#include "engines/restore/host_names.h"
#include "engines/restore/restore.h"

#include <cstring>
#include <map>

uint32_t list_length = 0;
int built_last_disk = 0;
bool directory_table_built = false;

uint8_t* entry_ptr(size_t at) { return list_base() + at; }

size_t entry_end(size_t at) {
    size_t len = list_length;
    if (at < LIST_FIRST_ENTRY || at + ENTRY_FIXED + 1 > len)
        return 0;
    const uint8_t* p = list_base() + at + ENTRY_FIXED;
    const void* nul = std::memchr(p, 0, len - (at + ENTRY_FIXED));
    if (!nul)
        return 0;
    return static_cast<size_t>(static_cast<const uint8_t*>(nul) - list_base()) + 1;
}

uint8_t* next_entry_at(size_t& at) {
    if (at >= list_length)
        return nullptr;
    size_t next = entry_end(at);
    if (next == 0)
        return nullptr;
    uint8_t* e = entry_ptr(at);
    at = next;
    return e;
}

std::string list_entry_path(const uint8_t* e) {
    uint16_t idx = get16(e + LE_DIRIDX);
    if (idx == 0)
        return entry_name(e);
    const char* dir = dir_path(idx);
    if (!dir)
        return {};
    return std::string(dir) + entry_name(e);
}

std::string output_path(const uint8_t* e) {
    uint16_t idx = get16(e + LE_DIRIDX);
    if (idx == 0)
        return entry_name(e);
    const char* dir = dir_path(idx);
    if (!dir)
        return {};
    std::string s = dir;
    size_t bs = s.rfind('\\');
    std::string pattern = bs == std::string::npos ? std::string() : s.substr(bs + 1);
    std::string name;
    creat_nm(name, entry_name(e), pattern);
    return s.substr(0, bs == std::string::npos ? 0 : bs + 1) + name;
}

namespace {

int refused_shown = 0;
// The paths refused directories claimed, by slot: the files under them are
// refused too, but an include line that names them must still learn that
// they cannot be restored.
std::map<uint16_t, std::string> refused_dirs;

void refuse_entry(uint8_t* e, const std::string& what, const char* why) {
    // Taken out of the run: an entry of this size is neither selected nor
    // listed.
    put32(e + LE_SIZE, SIZE_UNREADABLE);
    if (++refused_shown <= 20)
        show_text("\r\n Refused from backup set: %.50s (%s)", what.c_str(), why);
}

} // namespace

std::string claimed_path(const uint8_t* e) {
    auto it = refused_dirs.find(get16(e + LE_DIRIDX));
    if (it == refused_dirs.end())
        return list_entry_path(e);
    return it->second + entry_name(e);
}

void check_list() {
    refused_shown = 0;
    refused_dirs.clear();
    uint8_t* base = list_base();
    if (list_length < LIST_FIRST_ENTRY) {
        list_length = LIST_FIRST_ENTRY;
        std::memset(base, 0, LIST_FIRST_ENTRY);
        show_text("\r\n The file list of this backup set is damaged");
        return;
    }
    uint32_t total = get32(base + 4);
    // The index begins on the set's last data disk; a rebuilt list leaves
    // that field as the empty list had it (0: not known).
    uint8_t last_index_disk = base[10];
    if (total >= LIST_FIRST_ENTRY && total < list_length)
        list_length = total;
    size_t at = LIST_FIRST_ENTRY;
    unsigned count = 0;
    while (at < list_length) {
        size_t next = entry_end(at);
        if (next == 0) {
            show_text("\r\n The file list is damaged after %u entries; the rest is passed over", count);
            list_length = static_cast<uint32_t>(at);
            break;
        }
        ++count;
        uint8_t* e = base + at;
        e[LE_DISK] &= static_cast<uint8_t>(~SELECTED_MARK);
        std::string name = entry_name(e);
        uint16_t idx = get16(e + LE_DIRIDX);
        std::string path;
        const char* why = nullptr;
        if (idx == 0) {
            // A top directory entry: its name is the full path.
            path = name;
            if (!entry_is_dir(e))
                why = "no directory";
        } else if (idx >= dir_count || !dir_path(idx)) {
            path = name;
            why = "directory index out of range";
        } else {
            path = std::string(dir_path(idx)) + name;
            if (name.empty() || name.find('\\') != std::string::npos)
                why = "bad name";
        }
        if (!why)
            why = path_problem(path);
        uint8_t disk = entry_disk(e);
        if (!why && !entry_is_dir(e) && get32(e + LE_SIZE) != SIZE_UNREADABLE &&
            (disk < 1 || disk > 99 || (last_index_disk != 0 && disk > last_index_disk)))
            why = "disk number out of range";
        if (entry_is_dir(e)) {
            // Every directory entry holds its slot, refused or not, so the
            // indexes of later entries stay in step with the backup's. A
            // refused one gets a name no check lets through, so whatever
            // lies under it is refused as well.
            std::string slot = path;
            std::string claimed = idx != 0 && refused_dirs.count(idx) ? refused_dirs[idx] + name : path;
            if (!claimed.empty() && claimed.back() != '\\')
                claimed += '\\';
            if (why || slot.empty())
                slot = "?:\\" + std::to_string(at) + "\\";
            else if (slot.back() != '\\')
                slot += '\\';
            if (find_directory(slot) == 0 && slot != claimed)
                refused_dirs[static_cast<uint16_t>(dir_count - 1)] = claimed;
        }
        if (why)
            refuse_entry(e, path, why);
        at = next;
    }
    if (refused_shown > 20)
        show_text("\r\n %d entries refused in all", refused_shown);
    directory_table_built = true;
    remember_host_names();
}
