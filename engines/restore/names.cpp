// Name work of the restore engine: wildcard renaming (creat_nm), the two
// extension helpers, the date/time text and the checks that keep paths taken
// from a backup set harmless.
#include "engines/restore/restore.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Index of the first dot after the last backslash (or colon), npos if none.
size_t ext_pos(std::string_view path) {
    size_t start = path.find_last_of("\\:");
    start = (start == std::string_view::npos) ? 0 : start + 1;
    return path.find('.', start);
}

// One part (base or extension) of creat_nm. `ni`/`pi` advance through name
// and pattern; `stop` is the name's end of part ('.' for the base, '\0' for
// the extension).
void creat_part(std::string& out, std::string_view name, size_t& ni,
                std::string_view pattern, size_t& pi, char stop) {
    auto name_at_end = [&] {
        return ni >= name.size() || (stop == '.' && name[ni] == '.');
    };
    for (int pos = 0; pos < 8; ++pos) {
        if (pi >= pattern.size() || (stop == '.' && pattern[pi] == '.'))
            break;
        char p = pattern[pi];
        if (p == '*') {
            if (name_at_end())
                break;
            out += name[ni];
            // the pattern stays on the '*'
        } else if (p == '?') {
            out += name_at_end() ? ' ' : name[ni];
            ++pi;
        } else {
            out += p;
            ++pi;
        }
        if (!name_at_end())
            ++ni;
    }
}

} // namespace

void creat_nm(std::string& out, std::string_view name, std::string_view pattern) {
    out.clear();
    if (pattern.empty()) {
        out = name;
        return;
    }
    size_t ni = 0, pi = 0;
    creat_part(out, name, ni, pattern, pi, '.');
    out += '.';
    size_t nd = name.find('.', ni);
    ni = (nd == std::string_view::npos) ? name.size() : nd + 1;
    size_t pd = pattern.find('.', pi);
    pi = (pd == std::string_view::npos) ? pattern.size() : pd + 1;
    creat_part(out, name, ni, pattern, pi, '\0');
}

std::string ext_part(std::string_view path) {
    size_t d = ext_pos(path);
    return d == std::string_view::npos ? std::string() : std::string(path.substr(d));
}

void replace_ext(std::string& path, std::string_view source) {
    size_t d = ext_pos(path);
    if (d != std::string::npos)
        path.erase(d);
    path += ext_part(source);
}

std::string dt_str(uint16_t date, uint16_t time) {
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    int year = ((date >> 9) + 80) % 100;
    int hour = (time >> 11) & 0x1F;
    int minute = (time >> 5) & 0x3F;
    char suffix = hour < 12 ? 'a' : 'p';
    if (hour > 12)
        hour -= 12;
    return fmt::format("{:2d}-{:02d}-{:02d} {:2d}:{:02d}{}", month, day, year, hour, minute, suffix);
}

namespace {

bool is_device_name(std::string_view comp) {
    // DOS opens a device for these whatever the extension.
    std::string_view base = comp.substr(0, comp.find('.'));
    static constexpr std::array<std::string_view, 12> devices{
        "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (auto d : devices)
        if (base == d)
            return true;
    return false;
}

bool bad_char(unsigned char c) {
    // A blank cannot be in a DOS name either: the machine layer drops
    // trailing ones, so "A " would be taken for "A".
    if (c <= 0x20 || c == 0x7F)
        return true;
    return std::strchr("\"*+,/:;<=>?[]|", c) != nullptr;
}

} // namespace

std::string fold_dots(std::string_view path) {
    // Only a rooted "X:\..." path is folded; anything else is left for
    // the caller to refuse.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\')
        return std::string(path);
    std::string out(path.substr(0, 3));
    std::string_view rest = path.substr(3);
    // A path ending in "\", "." or ".." names a directory: it keeps its
    // backslash, so the last component is not taken for a file name.
    size_t last = rest.find_last_of('\\');
    std::string_view tail = last == std::string_view::npos ? rest : rest.substr(last + 1);
    bool trailing = !rest.empty() && (rest.back() == '\\' || tail == "." || tail == "..");
    std::vector<std::string_view> comps;
    while (!rest.empty()) {
        size_t bs = rest.find('\\');
        std::string_view comp = rest.substr(0, bs);
        if (comp == "..") {
            if (!comps.empty())
                comps.pop_back();   // at the root ".." stays there, as DOS has it
        } else if (!comp.empty() && comp != ".") {
            comps.push_back(comp);
        }
        if (bs == std::string_view::npos)
            break;
        rest.remove_prefix(bs + 1);
    }
    for (size_t i = 0; i < comps.size(); ++i) {
        if (i)
            out += '\\';
        out += comps[i];
    }
    if (trailing && !comps.empty())
        out += '\\';
    return out;
}

const char* path_problem(std::string_view path) {
    if (path.size() < 3 || path.size() > 79)
        return "bad length";
    unsigned char drive = static_cast<unsigned char>(path[0]);
    if (drive < 'A' || drive > 'Z' || path[1] != ':' || path[2] != '\\')
        return "no drive and root";
    std::string_view rest = path.substr(3);
    if (rest.empty())
        return nullptr;  // the root itself
    // A trailing backslash closes a directory path; any other empty
    // component is refused.
    if (rest.back() == '\\')
        rest.remove_suffix(1);
    while (true) {
        size_t bs = rest.find('\\');
        std::string_view comp = rest.substr(0, bs);
        if (comp.empty())
            return "empty component";
        if (comp == "." || comp == "..")
            return "\".\" or \"..\" component";
        for (unsigned char c : comp)
            if (bad_char(c))
                return "character DOS forbids";
        size_t dot = comp.find('.');
        if (dot == 0)
            return "empty name";
        if (dot != std::string_view::npos && comp.find('.', dot + 1) != std::string_view::npos)
            return "two dots in a name";
        // Longer names would be cut by the machine layer: the file named in
        // a prompt would not be the one replaced.
        size_t base_len = dot == std::string_view::npos ? comp.size() : dot;
        size_t ext_len = dot == std::string_view::npos ? 0 : comp.size() - dot - 1;
        if (base_len > 8 || ext_len > 3 || (dot != std::string_view::npos && ext_len == 0))
            return "not a DOS 8.3 name";
        if (is_device_name(comp))
            return "device name";
        if (bs == std::string_view::npos)
            break;
        rest.remove_prefix(bs + 1);
    }
    return nullptr;
}
