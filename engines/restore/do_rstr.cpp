// The restore loop: for every selected entry, find its disk, read its header
// and stored bytes, decode, check the CRC and recreate (or compare) the file.
#include "engines/backup/crc32.h"
#include "engines/backup/lzw.h"
#include "engines/backup/options.h"
#include "engines/backup/select.h"
#include "engines/common/console.h"
#include "engines/common/run_summary.h"
#include "engines/restore/decode_ahead.h"
#include "engines/restore/host_names.h"
#include "engines/common/paths.h"
#include "engines/restore/restore.h"
#include "engines/restore/screen_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/screen.h"

namespace {

constexpr size_t CHUNK = 4000;
constexpr size_t HEADER_FIXED = 14;
constexpr size_t HEADER_PATH_MAX = 128;   // path bytes a header may hold, NUL included

// The length of the file header at h (its path's NUL included) when the
// `have` bytes there hold it whole, else 0.
size_t header_length(const uint8_t* h, size_t have) {
    if (have < HEADER_FIXED + 1)
        return 0;
    const void* nul = std::memchr(h + HEADER_FIXED, 0, std::min(have, HEADER_FIXED + HEADER_PATH_MAX) - HEADER_FIXED);
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - h) + 1 : 0;
}
constexpr uint32_t PROGRESS_STEP = 4096;

// The data file of the disk being read; process-wide, so closed by hand.
struct DataFile : DosHandle {
    int disk = 0;
    uint32_t pos = 0;        // file position
    uint32_t generation = 0; // media generation of the drive when opened
    uint32_t opening = 0;    // which opening of a data file this is
};

DataFile data;
uint32_t data_openings = 0;

// Bytes of the data file read ahead of small reads, on a fixed drive: a
// set of small files is otherwise one read per file. The read ahead is a
// quiet one: where it fails, the exact read is made and meets the error
// where it always did. Removable and floppy drives keep exact reads.
struct ReadAhead {
    std::vector<uint8_t> bytes;
    uint32_t opening = 0;   // the data file's opening it holds bytes of
    uint32_t pos = 0;       // file position of bytes[0]
    size_t len = 0;
    uint32_t filling = 0;   // how many times it was read
    bool served = false;    // the last read_data was served from it
};
ReadAhead read_window;
constexpr size_t READ_AHEAD = 64 * 1024;

// The small files whose stored bytes lie in the bytes read ahead, handed to
// the second thread to decode while the loop makes the files before them
// (see decode_ahead.h). The worker reads them in read_window, so the
// batch is dropped before the window is read again.
struct FilesAhead {
    size_t at[AHEAD_FILES] = {};    // the files' list entries, in list order
    uint32_t pos[AHEAD_FILES] = {}; // where their stored bytes begin in the data file
    uint32_t count = 0;
    uint32_t head = 0;              // the next one the loop may come to
    uint32_t opening = 0;           // the data file's opening and the window's
    uint32_t filling = 0;           // reading they lie in
};
FilesAhead files_ahead;

void drop_files_ahead() {
    if (files_ahead.count == 0)
        return;
    decode_files_drop();
    files_ahead.count = 0;
    files_ahead.head = 0;
}
int drive = 0;
int last_disk = 1;
int use_current_disk = 0;   // the disk the user accepted with Use current
uint32_t next_mark = PROGRESS_STEP;

// Result of waiting for a disk: the wanted one is open, or the user chose
// Use current with a higher disk.
struct DiskResult {
    bool ok = true;
    int current = 0;
};

// The pause after a data file that does not open, as a wait for the user.
void pause_in_wait() {
    scr::WaitScope wait(scr::WaitKind::loop);
    pause_two_seconds();
}

// Makes the data file of disk `w` the open one, asking for it as needed.
// While the medium has not changed since the file was opened, no directory
// search is made.
DiskResult ensure_disk(int w) {
    if (data.open && data.disk == w && dos::media_generation(drive) == data.generation)
        return {};
    uint32_t resume = (data.open && data.disk == w) ? data.pos : 0;
    data.close();
    while (true) {
        int found = cur_disk(w);
        if (found != w) {
            open_lower_window(1);
            clear_areas(&button_bar);
            add_button(&button_bar, " ", "   E~xit    ");
            add_button(&button_bar, "  ", " ~Continue  ");
            if (w < found)
                add_button(&button_bar, "  ", "~Use current");
            show_text("\r\nPlease insert disk %d from backup set %s.  The current\r\ndisk is %d.", w,
                      current_set_name().c_str(), found);
            beep();
            int key = wait_prompt_key(w < found ? "XCU" : "XC", false, drive, w);
            close_lower_window();
            if (key == 'U' && found > w) {
                use_current_disk = found;
                return {false, found};
            }
            continue;
        }
        std::string name = set_data_file(w);
        if (dos::open(name, dos::OPEN_READ, data.h) != dos::ok) {
            open_lower_window(1);
            show_text(" Unable to open backup data file %s\r\n", name.c_str());
            pause_in_wait();
            close_lower_window();
            continue;
        }
        data.open = true;
        data.disk = w;
        data.generation = dos::media_generation(drive);
        data.opening = ++data_openings;
        data.pos = 0;
        if (resume) {
            uint32_t p = 0;
            if (dos::seek(data.h, resume, dos::Seek::set, p) != dos::ok)
                fatal_exit(32, " Encountered a read error on disk %d\r\n", w);
            data.pos = p;
        }
        open_lower_window(1);
        show_text("\r\n Reading data from disk %d of backup set %s", w, current_set_name().c_str());
        close_lower_window();
        return {};
    }
}

// A read of n bytes at data.pos served from the bytes read ahead, reading
// the next READ_AHEAD bytes when they do not hold it; what it gives is
// what reading n bytes there gives (fewer only at the file's end). False
// when the read is not one for it, or the read ahead failed: the caller
// then reads exactly as asked, and a failure shows as it did.
bool read_ahead(uint8_t* dst, size_t n, size_t& got) {
    if (n == 0 || n >= READ_AHEAD || dos::drive_removable(drive) || dos::drive_is_floppy(drive))
        return false;
    const bool held = read_window.opening == data.opening && data.pos >= read_window.pos &&
                      data.pos - read_window.pos + n <= read_window.len;
    if (!held) {
        drop_files_ahead();   // the worker may be reading the window
        ++read_window.filling;
        read_window.len = 0;
        read_window.bytes.resize(READ_AHEAD);
        uint32_t p = 0;
        size_t filled = 0;
        if (dos::seek(data.h, data.pos, dos::Seek::set, p) != dos::ok || p != data.pos ||
            dos::read_quiet(data.h, read_window.bytes.data(), READ_AHEAD, filled) != dos::ok)
            return false;   // read_data places the handle again
        read_window.opening = data.opening;
        read_window.pos = data.pos;
        read_window.len = filled;
    }
    got = std::min(n, read_window.len - (data.pos - read_window.pos));
    std::memcpy(dst, read_window.bytes.data() + (data.pos - read_window.pos), got);
    data.pos += static_cast<uint32_t>(got);
    return true;
}

// Reads up to n bytes of the open data file to dst.
// A read that fails after the disk was changed (a good copy put in at the
// critical error, then Retry) reopens the data file once the same disk of
// the same set is back and reads again from the same offset; any other disk
// is asked for again and never read from.
size_t read_data(uint8_t* dst, size_t n) {
    size_t got = 0;
    read_window.served = read_ahead(dst, n, got);
    if (read_window.served)
        return got;
    // The handle's own position may be behind after reads served ahead.
    uint32_t at = 0;
    dos::Err e = dos::seek(data.h, data.pos, dos::Seek::set, at);
    if (e == dos::ok)
        e = dos::read(data.h, dst, n, got);
    if (e != dos::ok && data.open && dos::media_generation(drive) != data.generation) {
        int w = data.disk;
        if (ensure_disk(w).ok && data.open && data.disk == w) {
            got = 0;
            e = dos::read(data.h, dst, n, got);
        }
    }
    if (e != dos::ok)
        fatal_exit(32, " Encountered a read error on disk %d\r\n", data.disk);
    data.pos += static_cast<uint32_t>(got);
    return got;
}

// The bytes a read of `n` at `pos` of the open data file would be served
// from without reading the window again, or null.
const uint8_t* in_window(uint32_t pos, size_t n) {
    if (n == 0 || n >= READ_AHEAD || read_window.opening != data.opening || pos < read_window.pos ||
        pos - read_window.pos + n > read_window.len)
        return nullptr;
    return read_window.bytes.data() + (pos - read_window.pos);
}

// The batch file for the entry at `at`, whose stored bytes the loop has at
// data file position `stored_pos`, or -1 when the loop decodes it itself.
// When no batch holds it, a new batch is published from it on: it and the
// selected compressed files after it on this disk whose header and stored
// bytes the loop will read from the window as it now is.
int file_ahead(size_t at, const uint8_t* e, uint32_t stored_pos, size_t read_cap) {
    FilesAhead& b = files_ahead;
    while (b.head < b.count && b.at[b.head] < at)
        ++b.head;   // passed over; decode_files_take leaves them
    if (b.head < b.count && b.at[b.head] == at) {
        if (b.pos[b.head] == stored_pos && b.opening == data.opening && b.filling == read_window.filling)
            return static_cast<int>(b.head++);
        drop_files_ahead();
        return -1;
    }
    if (b.head < b.count)
        return -1;   // a file the batch passed by; the ones after it stay
    const uint32_t stored = get32(e + LE_STORED);
    const uint8_t* in = in_window(stored_pos, stored);
    if (!in || !decode_files_wanted(get32(e + LE_SIZE)))
        return -1;
    drop_files_ahead();
    decode_files_begin();
    b.opening = data.opening;
    b.filling = read_window.filling;
    decode_files_add(in, stored, get32(e + LE_SIZE));
    b.at[0] = at;
    b.pos[0] = stored_pos;
    b.count = 1;
    b.head = 1;
    for (size_t a = entry_end(at); a != 0 && a < list_length && b.count < AHEAD_FILES;) {
        const size_t next = entry_end(a);
        if (next == 0)
            break;
        const uint8_t* f = entry_ptr(a);
        if (!entry_selected(f) || entry_is_dir(f)) {
            a = next;
            continue;
        }
        if (entry_disk(f) != data.disk || build_entry_open(a))
            break;
        // The loop reads its header and stored bytes in one read
        // (refill); it must come from the window.
        const uint32_t fs = get32(f + LE_STORED);
        const uint32_t fpos = get32(f + LE_POS);
        const size_t want = std::min<size_t>(size_t(fs) + 147, read_cap);
        const uint8_t* h = in_window(fpos, want);
        if (!h)
            break;
        if (f[LE_METHOD] == 1 && fs != 0) {
            const size_t hdr_len = header_length(h, want);
            if (hdr_len == 0 || std::memcmp(h, "QZ\1\1", 4) != 0)
                break;   // the loop stops there
            if (hdr_len + fs > want || !decode_files_wanted(get32(f + LE_SIZE)) ||
                !decode_files_add(h + hdr_len, fs, get32(f + LE_SIZE)))
                break;
            b.at[b.count] = a;
            b.pos[b.count] = fpos + static_cast<uint32_t>(hdr_len);
            ++b.count;
        }
        a = next;
    }
    decode_files_publish();
    return 0;
}

enum class Outcome { done, passed_over, use_current };

} // namespace

uint32_t failed_files = 0;

namespace {

struct FileJob {
    uint8_t* e = nullptr;
    uint8_t* buf = nullptr;   // read buffer; data from buf + 2
    size_t cap = 0;           // bytes available from buf + 2
    uint8_t* p = nullptr;     // next unconsumed byte
    size_t count = 0;         // unconsumed bytes
    int use_current = 0;
    bool ran_out = false;     // the set's data ended inside this file
};

// Reads the next piece of the file's data into the buffer, moving on to
// the next disk at the end of a data file. False when the data ended or
// the user chose Use current.
bool refill(FileJob& j, size_t keep, uint32_t remaining) {
    while (true) {
        DiskResult r = ensure_disk(wanted_disk);
        if (!r.ok) {
            j.use_current = r.current;
            return false;
        }
        size_t want = std::min<size_t>(size_t(remaining) + 147, j.cap - keep);
        size_t got = read_data(j.buf + 2 + keep, want);
        if (got != 0) {
            j.p = j.buf + 2;
            j.count = keep + got;
            return true;
        }
        // This data file is exhausted: the file continues on the next disk.
        data.close();
        if (wanted_disk >= last_disk) {
            j.ran_out = true;
            return false;
        }
        ++wanted_disk;
    }
}

void count_file() {
    ++files_counter;
    write_status_files();
}

// The file being restored or compared. A file that replaces an existing
// one is written beside it under a temporary name and put in place only
// once its CRC has checked, so a damaged set or an interrupted run never
// costs the file it would have replaced. Process-wide, so that the exit
// handler can close and remove a half-written temporary.
struct Output {
    DosHandle f;
    std::string path;   // where the file belongs
    std::string temp;   // the temporary it is written to, "" when none
    uint8_t attr = 0;   // the backed-up attribute
    bool good = false;  // the temporary's CRC has checked
    std::string aside;  // the old file while it is being swapped out
};
Output out;
bool exit_handler_added = false;

// Puts a checked temporary in place of the file it replaces: the old file
// is renamed aside ("KSXnnnnn.OLD"), the temporary renamed to its name, and
// only then the old one removed, so that at every step both are on the disk
// (a kill between the two renames leaves them side by side). Run again after
// an interruption, it finishes what is left.
dos::Err commit_output() {
    std::string aside = out.temp.substr(0, out.temp.size() - 3) + "OLD";
    out.aside = aside;
    uint8_t have = 0;
    bool moved = false;
    if (dos::get_attr(out.path, have) == dos::ok) {
        if (have & dos::ATTR_READONLY)
            dos::set_attr(out.path, have & ~dos::ATTR_READONLY);
        dos::remove(aside);   // one a killed run left
        dos::Err err = dos::rename(out.path, aside);
        if (err != dos::ok) {
            dos::set_attr(out.path, have);
            return err;
        }
        moved = true;
    }
    if (dos::Err err = dos::rename(out.temp, out.path); err != dos::ok) {
        if (moved && dos::rename(aside, out.path) == dos::ok) {
            dos::set_attr(out.path, have);
            out.aside.clear();
        }
        return err;
    }
    out.temp.clear();
    dos::remove(aside);
    out.aside.clear();
    if (out.attr & dos::ATTR_READONLY)
        dos::set_attr(out.path, out.attr);
    return dos::ok;
}

// Closes the output; a temporary that did not make it into place is removed
// (the existing file stays as it was). Run also at exit: a break noticed by
// a DOS call while a checked file was being put in place finishes that
// (the old file may already be gone), anything else leaves the old file.
void drop_output() {
    out.f.close();
    if (out.temp.empty()) {
        if (!out.aside.empty())
            dos::remove(out.aside);   // the swap was done but for this
        out.aside.clear();
        return;
    }
    if (out.good && commit_output() == dos::ok)
        return;
    dos::remove(out.temp);
    out.temp.clear();
}

void count_failed() { ++failed_files; }

enum class Opened { ok, skipped, failed };

// Creates the temporary beside `path`: "KSXnnnnn.$$$" in the same directory.
dos::Err create_temporary(const std::string& path, uint8_t attr) {
    std::string dir = str_dir_part(path);
    static unsigned serial = 0;
    dos::Err err = dos::file_exists;
    for (int tries = 0; tries < 100 && err == dos::file_exists; ++tries) {
        out.temp = fmt::format("{}KSX{:05d}.$$$", dir, (serial++) % 100000);
        // Read-only would keep the temporary from being removed again; the
        // bit is set once the file is in place.
        err = dos::create_new(out.temp, static_cast<uint8_t>(attr & ~dos::ATTR_READONLY), out.f.h);
    }
    if (err != dos::ok)
        out.temp.clear();
    return err;
}

// Opens (compare) or creates the output.
Opened open_output(const std::string& path, uint8_t attr) {
    out.path = path;
    out.attr = attr;
    out.temp.clear();
    out.good = false;
    if (compare_flag) {
        if (dos::open(path, dos::OPEN_READ, out.f.h) != dos::ok) {
            show_text("\r\n Bad open %s", str_shorten(path, 59).c_str());
            beep();
            count_failed();
            return Opened::failed;
        }
        out.f.open = true;
        return Opened::ok;
    }
    // Created with the header's attribute: as on DOS, a read-only one still
    // leaves this handle writable.
    dos::Err err = dos::create_new(path, attr, out.f.h);
    if (err == dos::file_exists) {
        uint8_t have = 0;
        dos::get_attr(path, have);
        bool protected_file = (have & dos::ATTR_READONLY) != 0;
        if (!overwrite_flag || protected_file) {
            int key = message_prompt(" ~Over write ", "  ~Skip file ", "    E~xit    ",
                                     protected_file ? "Overwrite existing protected file: %s?"
                                                    : "Overwrite existing file: %s?",
                                     path.c_str());
            if (key == 'X')
                fatal_exit(16, "User requested exit");
            if (key != 'O')
                return Opened::skipped;
        }
        if (have & dos::ATTR_DIRECTORY)
            err = dos::access_denied;
        else
            err = create_temporary(path, attr);
    } else if (err == dos::path_not_found || err == dos::file_not_found) {
        std::string dir = str_dir_part(path);
        if (dir.size() > 3)
            dir.pop_back();
        mk_dirs(dir);
        err = dos::create_new(path, attr, out.f.h);
    }
    if (err != dos::ok) {
        show_text("\r\n  Unable create: %s", str_shorten(path, 41).c_str());
        count_failed();
        return Opened::failed;
    }
    out.f.open = true;
    return Opened::ok;
}

// Ends a file written in restore mode: dates and closes it and, when it
// replaces an existing file, puts it in place if it is good or removes it
// if not. False when the existing file was kept.
bool finish_output(uint16_t date, uint16_t time, bool good) {
    dos::set_file_time(out.f.h, date, time);
    out.f.close();
    if (out.temp.empty())
        return true;
    if (!good) {
        show_text("\r\n  Existing file kept: %s", str_shorten(out.path, 41).c_str());
        drop_output();
        return false;
    }
    out.good = true;
    dos::Err err = commit_output();
    out.good = false;
    if (err != dos::ok) {
        show_text("\r\n  Unable create: %s", str_shorten(out.path, 41).c_str());
        drop_output();
        count_failed();
        return false;
    }
    return true;
}

Outcome restore_file(size_t at, uint8_t* e) {
    FileJob j;
    j.e = e;
    j.buf = read_buffer();
    j.cap = read_buffer_size() - 2;
    uint32_t stored = get32(e + LE_STORED);
    uint32_t size = get32(e + LE_SIZE);
    uint8_t method = e[LE_METHOD];

    // Position at the header and read it, continuing on the next disk when
    // the header was cut at the end of a data file.
    DiskResult r = ensure_disk(wanted_disk);
    if (!r.ok) {
        j.use_current = r.current;
        return Outcome::use_current;
    }
    uint32_t p = 0;
    if (dos::seek(data.h, get32(e + LE_POS), dos::Seek::set, p) != dos::ok)
        fatal_exit(32, " Encountered a read error on disk %d\r\n", data.disk);
    data.pos = p;
    size_t have = 0;
    size_t hdr_len = 0;
    int header_reads = 0;
    while (true) {
        hdr_len = header_length(j.buf + 2, have);
        if (hdr_len != 0)
            break;
        if (have >= HEADER_FIXED + HEADER_PATH_MAX)
            fatal_exit(39, "Internal lfh & write_cds out of sync error");
        if (!refill(j, have, stored)) {
            if (j.use_current)
                return Outcome::use_current;
            show_text("\r\n  Backup data ends early, %s passed over", entry_name(e));
            count_failed();
            return Outcome::passed_over;
        }
        ++header_reads;
        have = j.count;
    }
    const uint8_t* hp = j.buf + 2;
    std::string_view hpath(reinterpret_cast<const char*>(hp + HEADER_FIXED), hdr_len - HEADER_FIXED - 1);
    if (std::memcmp(hp, "QZ\1\1", 4) != 0 || hpath.find(entry_name(e)) == std::string_view::npos)
        fatal_exit(39, "Internal lfh & write_cds out of sync error");
    j.p = j.buf + 2 + hdr_len;
    j.count = have - hdr_len;

    std::string path = output_path(e);
    if (method > 1) {
        show_text("\r\n  Unknown storage method %d, %s passed over", method, str_shorten(path, 30).c_str());
        count_failed();
        return Outcome::passed_over;
    }
    // The worker may decode the file, or its first chunks, while the output
    // is made.
    const int batch_file = method == 1 && stored != 0 && decode_ahead_enabled() && j.count >= stored &&
                                   header_reads == 1 && read_window.served
                               ? file_ahead(at, e, data.pos - static_cast<uint32_t>(j.count), j.cap)
                               : -1;
    const bool ahead = method == 1 && batch_file < 0 && decode_ahead_wanted(stored);
    bool ahead_read = ahead && j.count != 0;   // the worker has this read
    if (ahead_read)
        decode_ahead_start(j.p, static_cast<uint32_t>(j.count), stored, true, CRC_START);
    if (open_output(path, static_cast<uint8_t>(hp[5] & ~(dos::ATTR_DIRECTORY | dos::ATTR_VOLUME))) != Opened::ok) {
        if (ahead_read)
            decode_ahead_drop();
        return Outcome::passed_over;
    }
    show_text("\r\n %s", str_shorten(path, 59).c_str());

    if (stored == 0) {
        bool good = size == 0;
        if (!good)
            show_text("\r\n  CRC value did not check on last file");
        if (!compare_flag) {
            finish_output(get16(hp + 8), get16(hp + 6), good);
        } else {
            // An empty backed-up file: a longer file on disk differs.
            uint8_t probe;
            size_t got = 0;
            if (size == 0 && dos::read(out.f.h, &probe, 1, got) == dos::ok && got != 0) {
                show_text("\r\n  DATA COMPARE ERROR");
                beep();
                ++run_different_files;
                good = false;
            }
            out.f.close();
        }
        if (!good)
            count_failed();
        count_file();
        give_host_name(e, path);
        return Outcome::done;
    }

    crc_register = CRC_START;
    uint32_t remaining = stored;
    uint32_t produced = 0;
    bool first = true;
    bool differs = false;
    bool damaged = false;
    uint8_t* outbuf = output_buffer();
    // A file of the batch: its chunks as the worker cut and decoded them.
    DecodedFile whole;
    if (batch_file >= 0)
        whole = decode_files_take(static_cast<uint32_t>(batch_file));
    uint32_t whole_chunk = 0;
    const uint8_t* whole_out = whole.out;
    while (remaining > 0) {
        poll_escape();
        // refill checks the disk (a directory search only when the medium
        // may have changed) before it reads.
        if (j.count == 0) {
            if (!refill(j, 0, remaining)) {
                if (j.use_current) {
                    // The file in progress ends here: a new file stays as far as
                    // it was written, an existing one is kept as it was.
                    drop_output();
                    count_failed();
                    return Outcome::use_current;
                }
                show_text("\r\n  Backup data ends early");
                damaged = true;
                break;
            }
            ahead_read = ahead;
            if (ahead_read)
                decode_ahead_start(j.p, static_cast<uint32_t>(j.count), remaining, first, crc_register);
        }
        uint32_t n = static_cast<uint32_t>(std::min<size_t>({j.count, size_t(remaining), CHUNK}));
        const uint8_t* produced_from = j.p;
        uint32_t out_count = n;
        bool decoded = false;
        uint32_t kept = 0;
        if (whole.decoded) {
            if (whole_chunk == whole.chunk_count || whole.chunks[whole_chunk].in_count > n)
                fatal_exit(39, "Internal decode hand-over out of step");
            const FileChunk& c = whole.chunks[whole_chunk++];
            n = c.in_count;
            out_count = c.out_count;
            kept = c.kept;
            produced_from = whole_out;
            whole_out += c.kept;
            first = false;
            if (c.malformed)
                damaged = true;
            if (whole_chunk == whole.chunk_count)
                crc_register = whole.crc;   // the file's stored bytes are all in
            decoded = true;
        } else if (ahead_read) {
            // The same chunk, decoded by the worker.
            DecodedChunk c = decode_ahead_take();
            if (c.in == nullptr) {
                ahead_read = false;   // the worker was late: the rest of the read is ours
            } else {
                if (c.in != j.p || c.in_count > n)
                    fatal_exit(39, "Internal decode hand-over out of step");
                n = c.in_count;
                out_count = c.out_count;
                produced_from = c.out;
                first = false;
                if (c.malformed)
                    damaged = true;
                crc_register = c.crc;
                decoded = true;
            }
        }
        if (!decoded && method == 1) {
            uint32_t in_count = n;
            out_count = lzw_decode(j.p, outbuf, in_count, first);
            first = false;
            n = in_count;
            produced_from = outbuf;
            if (lzw_stop == LzwStop::malformed)
                damaged = true;
        }
        if (!decoded)
            crc32_update(j.p, n);
        j.count -= n;
        j.p += n;
        remaining -= n;

        // Never more than the listed size, whatever the stream says.
        if (size_t(produced) + out_count > size) {
            out_count = size > produced ? size - produced : 0;
            damaged = true;
        }
        if (whole.decoded && out_count != kept)
            fatal_exit(39, "Internal decode hand-over out of step");
        if (out_count != 0) {
            if (compare_flag) {
                for (uint32_t off = 0; off < out_count && !differs; off += COMPARE_BUF_SIZE) {
                    size_t piece = std::min<size_t>(COMPARE_BUF_SIZE, out_count - off);
                    size_t got = 0;
                    if (dos::read(out.f.h, compare_buffer, piece, got) != dos::ok || got != piece ||
                        std::memcmp(compare_buffer, produced_from + off, piece) != 0)
                        differs = true;
                }
            } else {
                size_t written = 0;
                if (dos::write(out.f.h, produced_from, out_count, written) != dos::ok || written < out_count) {
                    drop_output();
                    fatal_exit(33, "Output full, no more files will be restored");
                }
            }
        }
        produced += out_count;
        bytes_counter += out_count;
        if (bytes_counter > next_mark) {
            next_mark = bytes_counter + PROGRESS_STEP;
            write_status_bytes();
        }
    }
    if (produced != size)
        damaged = true;
    bool good = !damaged && crc32_value() == get32(e + LE_CRC);
    if (compare_flag) {
        if (!differs && produced == size) {
            uint8_t probe;
            size_t got = 0;
            if (dos::read(out.f.h, &probe, 1, got) == dos::ok && got != 0)
                differs = true;   // the file on disk is longer
        }
        if (differs) {
            show_text("\r\n  DATA COMPARE ERROR");
            beep();
            ++run_different_files;
        }
        out.f.close();
    } else {
        // The CRC message comes first: a replaced file then says why it
        // was kept.
        if (!good)
            show_text("\r\n  CRC value did not check on last file");
        finish_output(get16(e + LE_DATE), get16(e + LE_TIME), good);
    }
    if (compare_flag && !good)
        show_text("\r\n  CRC value did not check on last file");
    if (!good || differs)
        count_failed();
    count_file();
    give_host_name(e, path);
    return Outcome::done;
}

} // namespace

void do_rstr() {
    if (!exit_handler_added) {
        // Esc, a break or a fatal error in the middle of a file that
        // replaces another: the temporary goes, the old file stays.
        dos::add_exit_handler(drop_output);
        exit_handler_added = true;
    }
    drive = source_dir.empty() ? 0 : source_dir[0] - 'A';
    // The set's last data disk: where the index began, or the last one a
    // Build read; data running out there ends a file early.
    last_disk = std::max<int>({1, list_base()[10], built_last_disk});
    size_t at = LIST_FIRST_ENTRY;
    while (const uint8_t* e = next_entry_at(at))
        last_disk = std::max<int>(last_disk, entry_disk(e));
    at = LIST_FIRST_ENTRY;
    while (at < list_length) {
        poll_escape();
        size_t next = entry_end(at);
        if (next == 0)
            break;
        uint8_t* e = entry_ptr(at);
        if (!entry_selected(e)) {
            at = next;
            continue;
        }
        e[LE_DISK] &= static_cast<uint8_t>(~SELECTED_MARK);
        wanted_disk = entry_disk(e);
        if (entry_is_dir(e)) {
            at = next;
            continue;
        }
        if (!build_entry_complete(at)) {
            // A Build stopped inside this file and the rest of its data
            // cannot be had: nothing half is made of it.
            show_text("\r\n  Backup data ends early, %s passed over", entry_name(e));
            count_failed();
            at = next;
            continue;
        }
        last_disk = std::max(last_disk, built_last_disk);
        Outcome o = restore_file(at, e);
        if (o == Outcome::use_current) {
            // Files on the disks before the one in the drive are passed over.
            int current = use_current_disk;
            wanted_disk = current;
            while (at < list_length) {
                size_t n2 = entry_end(at);
                if (n2 == 0)
                    break;
                if (entry_disk(entry_ptr(at)) >= current)
                    break;
                at = n2;
            }
            continue;
        }
        at = next;
    }
    drop_files_ahead();
    data.close();
}
