// Set name, file header and index serialisers, and the log copies.
#include "engines/backup/set_format.h"

#include "engines/backup/select.h"
#include "engines/common/bytes.h"
#include "engines/common/get_buf.h"
#include "engines/common/paths.h"
#include "platform/dos.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

char set_name[9] = {};
uint16_t set_date = 0;
uint16_t set_time = 0;

namespace {

// Length of a zero-terminated text at the start of `in`, looking at no more
// than max + 1 bytes; npos when no terminator is there.
size_t bounded_strlen(std::span<const uint8_t> in, size_t max) {
    const size_t look = std::min(in.size(), max + 1);
    const auto* z = static_cast<const uint8_t*>(std::memchr(in.data(), 0, look));
    return z ? static_cast<size_t>(z - in.data()) : std::string_view::npos;
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

// ---------------------------------------------------------------------------
// Names

std::string data_file_name(std::string_view set, int disk) {
    return fmt::format("{}._{:02d}", set, disk);
}
std::string index_file_name(std::string_view set, int piece) {
    return fmt::format("{}.BK{}", set, piece);
}
std::string log_copy_name(std::string_view set) {
    return fmt::format("{}.BK", set);
}
std::string pointer_copy_name(std::string_view set, char drive) {
    return fmt::format("{}.BK{}", set, upper(drive));
}
std::string marker_name(std::string_view set) {
    return fmt::format("{}.BSN", set);
}

void make_set_name(char drive) {
    drive = upper(drive);
    const dos::Date d = dos::get_date();
    const dos::Time t = dos::get_time();
    set_date = dos::pack_date(d.year, d.month, d.day);
    set_time = dos::pack_time(t.hour, t.minute, t.second);

    // Where the marker lives: the drive's log directory when there is one.
    std::string dir = fmt::format("{}:\\{}", drive, LOG_DIR_NAME);
    std::string program = dos::program_dir();
    if (program.empty() || program.back() != '\\')
        program += '\\';
    uint8_t attr = 0;
    const bool log_dir = dos::get_attr(dir, attr) == dos::ok && (attr & dos::ATTR_DIRECTORY);
    if (log_dir)
        dir += '\\';
    else
        dir = program;

    const std::string date6 = fmt::format("{:02d}{:02d}{:02d}", d.year % 100, d.month, d.day);
    char sequence = 'A';
    dos::FindData fd;
    std::string found;
    if (dos::find_first(dir + "*.BSN", 0, fd) == dos::ok) {
        found = fd.name;
        dos::find_close(fd);
        dos::remove(dir + found);   // a marker that stays is harmless
    } else if (log_dir && dos::find_first(program + "*.BSN", 0, fd) == dos::ok) {
        // The log directory was made after this day's first sets (by their
        // log copies): go on from the program directory's marker, or the
        // day's names would start again at A and repeat. That marker stays
        // for the drives without a log directory.
        found = fd.name;
        dos::find_close(fd);
    }
    if (!found.empty()) {
        const std::string prev = found.substr(0, found.find('.'));
        // Same day: the letter after the previous one, Z wrapping to A. A
        // marker whose name is not a set name starts the day again.
        if (prev.size() == 8 && prev.compare(0, 6, date6) == 0 && prev[7] >= 'A' && prev[7] < 'Z')
            sequence = static_cast<char>(prev[7] + 1);
    }
    const std::string name = fmt::format("{}{}{}", date6, drive, sequence);
    std::memcpy(set_name, name.data(), 8);
    set_name[8] = 0;

    dos::Handle h;
    if (dos::create(dir + marker_name(name), 0, h) == dos::ok)
        dos::close(h);
}

// ---------------------------------------------------------------------------
// File header

size_t file_header_length(const FileHeader& h) {
    return FH_FIXED + h.path.size() + 1;
}

size_t encode_file_header(const FileHeader& h, std::span<uint8_t> out) {
    const size_t len = file_header_length(h);
    if (h.path.size() > FH_MAX_PATH || h.path.find('\0') != std::string::npos || out.size() < len)
        return 0;
    uint8_t* p = out.data();
    p[0] = 'Q';
    p[1] = 'Z';
    p[2] = 1;
    p[3] = 1;
    p[4] = h.method;
    p[5] = h.attr;
    put16(p + 6, h.time);
    put16(p + 8, h.date);
    put32(p + 10, h.size);
    std::memcpy(p + FH_FIXED, h.path.data(), h.path.size());
    p[len - 1] = 0;
    return len;
}

size_t parse_file_header(std::span<const uint8_t> in, FileHeader& h) {
    if (in.size() < FH_FIXED + 1)
        return 0;
    const uint8_t* p = in.data();
    if (p[0] != 'Q' || p[1] != 'Z' || p[2] != 1 || p[3] != 1)
        return 0;
    const size_t n = bounded_strlen(in.subspan(FH_FIXED), FH_MAX_PATH);
    if (n == std::string_view::npos)
        return 0;
    h.method = p[4];
    h.attr = p[5];
    h.time = get16(p + 6);
    h.date = get16(p + 8);
    h.size = get32(p + 10);
    h.path.assign(reinterpret_cast<const char*>(p + FH_FIXED), n);
    return FH_FIXED + n + 1;
}

// ---------------------------------------------------------------------------
// Index header and list entries

bool encode_index_header(const IndexHeader& h, std::span<uint8_t> out) {
    if (out.size() < IH_SIZE)
        return false;
    uint8_t* p = out.data();
    std::memset(p, 0, IH_SIZE);
    put16(p, h.format);
    p[2] = h.dos_major;
    p[3] = h.dos_minor;
    put32(p + IH_TOTAL_LENGTH, h.total_length);
    put16(p + IH_ENTRY_COUNT, h.entry_count);
    p[IH_INDEX_DISK] = h.index_disk;
    return true;
}

bool parse_index_header(std::span<const uint8_t> in, IndexHeader& h) {
    if (in.size() < IH_SIZE)
        return false;
    const uint8_t* p = in.data();
    h.format = get16(p);
    h.dos_major = p[2];
    h.dos_minor = p[3];
    h.total_length = get32(p + IH_TOTAL_LENGTH);
    h.entry_count = get16(p + IH_ENTRY_COUNT);
    h.index_disk = p[IH_INDEX_DISK];
    return true;
}

size_t list_entry_length(const ListEntry& e) {
    return LIST_ENTRY_FIXED + e.name.size() + 1;
}

size_t encode_list_entry(const ListEntry& e, std::span<uint8_t> out) {
    const size_t len = list_entry_length(e);
    if (e.name.size() > LIST_ENTRY_MAX_NAME || e.name.find('\0') != std::string::npos || out.size() < len)
        return 0;
    uint8_t* p = out.data();
    p[0] = e.method;
    p[1] = e.attr;
    put16(p + 2, e.time);
    put16(p + 4, e.date);
    put32(p + 6, e.size);
    put32(p + 10, e.stored_size);
    put32(p + 14, e.crc);
    p[18] = e.disk;
    put32(p + 19, e.offset);
    put16(p + 23, e.dir_index);
    std::memcpy(p + LIST_ENTRY_FIXED, e.name.data(), e.name.size());
    p[len - 1] = 0;
    return len;
}

size_t parse_list_entry(std::span<const uint8_t> in, ListEntry& e) {
    if (in.size() < LIST_ENTRY_FIXED + 1)
        return 0;
    const size_t n = bounded_strlen(in.subspan(LIST_ENTRY_FIXED), LIST_ENTRY_MAX_NAME);
    if (n == std::string_view::npos)
        return 0;
    const uint8_t* p = in.data();
    e.method = p[0];
    e.attr = p[1];
    e.time = get16(p + 2);
    e.date = get16(p + 4);
    e.size = get32(p + 6);
    e.stored_size = get32(p + 10);
    e.crc = get32(p + 14);
    e.disk = p[18];
    e.offset = get32(p + 19);
    e.dir_index = get16(p + 23);
    e.name.assign(reinterpret_cast<const char*>(p + LIST_ENTRY_FIXED), n);
    return LIST_ENTRY_FIXED + n + 1;
}

// ---------------------------------------------------------------------------
// Log copies

namespace {

constexpr size_t LOG_PIECE = 32768;

// A log copy being written under its temporary name, removed by an exit
// that comes in the middle (a break, Abort at a critical error).
struct PendingCopy {
    std::string temp;
    dos::Handle h = 0;
    bool open = false;
};
PendingCopy pending;

void remove_pending_copy() {
    if (pending.temp.empty())
        return;
    // The program is ending: a drive that fails now is passed over.
    dos::set_critical_handler([](int, uint16_t) { return dos::CriticalAnswer::abort; });
    if (pending.open)
        dos::close(pending.h);
    dos::remove(pending.temp);
    pending = PendingCopy{};
}

// Creates `path` as a new file holding `image`, stamped. The copy is written
// as SETNAME.$BK and renamed when whole (a rename never replaces a file, so
// an existing copy still makes it fail, as a create-new would); a copy cut
// short, by an error or by an exit on the way, never carries the log copy's
// name: with the set's stamp a restore would take it for the index.
bool write_copy(const std::string& path, std::span<const uint8_t> image, uint16_t date, uint16_t time) {
    uint8_t attr = 0;
    if (dos::get_attr(path, attr) == dos::ok)
        return false;
    pending.temp = path.substr(0, path.rfind('.')) + ".$BK";
    if (dos::create(pending.temp, 0, pending.h) != dos::ok) {
        pending = PendingCopy{};
        return false;
    }
    pending.open = true;
    bool whole = true;
    size_t done = 0;
    while (done < image.size()) {
        const size_t n = std::min(LOG_PIECE, image.size() - done);
        size_t written = 0;
        if (dos::write(pending.h, image.data() + done, n, written) != dos::ok || written != n) {
            whole = false;
            break;
        }
        done += n;
    }
    if (whole && dos::set_file_time(pending.h, date, time) != dos::ok)
        whole = false;
    pending.open = false;
    if (dos::close(pending.h) != dos::ok)
        whole = false;
    if (whole && dos::rename(pending.temp, path) != dos::ok)
        whole = false;
    if (!whole)
        dos::remove(pending.temp);
    pending = PendingCopy{};
    return whole;
}

} // namespace

void prune_log_dir(std::string_view dir) {
    const std::string base(dir);
    // Names first, deletions after: the search does not run over a
    // directory that changes under it.
    std::vector<std::string> names;
    dos::FindData fd;
    for (dos::Err e = dos::find_first(base + "*.BK?", 0, fd); e == dos::ok; e = dos::find_next(fd))
        names.emplace_back(fd.name);
    dos::find_close(fd);

    std::array<std::string, 5> kept;   // highest first; empty = free place
    for (const auto& name : names) {
        size_t i = 0;
        while (i < kept.size() && !kept[i].empty() && !(kept[i] < name))
            ++i;
        if (i == kept.size()) {
            dos::remove(base + name);
            continue;
        }
        if (!kept[i].empty()) {
            if (!kept.back().empty())
                dos::remove(base + kept.back());
            for (size_t k = kept.size() - 1; k > i; --k)
                kept[k] = kept[k - 1];
        }
        kept[i] = name;
    }
}

void write_log_copies_of(std::span<const uint8_t> image, std::string_view name,
                         uint16_t date, uint16_t time, const bool used[26]) {
    // Handlers live as long as the machine; one per call costs nothing.
    dos::add_exit_handler(remove_pending_copy);
    const std::string log_env = dos::get_env("KSX_LOG");
    if (!log_env.empty()) {
        char path[PATH_SIZE] = {};
        if (log_env.size() >= PATH_SIZE)
            return;
        std::memcpy(path, log_env.data(), log_env.size());
        full_path(path, sizeof path);
        char dir[PATH_SIZE];
        dir_part(dir, path);
        write_copy(std::string(dir) + log_copy_name(name), image, date, time);
        return;
    }

    char log_drive = 0;
    for (int d = 25; d >= 0; --d) {
        if (!used[d])
            continue;
        const char letter = static_cast<char>('A' + d);
        const std::string dir = fmt::format("{}:\\{}", letter, LOG_DIR_NAME);
        uint8_t attr = 0;
        if (dos::get_attr(dir, attr) != dos::ok && dos::make_dir(dir) != dos::ok)
            continue;
        const std::string base = dir + "\\";
        if (!log_drive) {
            if (!write_copy(base + log_copy_name(name), image, date, time))
                continue;   // the next drive tries to hold the log copy
            log_drive = letter;
        } else {
            dos::Handle h;
            if (dos::create_new(base + pointer_copy_name(name, log_drive), 0, h) == dos::ok) {
                dos::set_file_time(h, date, time);
                dos::close(h);
            }
        }
        prune_log_dir(base);
    }
}

void write_log_copies() {
    if (!file_list || file_list_size < IH_SIZE)
        return;
    const uint32_t total = std::min<uint32_t>(get32(file_list + IH_TOTAL_LENGTH), file_list_size);
    write_log_copies_of(std::span<const uint8_t>(file_list, std::max<uint32_t>(total, IH_SIZE)),
                        set_name, set_date, set_time, drive_used);
}
