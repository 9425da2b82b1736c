#include "platform/dos_lookup.h"

#include "dos_machine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace dos {

using namespace detail;

Err dos_path_of_host(const std::string& host_path, std::string& dos_path) {
    dos_path.clear();
    if (!M)
        return invalid_function;
    char buf[PATH_MAX];
    if (!realpath(host_path.c_str(), buf))
        return file_not_found;
    const std::string real = buf;
    // The deepest drive root holding it; a letter's own name wins for aliases.
    int best = -1;
    size_t best_len = 0;
    std::string best_root;
    for (int L = 0; L < 26; ++L) {
        const Letter& l = M->letters[static_cast<size_t>(L)];
        if (l.phys < 0)
            continue;
        const Physical& p = M->phys[static_cast<size_t>(l.phys)];
        if (p.letters.empty() || p.letters.front() != L)
            continue;   // an alias letter: the drive's first letter names it
        std::string root = p.root();
        if (root.empty())
            continue;
        char rb[PATH_MAX];
        if (realpath(root.c_str(), rb))
            root = rb;
        bool under = real == root ||
                     (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                      (root == "/" || real[root.size()] == '/'));
        if (under && root.size() >= best_len) {
            best = L;
            best_len = root.size();
            best_root = root;
        }
    }
    if (best < 0)
        return path_not_found;
    const Physical& p = M->phys[static_cast<size_t>(M->letters[static_cast<size_t>(best)].phys)];
    const std::string cache_root = p.root();
    std::string host = cache_root;
    std::string path = std::string(1, static_cast<char>('A' + best)) + ":\\";
    std::string rest = real.substr(best_len);
    size_t s = 0;
    bool first = true;
    while (s < rest.size()) {
        size_t e = rest.find('/', s);
        if (e == std::string::npos)
            e = rest.size();
        std::string comp = rest.substr(s, e - s);
        s = e + 1;
        if (comp.empty())
            continue;
        DirCache* c = dir_cache(host, cache_root);
        if (!c)
            return path_not_found;
        const DirEntry* found = nullptr;
        for (const auto& ent : c->entries)
            if (ent.host == comp)
                found = &ent;
        if (!found)
            return file_not_found;
        path += (first ? "" : "\\") + found->dos;
        first = false;
        host += "/" + comp;
    }
    // DOS paths stop at 79 characters (63 for the directory part).
    if (path.size() > 79)
        return path_not_found;
    dos_path = path;
    return ok;
}

Err host_path_of_dos(std::string_view dos_path, std::string& host_path, bool& exists) {
    host_path.clear();
    exists = false;
    if (!M)
        return invalid_function;
    Resolved r;
    if (Err e = resolve(dos_path, r, true, false); e != ok)
        return e;
    exists = r.name.empty() || r.found.has_value();
    host_path = r.host_path();
    return ok;
}

Err set_host_name(std::string_view dos_path, const std::string& host_name) {
    if (!M)
        return invalid_function;
    if (host_name.empty() || host_name == "." || host_name == ".." || host_name.size() > 255 ||
        host_name.find('/') != std::string::npos || host_name.find('\0') != std::string::npos)
        return invalid_access;
    Resolved r;
    if (Err e = resolve(dos_path, r, true, false); e != ok)
        return e;
    if (r.name.empty() || !r.found)
        return file_not_found;
    if (r.found->host == host_name)
        return ok;
    if (M->phys[static_cast<size_t>(r.phys)].readonly)
        return write_protected;
    const std::string from = r.host_dir + "/" + r.found->host;
    const std::string to = r.host_dir + "/" + host_name;
    // Never over another file, even one that appeared a moment ago.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? file_exists : access_denied;
    invalidate_dir(r.host_dir);
    return ok;
}

} // namespace dos
