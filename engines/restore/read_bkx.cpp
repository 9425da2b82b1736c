// Loading the file list: a current hard-disk log copy, the index pieces on
// the backup media, or a Build from the data files; and cur_disk.
#include "engines/backup/crc32.h"
#include "engines/backup/select.h"
#include "engines/backup/set_format.h"
#include "engines/common/console.h"
#include "engines/common/paths.h"
#include "engines/restore/restore.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <cstring>
#include <vector>

#include "platform/dos.h"

namespace {

int source_drive() { return source_dir.empty() ? -1 : source_dir[0] - 'A'; }

bool find_one(const std::string& pattern, dos::FindData& fd) {
    bool ok = dos::find_first(pattern, 0, fd) == dos::ok;
    if (ok)
        dos::find_close(fd);
    return ok;
}

// The number in the last two characters of a data file's name.
int disk_number_of(const char* name) {
    size_t n = std::strlen(name);
    if (n < 2 || !std::isdigit(static_cast<unsigned char>(name[n - 2])) ||
        !std::isdigit(static_cast<unsigned char>(name[n - 1])))
        return 0;
    return (name[n - 2] - '0') * 10 + (name[n - 1] - '0');
}

// Reads the open file into the list block from `at`; returns the bytes
// read. An index that does not fit the block ends the run.
uint32_t read_into_list(DosFile& f, uint32_t at, const std::string& name) {
    uint32_t total = 0;
    while (true) {
        size_t room = list_capacity() - (at + total);
        size_t want = std::min<size_t>(room, read_buffer_size());
        if (want == 0) {
            // Room is gone; one more byte means the index does not fit.
            uint8_t probe;
            size_t got = 0;
            if (dos::read(f.h, &probe, 1, got) == dos::ok && got != 0)
                fatal_exit(37, "Index file too large for memory: %s", name.c_str());
            break;
        }
        size_t got = 0;
        if (dos::read(f.h, list_base() + at + total, want, got) != dos::ok)
            fatal_exit(37, "Unable to open index file: %s", name.c_str());
        if (got == 0)
            break;
        total += static_cast<uint32_t>(got);
    }
    return total;
}

// A loaded index image is used only when it passes its checks: the whole
// header with the format word, a total length equal to the bytes read, and
// exactly the header's number of whole entries up to that length. Anything
// else (an empty file, one cut short by a full disk or a kill, a piece
// missing) is treated like a missing index, so Build is offered.
bool index_image_good(uint32_t length) {
    const uint8_t* b = list_base();
    if (length < LIST_FIRST_ENTRY || get16(b) != IH_FORMAT || get32(b + 4) != length)
        return false;
    uint32_t saved = list_length;
    list_length = length;
    size_t at = LIST_FIRST_ENTRY;
    uint32_t count = 0;
    while (at < length) {
        size_t next = entry_end(at);
        if (next == 0)
            break;
        at = next;
        ++count;
    }
    list_length = saved;
    return at == length && count == get16(b + 8);
}

enum class Prompted { go_on, build };

Prompted index_prompt(const char* text, int piece) {
    open_lower_window(1);
    clear_areas(&button_bar);
    add_button(&button_bar, " ", "   E~xit    ");
    add_button(&button_bar, "  ", " ~Continue  ");
    // A piece that cannot be had must not leave Exit as the only way on.
    add_button(&button_bar, "  ", "   ~Build   ");
    // The third button fills the line: the text starts on the next one.
    show_text("\r\n");
    if (std::strstr(text, "%d"))
        show_text(text, piece, current_set_name().c_str());
    else
        show_text(text, current_set_name().c_str());
    beep();
    // These prompts take the key as typed.
    int key = wait_prompt_key("XCB", true, source_drive(), piece, true);
    close_lower_window();
    return key == 'B' ? Prompted::build : Prompted::go_on;
}

bool load_log_copy(char drive) {
    std::string log_name;
    std::string env = dos::get_env("KSX_LOG");
    if (!env.empty()) {
        log_name = str_dir_part(str_full_path(env)) + current_set_name() + ".BK";
    } else {
        std::string pattern = std::string(1, drive) + ":\\}H_DD_N{\\" + current_set_name() + ".BK?";
        dos::FindData fd;
        if (find_one(pattern, fd)) {
            std::string ext = ext_part(fd.name);
            if (ext.size() == 4)
                pattern[0] = ext[3];
        }
        replace_ext(pattern, ".BK");
        log_name = pattern;
    }
    DosFile f;
    if (!f.open_read(log_name))
        return false;
    uint16_t date = 0, time = 0;
    if (dos::get_file_time(f.h, date, time) != dos::ok || date != current_set_date() ||
        time != current_set_time())
        return false;
    uint32_t got = read_into_list(f, 0, log_name);
    if (!index_image_good(got)) {
        show_text("\r\n The log copy %s is damaged and not used", str_shorten(log_name, 30).c_str());
        return false;
    }
    list_length = got;
    return true;
}

// One index piece read whole into memory of its own (the pieces are joined
// in the list block only once all are there, so a piece that changes while
// it is read moves nothing around; the checks then judge the whole).
std::string read_piece(const std::string& name, size_t held) {
    DosFile f;
    if (!f.open_read(name))
        fatal_exit(37, "Unable to open index file: %s", name.c_str());
    std::string bytes;
    while (true) {
        size_t got = 0;
        if (dos::read(f.h, read_buffer(), read_buffer_size(), got) != dos::ok)
            fatal_exit(37, "Unable to open index file: %s", name.c_str());
        if (got == 0)
            break;
        if (held + bytes.size() + got > list_capacity())
            fatal_exit(37, "Index file too large for memory: %s", name.c_str());
        bytes.append(reinterpret_cast<const char*>(read_buffer()), got);
    }
    return bytes;
}

std::string piece_name(int k) { return source_dir + current_set_name() + ".BK" + std::to_string(k); }

// Reads the index from its pieces, beginning with piece `found` (whatever
// medium is in the drive): the pieces before it are asked for downwards,
// then, as long as the header asks for more, the ones after it. The list is
// the pieces joined in order. False when the result is not a good index;
// true also when the user chose Build at a piece prompt (then done).
bool load_index_pieces(int found) {
    std::vector<std::string> pieces(10);
    size_t held = 0;
    auto fetch = [&](int k, const char* text) -> bool {
        dos::FindData fd;
        while (!find_one(piece_name(k), fd)) {
            if (index_prompt(text, k) == Prompted::build)
                return false;
        }
        pieces[static_cast<size_t>(k)] = read_piece(piece_name(k), held);
        held += pieces[static_cast<size_t>(k)].size();
        return true;
    };
    pieces[static_cast<size_t>(found)] = read_piece(piece_name(found), 0);
    held = pieces[static_cast<size_t>(found)].size();
    for (int k = found - 1; k >= 1; --k) {
        const char* text = k == found - 1 ? "Insert the next to last disk in backup set %s\r\n"
                                          : "Insert the disk with index part %d of backup set %s\r\n";
        if (!fetch(k, text)) {
            bld_list();
            return true;
        }
    }
    int last = found;
    // The header (in piece 1) tells how long the whole index is.
    auto total = [&]() -> uint64_t {
        const std::string& p1 = pieces[1];
        return p1.size() >= 8 ? get32(reinterpret_cast<const uint8_t*>(p1.data()) + 4) : 0;
    };
    wanted_disk = 0;
    while (held < total() && last < 9) {
        ++last;
        if (!fetch(last, "Insert the next disk in backup set %s\r\n")) {
            bld_list();
            return true;
        }
        if (pieces[static_cast<size_t>(last)].empty())
            break;   // an empty piece adds nothing: the index is cut
    }
    uint32_t at = 0;
    for (int k = 1; k <= last; ++k) {
        if (pieces[static_cast<size_t>(k)].empty())
            return false;
        std::memcpy(list_base() + at, pieces[static_cast<size_t>(k)].data(), pieces[static_cast<size_t>(k)].size());
        at += static_cast<uint32_t>(pieces[static_cast<size_t>(k)].size());
    }
    if (!index_image_good(at))
        return false;
    list_length = at;
    return true;
}

void load_media_index() {
    std::string pattern = source_dir + current_set_name() + ".BK?";
    bool damaged = false;
    while (true) {
        dos::FindData fd;
        if (find_one(pattern, fd)) {
            int piece = fd.name[std::strlen(fd.name) - 1] - '0';
            if (piece >= 1 && piece <= 9) {
                list_length = 0;
                if (load_index_pieces(piece))
                    return;
            }
            damaged = true;
        }
        if (damaged)
            show_text("\r\n The file list of backup set %s is damaged", current_set_name().c_str());
        open_lower_window(1);
        clear_areas(&button_bar);
        add_button(&button_bar, " ", "   E~xit    ");
        add_button(&button_bar, "  ", " ~Continue  ");
        add_button(&button_bar, "  ", "   ~Build   ");
        show_text("\r\nInsert the last disk in backup set %s, Use Build\r\n"
                  "to make the file list if the last disk is lost or unreadable",
                  current_set_name().c_str());
        beep();
        int key = wait_prompt_key("XCB", false, source_drive(), 0, true);
        close_lower_window();
        if (key == 'B') {
            bld_list();
            return;
        }
        damaged = false;
    }
}

} // namespace

int cur_disk(int wanted) {
    std::string pattern = source_dir + current_set_name() + "._??";
    if (current_set_name().empty())
        pattern = source_dir + "*._??";
    dos::FindData fd;
    if (dos::find_first(pattern, 0, fd) != dos::ok)
        return 0;
    int number = disk_number_of(fd.name);
    while (wanted != 0 && number != wanted) {
        if (dos::find_next(fd) != dos::ok)
            return number;
        number = disk_number_of(fd.name);
    }
    dos::find_close(fd);
    return number;
}

void read_bkx(char drive) {
    list_length = 0;
    if (!load_log_copy(drive))
        load_media_index();
    check_list();
}

// ---------------------------------------------------------------------------
// Build

namespace {

constexpr uint8_t MAGIC[4] = {'Q', 'Z', 1, 1};
constexpr size_t BUILD_READ = 49152;
constexpr size_t HEADER_FIXED = 14;
constexpr size_t PATH_LOOK = 128;

struct Segment {
    size_t index;       // first buffer byte of the segment
    int disk;
    uint32_t offset;    // its offset in that disk's data file
};

struct Builder {
    uint8_t* buf = nullptr;
    size_t end = 0;                // bytes in the buffer
    uint64_t buf_spos = 0;         // stream position of buf[0]
    uint64_t scan_spos = 0;        // searching starts here
    uint64_t skip_spos = 0;        // stored bytes of a stored file: not searched
    std::vector<Segment> segs;

    size_t wpos = LIST_FIRST_ENTRY;   // next entry goes here
    size_t pending = 0;               // entry being filled, 0 when none
    uint64_t pending_data = 0;        // stream position after its header
    uint64_t crc_pos = 0;             // its bytes below this are in crc_register
    uint16_t count = 0;
    bool full = false;
    bool last_ok = true;              // the entry closed last checked (CRC, stored size)
    size_t watch = 0;                 // an entry whose check is wanted
    bool watch_ok = false;

    Segment locate(size_t i) const {
        Segment s{0, 0, 0};
        for (const auto& g : segs)
            if (g.index <= i)
                s = g;
        return Segment{i, s.disk, s.offset + static_cast<uint32_t>(i - s.index)};
    }

    // Finishes the pending entry before a header at buffer index h (or at
    // the stream's end when h == end at the finish).
    // Feeds the pending entry's stored bytes below stream position `spos`
    // (all in the buffer) to the CRC, so that the entry can be checked when
    // it closes.
    void crc_to(uint64_t spos) {
        if (!pending)
            return;
        uint64_t from = std::max(crc_pos, pending_data);
        if (spos <= from || from < buf_spos)
            return;
        crc32_update(buf + (from - buf_spos), static_cast<size_t>(spos - from));
        crc_pos = spos;
    }

    // Would the pending entry check if its data ended before a header at
    // buffer index h (its CRC the 4 bytes before h)? Leaves no trace.
    bool whole_before(size_t h) {
        if (!pending || h < 4)
            return false;
        uint64_t hpos = buf_spos + h;
        if (hpos < pending_data + 4 || std::max(crc_pos, pending_data) > hpos - 4)
            return false;
        uint32_t saved_crc = crc_register;
        uint64_t saved_pos = crc_pos;
        crc_to(hpos - 4);
        const uint8_t* e = list_base() + pending;
        uint32_t size = get32(e + LE_SIZE);
        uint64_t stored = hpos - 4 - pending_data;
        bool sized = e[LE_METHOD] != 0 || entry_is_dir(e) || size == SIZE_UNREADABLE || stored == size;
        bool ok = sized && crc32_value() == get32(buf + h - 4);
        crc_register = saved_crc;
        crc_pos = saved_pos;
        return ok;
    }

    // Where the pending entry ends in what has been read, if it is whole
    // there: before a header cut by the end of the data, or at the end.
    size_t whole_at() {
        for (size_t k = 4; k + 4 <= end; ++k)
            if (std::memcmp(buf + k, MAGIC, 4) == 0 && buf_spos + k >= scan_spos && whole_before(k))
                return k;
        return whole_before(end) ? end : SIZE_MAX;
    }

    void close_pending(size_t h) {
        if (!pending)
            return;
        uint8_t* e = list_base() + pending;
        uint64_t hpos = buf_spos + h;
        bool whole = hpos >= pending_data + 4;
        uint64_t stored = whole ? hpos - 4 - pending_data : 0;
        if (whole)
            crc_to(hpos - 4);
        uint32_t crc = h >= 4 ? get32(buf + h - 4) : 0;
        put32(e + LE_STORED, static_cast<uint32_t>(std::min<uint64_t>(stored, 0xFFFFFFFFu)));
        put32(e + LE_CRC, crc);
        // A stored file's bytes are its size exactly; every entry's bytes
        // must give its CRC. An entry cut by the end of what was read fails.
        uint32_t size = get32(e + LE_SIZE);
        bool sized = e[LE_METHOD] != 0 || entry_is_dir(e) || size == SIZE_UNREADABLE || stored == size;
        last_ok = whole && sized && crc32_value() == crc;
        if (pending == watch)
            watch_ok = last_ok;
        pending = 0;
    }

    // A header at h whose path ends at buffer index nul: plausible?
    static bool plausible(const uint8_t* hp, size_t path_len) {
        uint8_t method = hp[4], attr = hp[5];
        if (method > 1 || (attr & 0xC8) != 0)
            return false;
        if ((attr & 0x10) && method != 0)
            return false;
        if (path_len < 3 || hp[14] < 'A' || hp[14] > 'Z' || hp[15] != ':' || hp[16] != '\\')
            return false;
        for (size_t i = 0; i < path_len; ++i)
            if (hp[14 + i] < 0x20 || hp[14 + i] >= 0x7F)
                return false;
        return true;
    }

    void add_entry(size_t h, const uint8_t* hp, const std::string& path) {
        close_pending(h);
        Segment where = locate(h);
        std::string dir, name;
        uint16_t idx = 0;
        bool is_dir = (hp[5] & 0x10) != 0;
        if (path.back() == '\\') {
            // A top directory entry keeps its full path as the name.
            name = path;
            find_directory(path);
        } else {
            dir = str_dir_part(path);
            int r = find_directory(path);
            // A directory new to the table has the new slot's index.
            idx = static_cast<uint16_t>(r == 0 ? dir_count - 1 : r);
            name = path.substr(dir.size());
        }
        size_t need = ENTRY_FIXED + name.size() + 1;
        if (wpos + need > list_capacity() || count == 0xFFFF) {
            if (!full)
                show_text("\r\n This backup's file list is full\r\n");
            full = true;
            return;
        }
        uint8_t* e = list_base() + wpos;
        e[LE_METHOD] = hp[4];
        e[LE_ATTR] = hp[5];
        put16(e + LE_TIME, get16(hp + 6));
        put16(e + LE_DATE, get16(hp + 8));
        uint32_t size = get32(hp + 10);
        put32(e + LE_SIZE, size);
        put32(e + LE_STORED, 0);
        put32(e + LE_CRC, 0);
        e[LE_DISK] = static_cast<uint8_t>(std::clamp(where.disk, 0, 99));
        put32(e + LE_POS, where.offset);
        put16(e + LE_DIRIDX, idx);
        std::memcpy(e + LE_NAME, name.c_str(), name.size() + 1);
        pending = wpos;
        wpos += need;
        ++count;
        if (is_dir && path.back() != '\\')
            find_directory(path + "\\");
        uint64_t data_start = buf_spos + h + HEADER_FIXED + path.size() + 1;
        pending_data = data_start;
        crc_pos = data_start;
        crc_register = CRC_START;
        // A stored file's bytes are its listed size exactly: a magic inside
        // them is file data, not a header.
        skip_spos = (hp[4] == 0 && !is_dir && size != SIZE_UNREADABLE) ? data_start + size : 0;
    }

    // Scans the buffer; returns the buffer index from which bytes must be
    // kept for the next read.
    size_t scan(bool at_finish) {
        while (true) {
            uint64_t from = std::max(scan_spos, skip_spos);
            if (from >= buf_spos + end)
                break;
            size_t i = static_cast<size_t>(from - buf_spos);
            const uint8_t* found = nullptr;
            while (i + 4 <= end) {
                const void* q = std::memchr(buf + i, 'Q', end - i - 3);
                if (!q)
                    break;
                size_t k = static_cast<size_t>(static_cast<const uint8_t*>(q) - buf);
                if (std::memcmp(buf + k, MAGIC, 4) == 0) {
                    found = buf + k;
                    break;
                }
                i = k + 1;
            }
            if (!found) {
                scan_spos = buf_spos + (end >= 3 ? end - 3 : 0);
                scan_spos = std::max(scan_spos, from);
                break;
            }
            size_t h = static_cast<size_t>(found - buf);
            size_t limit = std::min(end, h + HEADER_FIXED + 1 + PATH_LOOK);
            const void* nul = h + HEADER_FIXED + 1 < end
                                  ? std::memchr(buf + h + HEADER_FIXED + 1, 0, limit - (h + HEADER_FIXED + 1))
                                  : nullptr;
            if (!nul) {
                if (h + HEADER_FIXED + 1 + PATH_LOOK <= end || at_finish) {
                    scan_spos = buf_spos + h + 1;  // not a header
                    continue;
                }
                // Incomplete: complete after the next read.
                scan_spos = buf_spos + h;
                return h >= 4 ? h - 4 : 0;
            }
            size_t path_len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (buf + h + HEADER_FIXED));
            if (!plausible(found, path_len)) {
                scan_spos = buf_spos + h + 1;
                continue;
            }
            std::string path(reinterpret_cast<const char*>(found + HEADER_FIXED), path_len);
            add_entry(h, found, path);
            scan_spos = buf_spos + h + HEADER_FIXED + path_len + 1;
        }
        // Keep the last bytes: a magic may begin in them, and the four
        // before a header are the previous file's CRC.
        return end >= 7 ? end - 7 : 0;
    }

    void carry(size_t keep_from) {
        // The bytes dropped now can never be the pending entry's CRC: at
        // least the last four bytes before any later header are kept.
        crc_to(buf_spos + keep_from);
        std::memmove(buf, buf + keep_from, end - keep_from);
        std::vector<Segment> kept;
        for (size_t n = 0; n < segs.size(); ++n) {
            size_t seg_end = n + 1 < segs.size() ? segs[n + 1].index : end;
            if (seg_end <= keep_from)
                continue;
            Segment s = segs[n];
            if (s.index < keep_from) {
                s.offset += static_cast<uint32_t>(keep_from - s.index);
                s.index = 0;
            } else {
                s.index -= keep_from;
            }
            kept.push_back(s);
        }
        segs = std::move(kept);
        end -= keep_from;
        buf_spos += keep_from;
    }
};

} // namespace

namespace {

enum class BuildEnd { no_more, all_disks };

// A Build stopped with N inside a file: what is needed to go on reading
// where it stopped, should the restore want the rest of that file.
struct Stopped {
    Builder b;
    std::string carried;   // the builder's buffer at the stop
    uint32_t crc = 0;      // crc_register at the stop
    int next_disk = 0;
    size_t open_entry = 0; // the entry the stop cut
};
std::optional<Stopped> stopped;

// Reads data files from disk `i` on into the builder. Resumed for an open
// entry, it ends once that entry is finished, offers no Use current, and
// on a fixed drive a missing data file ends it without a prompt (no other
// medium can come).
BuildEnd build_disks(Builder& b, int& i, size_t open_entry) {
    bool resumed = open_entry != 0;
    while (true) {
        if (resumed && b.pending != open_entry)
            return BuildEnd::no_more;
        int found = cur_disk(i);
        if (found != i) {
            if (resumed && !dos::drive_removable(source_drive()))
                return BuildEnd::no_more;
            bool use_current = found > i && !resumed;
            open_lower_window(1);
            clear_areas(&button_bar);
            add_button(&button_bar, " ", "   E~xit    ");
            add_button(&button_bar, "  ", " ~Continue  ");
            add_button(&button_bar, "  ", "  ~No more  ");
            if (use_current)
                add_button(&button_bar, "  ", "~Use current");
            show_text("\r\nInsert disk %d from backup set %s.  The current\r\ndisk is %d.", i,
                      current_set_name().c_str(), found);
            beep();
            int key = wait_prompt_key(use_current ? "XCNU" : "XCN", false, source_drive(), i);
            close_lower_window();
            if (key == 'N')
                return BuildEnd::no_more;
            if (key != 'U')
                continue;
            i = found;
        }
        const std::string name = set_data_file(i);
        DosFile f;
        if (!f.open_read(name)) {
            open_lower_window(1);
            show_text("\r\n Unable to open backup data file %s\r\n", name.c_str());
            pause_two_seconds();
            close_lower_window();
            if (++i > 99)
                return BuildEnd::all_disks;
            continue;
        }
        built_last_disk = std::max(built_last_disk, i);
        open_lower_window(1);
        show_text("\r\n Building file list for disk %d of backup set %s", i, current_set_name().c_str());
        close_lower_window();
        uint32_t file_offset = 0;
        while (true) {
            poll_escape();
            size_t got = 0;
            if (dos::read(f.h, b.buf + b.end, BUILD_READ, got) != dos::ok || got == 0)
                break;
            b.segs.push_back(Segment{b.end, i, file_offset});
            file_offset += static_cast<uint32_t>(got);
            b.end += got;
            b.carry(b.scan(false));
        }
        f.close();
        if (resumed && b.pending == open_entry) {
            // The entry may end with this disk's data (or just before a
            // header the next disk completes): then no more is needed.
            size_t h = b.whole_at();
            if (h != SIZE_MAX) {
                b.close_pending(h);
                return BuildEnd::no_more;
            }
        }
        if (++i > 99)
            return BuildEnd::all_disks;
    }
}

// The end of the data read: the last 4 bytes are the last entry's CRC.
void finish_build(Builder& b) {
    b.scan(true);
    b.close_pending(b.end);
    list_length = static_cast<uint32_t>(b.wpos);
    put32(list_base() + 4, list_length);
    put16(list_base() + 8, b.count);
    directory_table_built = true;
}

} // namespace

void bld_list() {
    uint8_t* base = list_base();
    put16(base + 8, 0);
    stopped.reset();
    Builder b;
    b.buf = read_buffer();
    int i = 1;
    BuildEnd how = build_disks(b, i, 0);
    Stopped at_stop{b, std::string(reinterpret_cast<const char*>(b.buf), b.end), crc_register, i, b.pending};
    finish_build(b);
    if (how == BuildEnd::no_more && at_stop.open_entry != 0 && !b.last_ok) {
        // The data goes on past the last disk read: the list is not whole,
        // and a log copy of it would later be trusted as the set's index.
        show_text("\r\n The Build ended inside a file: its list is not saved");
        stopped = std::move(at_stop);
        return;
    }
    write_log_copies();
}

bool build_entry_open(size_t entry_at) { return stopped && stopped->open_entry == entry_at; }

bool build_entry_complete(size_t entry_at) {
    if (!stopped || stopped->open_entry != entry_at)
        return true;
    Stopped s = std::move(*stopped);
    stopped.reset();
    Builder b = s.b;
    b.buf = read_buffer();
    std::memcpy(b.buf, s.carried.data(), s.carried.size());
    b.end = s.carried.size();
    crc_register = s.crc;
    b.watch = entry_at;
    int i = s.next_disk;
    build_disks(b, i, entry_at);
    finish_build(b);
    return b.watch_ok;
}
