// kesdisk: manages a box of floppy disk images for a floppy drive of the
// drive map (A: floppy 1.44M BOXDIR).
#include "platform/cli.h"
#include "platform/src/floppy_media.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

namespace {

const char* usage_text =
    "Usage: kesdisk COMMAND BOXDIR [ARGUMENTS]\n"
    "Manages a box of floppy disk images (one raw image per disk) for a floppy\n"
    "drive of the drive map, for example \"A: floppy 1.44M BOXDIR\".\n"
    "\n"
    "Commands:\n"
    "  new BOXDIR [--count N] [--size 360K|1.2M|720K|1.44M] [--blank]\n"
    "        make N disks (default 1) named DISKnn.IMG: formatted with an empty\n"
    "        FAT12 file system (default), or blank (never formatted); the box\n"
    "        directory is made when missing; size default 1.44M\n"
    "  list BOXDIR\n"
    "        each disk: size, density, formatted or not, write protection, bad\n"
    "        sectors, volume label and the backup set files it holds (set name,\n"
    "        data disk number, index pieces); '>' marks the disk in the drive\n"
    "  insert BOXDIR DISK    put DISK (a name such as DISK02.IMG, or its number\n"
    "                        in the list) into the drive\n"
    "  eject BOXDIR          take the disk out: the drive is empty\n"
    "  bad BOXDIR DISK SECTOR... [--missing | --clear]\n"
    "        mark logical sectors bad: reads and writes fail with a CRC error,\n"
    "        or with --missing as sector not found; --clear makes them good\n"
    "  protect BOXDIR DISK   write-protect a disk (sidecar and mode bits)\n"
    "  unprotect BOXDIR DISK remove the write protection\n"
    "  --help                this text\n"
    "\n"
    "What a raw image cannot say (blank or partly formatted tracks, bad sectors,\n"
    "protection) is kept in DISKnn.IMG.kesdisk beside the image; the disk in the\n"
    "drive is named in BOXDIR/.kesdisk-drive.\n";

// Argument errors print the reason and the full usage text and return 2. fail() returns 1 for
// operations that went wrong.
int usage(const std::string& why) {
    std::fprintf(stderr, "kesdisk: %s\n\n%s", why.c_str(), usage_text);
    return 2;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "kesdisk: %s\n", why.c_str());
    return 1;
}

// DISK by name, or by its number in the list.
std::string disk_name(const floppy::Box& box, const std::string& arg) {
    // An argument of digits only is a 1-based position in the order of box.disks(), so "2" is the
    // second disk, and "0" or a number past the end gives an empty name. Any other argument must
    // match a name exactly. An empty result is reported by main.
    auto all = box.disks();
    if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
        size_t n = std::strtoul(arg.c_str(), nullptr, 10);
        return n >= 1 && n <= all.size() ? all[n - 1] : std::string();
    }
    for (const auto& d : all)
        if (d == arg) return d;
    return {};
}

// A disk whose summary fails still takes its number and row, so the numbers printed match those
// disk_name accepts.
int cmd_list(const floppy::Box& box) {
    auto all = box.disks();
    std::string in = box.in_drive();
    if (all.empty()) {
        std::printf("%s: no disks\n", box.dir().c_str());
        return 0;
    }
    std::printf("  %-3s %-12s %-8s %-5s %-7s %-11s %-5s %-4s %-11s %s\n", "#", "DISK", "BYTES", "SIZE", "DENSITY",
                "FORMAT", "PROT", "BAD", "VOLUME", "BACKUP SET");
    int n = 0;
    for (const auto& name : all) {
        ++n;
        auto s = box.summary(name);
        const char* mark = name == in ? ">" : " ";
        if (!s.ok) {
            std::printf("%s %-3d %-12s unusable: %s\n", mark, n, name.c_str(), s.error.c_str());
            continue;
        }
        const auto& g = floppy::geometry(s.kind);
        // Set files: SETNAME disk N, index pieces.
        std::map<std::string, std::string> sets;
        for (const auto& f : s.set_files) {
            std::string set = f.substr(0, 8), ext = f.substr(9);
            std::string& t = sets[set];
            if (!t.empty()) t += ", ";
            t += ext[0] == '_' ? fmt::format("disk {}", std::atoi(ext.c_str() + 1)) : fmt::format("index {}", ext[2]);
        }
        std::string set_text;
        for (auto& [k, v] : sets) set_text += (set_text.empty() ? "" : "; ") + k + " " + v;
        std::printf("%s %-3d %-12s %-8u %-5s %-7s %-11s %-5s %-4zu %-11s %s\n", mark, n, name.c_str(), g.bytes, g.name,
                    g.high_density ? "HD" : "DD", s.formatted ? "formatted" : s.partly ? "partly" : "blank",
                    s.write_protected ? "yes" : "no", s.bad_sectors, s.volume.empty() ? "-" : s.volume.c_str(),
                    set_text.empty() ? "-" : set_text.c_str());
    }
    // An empty in_drive name means no disk is inserted.
    if (in.empty()) std::printf("The drive is empty.\n");
    return 0;
}

} // namespace

// The command name is checked before the box directory, so a misspelled command is reported as
// such. "new" runs before Box::open because it may have to make the directory. The other commands
// open an existing box, and all but list and eject first resolve a disk.
int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) return usage("no command");
    if (a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (a[0] == "--version" || a[0] == "-V") {
        std::puts(cli::version_line({"kesdisk", "COMMAND BOXDIR [ARGUMENTS]", "", ""}).c_str());
        return 0;
    }
    const std::string cmd = a[0];
    static const char* const known[] = {"new", "list", "insert", "eject", "bad", "protect", "unprotect"};
    if (std::find(std::begin(known), std::end(known), cmd) == std::end(known))
        return usage(fmt::format("unknown command \"{}\"", cmd));
    if (a.size() < 2) return usage("no box directory");
    const std::string dir = a[1];
    std::string err;
    if (cmd == "new") {
        int count = 1;
        floppy::Kind kind = floppy::Kind::k1440;
        bool formatted = true;
        // --count or --size with no value after it falls to the last branch and is reported as an
        // unknown argument.
        for (size_t i = 2; i < a.size(); ++i) {
            if (a[i] == "--blank") formatted = false;
            else if (a[i] == "--count" && i + 1 < a.size()) {
                count = std::atoi(a[++i].c_str());
                // atoi gives 0 for text that is not a number, so "--count x" fails this range
                // check.
                if (count < 1 || count > 99) return usage("--count takes 1 to 99");
            } else if (a[i] == "--size" && i + 1 < a.size()) {
                auto k = floppy::kind_from_name(a[++i]);
                if (!k) return usage(fmt::format("unknown size \"{}\"", a[i]));
                kind = *k;
            } else {
                return usage(fmt::format("unknown argument \"{}\"", a[i]));
            }
        }
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(fmt::format("{}: {}", dir, std::strerror(errno)));
        auto box = floppy::Box::open(dir, err);
        if (!box) return fail(err);
        // Stops at the first disk that cannot be added; disks made before it stay in the box.
        for (int i = 0; i < count; ++i) {
            std::string n = box->add_disk(kind, formatted, err);
            if (n.empty()) return fail(err);
            std::printf("%s/%s: %s disk, %s\n", dir.c_str(), n.c_str(), floppy::geometry(kind).name,
                        formatted ? "formatted" : "blank");
        }
        return 0;
    }
    auto box = floppy::Box::open(dir, err);
    if (!box) return fail(err);
    if (cmd == "list") {
        if (a.size() != 2) return usage("list takes only the box");
        return cmd_list(*box);
    }
    if (cmd == "eject") {
        if (a.size() != 2) return usage("eject takes only the box");
        return box->set_in_drive("", err) ? 0 : fail(err);
    }
    if (a.size() < 3) return usage(fmt::format("{} needs a disk", cmd));
    std::string name = disk_name(*box, a[2]);
    if (name.empty()) return fail(fmt::format("no disk \"{}\" in {}", a[2], dir));
    if (cmd == "insert") {
        if (a.size() != 3) return usage("insert takes one disk");
        return box->set_in_drive(name, err) ? 0 : fail(err);
    }
    auto disk = floppy::Disk::open(box->fd(), name, err);
    if (!disk) return fail(err);
    if (cmd == "protect" || cmd == "unprotect") {
        if (a.size() != 3) return usage(cmd + " takes one disk");
        return disk->set_protect(cmd == "protect", err) ? 0 : fail(err);
    }
    if (cmd == "bad") {
        floppy::Bad kind = floppy::Bad::crc;
        bool clear = false;
        std::vector<uint32_t> sectors;
        // --missing, --crc and --clear may appear anywhere after the disk and apply to every
        // sector listed; of --missing and --crc, the last one given wins. The six-digit limit
        // keeps strtoul's result within 999999.
        for (size_t i = 3; i < a.size(); ++i) {
            if (a[i] == "--missing") { kind = floppy::Bad::missing; continue; }
            if (a[i] == "--clear") { clear = true; continue; }
            if (a[i] == "--crc") { kind = floppy::Bad::crc; continue; }
            if (a[i].empty() || a[i].find_first_not_of("0123456789") != std::string::npos || a[i].size() > 6)
                return usage(fmt::format("\"{}\" is no sector number", a[i]));
            sectors.push_back(static_cast<uint32_t>(std::strtoul(a[i].c_str(), nullptr, 10)));
        }
        if (sectors.empty()) return usage("bad needs sector numbers");
        // Sectors are changed in order, and the first failure ends the run with the sectors before
        // it already changed.
        for (uint32_t s : sectors)
            if (!(clear ? disk->clear_bad(s, err) : disk->mark_bad(s, kind, err))) return fail(err);
        return 0;
    }
    return usage(fmt::format("unknown command \"{}\"", cmd));
}
