#include "engines/backup/name_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "engines/backup/options.h"
#include "engines/backup/select.h"
#include "engines/backup/set_format.h"
#include "engines/common/bytes.h"
#include "engines/common/get_buf.h"
#include "engines/common/paths.h"
#include "platform/dos.h"
#include "platform/dos_lookup.h"

namespace {

constexpr std::string_view MAGIC = "KNT1";
// Longer paths the machine refuses outright; they go the per-name way.
constexpr size_t dos_path_limit = 127;

bool escaped(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string base_of(const std::string& host_path) {
    auto slash = host_path.rfind('/');
    return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

std::string dos_base_of(const std::string& dos_path) {
    auto slash = dos_path.rfind('\\');
    return slash == std::string::npos ? dos_path : dos_path.substr(slash + 1);
}

bool write_file(const std::string& path, const std::string& text) {
    dos::Handle h = -1;
    if (dos::create(path, 0, h) != dos::ok)
        return false;
    size_t done = 0;
    bool good = true;
    while (done < text.size()) {
        size_t n = 0;
        if (dos::write(h, text.data() + done, text.size() - done, n) != dos::ok || n == 0) {
            good = false;
            break;
        }
        done += n;
    }
    if (dos::close(h) != dos::ok)
        good = false;   // with verify, the last piece is checked here
    if (!good)
        dos::remove(path);   // a cut table would give wrong names
    return good;
}

} // namespace

std::string encode_name_table(const name_table& t) {
    std::string out(MAGIC);
    out += "\r\n";
    static const char digits[] = "0123456789ABCDEF";
    for (const auto& [dos_path, host] : t) {
        out += dos_path;
        out += '\t';
        for (unsigned char c : host) {
            if (escaped(c)) {
                out += '%';
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        out += "\r\n";
    }
    return out;
}

name_table decode_name_table(std::string_view text) {
    name_table t;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            if (line != MAGIC)
                return {};
            first = false;
            continue;
        }
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0 || tab + 1 >= line.size())
            continue;
        std::string host;
        bool good = true;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '%') {
                int hi = i + 2 < line.size() ? hex(line[i + 1]) : -1;
                int lo = i + 2 < line.size() ? hex(line[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    good = false;
                    break;
                }
                host += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                host += c;
            }
        }
        if (good)
            t[std::string(line.substr(0, tab))] = host;
    }
    return t;
}

void write_name_tables() {
    if (media_type != 0 || !file_list || file_list_size < IH_SIZE)
        return;
    const uint32_t total = std::min<uint32_t>(get32(file_list + IH_TOTAL_LENGTH), file_list_size);
    const uint16_t count = get16(file_list + IH_ENTRY_COUNT);
    name_table t;
    // A directory's names come from the machine's caches in one call, kept
    // for the pass (its entries and its subdirectories' may alternate in the
    // list); only a name they lack, or a directory they do not hold, is
    // asked of the host on its own.
    using names_of_dir = std::vector<std::pair<std::string, std::string>>;
    std::map<std::string, std::optional<names_of_dir>> listings;   // nullopt: name by name
    // A directory's entries mostly follow one another: its listing is
    // looked up once for the run of them, and the paths are built in
    // buffers kept from entry to entry.
    auto last = listings.end();
    std::string path_buf, dir_buf;
    uint8_t* e = file_list + IH_SIZE;
    for (uint16_t i = 0; i < count && e + LE_NAME < file_list + total; ++i, e = next_entry(e)) {
        if (get32(e + LE_SIZE) == SIZE_UNREADABLE || e[LE_NAME] == 0)
            continue;
        std::string& path = path_buf;
        std::string& dir = dir_buf;
        entry_path_into(e, path);
        if (!path.empty() && path.back() == '\\')
            path.pop_back();
        if (path.size() < 3 || path.back() == ':')
            continue;   // a drive's root has no name of its own
        const size_t slash = path.rfind('\\');
        const bool listed = slash != std::string::npos && slash >= 2 && path.size() <= dos_path_limit;
        if (listed)
            dir.assign(path, 0, slash == 2 ? 3 : slash);
        else
            dir.clear();
        if (listed) {
            auto it = last != listings.end() && last->first == dir ? last : listings.find(dir);
            last = it;
            if (it == listings.end()) {
                names_of_dir names;
                std::optional<names_of_dir> got;
                if (dos::cached_host_names(dir, names) == dos::ok)
                    got = std::move(names);
                it = listings.emplace(dir, std::move(got)).first;
                last = it;
            }
            if (it->second) {
                const names_of_dir& names = *it->second;
                const std::string_view name = std::string_view(path).substr(slash + 1);
                auto n = std::lower_bound(names.begin(), names.end(), name,
                                          [](const auto& x, std::string_view v) { return x.first < v; });
                if (n != names.end() && n->first == name) {
                    if (n->second != name)
                        t[path] = n->second;
                    continue;
                }
            }
            // Looking on the host may bring the caches of this directory and
            // those above it up to date: from here on they go name by name.
            for (std::string d = dir;;) {
                listings[d] = std::nullopt;
                const size_t up = d.rfind('\\');
                if (up == std::string::npos || up < 2 || d.size() <= 3)
                    break;
                d.resize(up == 2 ? 3 : up);
            }
        }
        std::string host;
        bool exists = false;
        if (dos::host_path_of_dos(path, host, exists) != dos::ok || !exists)
            continue;
        std::string host_name = base_of(host);
        if (host_name != dos_base_of(path))
            t[path] = host_name;
    }
    if (t.empty())
        return;
    const std::string text = encode_name_table(t);
    const std::string table_name = std::string(set_name) + NAME_TABLE_EXT;
    write_file(std::string(target_path) + table_name, text);

    // Beside each log copy of this set.
    std::vector<std::string> dirs;
    if (std::string log_env = dos::get_env("KSX_LOG"); !log_env.empty()) {
        char path[128] = {};
        if (log_env.size() < sizeof path) {
            std::memcpy(path, log_env.data(), log_env.size());
            full_path(path, sizeof path);
            char dir[128];
            dir_part(dir, path);
            dirs.emplace_back(dir);
        }
    } else {
        for (int d = 0; d < 26; ++d)
            if (drive_used[d])
                dirs.push_back(std::string(1, static_cast<char>('A' + d)) + ":\\" + LOG_DIR_NAME + "\\");
    }
    for (const auto& dir : dirs) {
        uint8_t attr = 0;
        if (dos::get_attr(dir + log_copy_name(set_name), attr) != dos::ok)
            continue;
        write_file(dir + table_name, text);
        // Log copies are pruned to the last few sets: their tables go too.
        std::vector<std::string> stale;
        dos::FindData fd;
        for (dos::Err r = dos::find_first(dir + "*" + NAME_TABLE_EXT, 0, fd); r == dos::ok; r = dos::find_next(fd)) {
            std::string set(fd.name, std::strcspn(fd.name, "."));
            if (dos::get_attr(dir + log_copy_name(set), attr) != dos::ok)
                stale.push_back(fd.name);
        }
        dos::find_close(fd);
        for (const auto& n : stale)
            dos::remove(dir + n);
    }
}
