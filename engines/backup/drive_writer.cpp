#include "engines/backup/drive_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engines/backup/options.h"
#include "engines/backup/ring.h"
#include "engines/backup/select.h"
#include "engines/backup/set_format.h"
#include "engines/common/console.h"
#include "engines/common/get_buf.h"
#include "engines/common/paths.h"
#include "platform/dos.h"
#include "platform/screen.h"

namespace {

bool data_open = false;
dos::Handle data_handle = 0;
uint32_t free_kb = 0;

// The index is written piece by piece under a temporary name and renamed
// when the piece is complete, so that a piece cut short can never be taken
// for a good one. Until the last piece is in place, a program exit removes
// the temporary file and the finished pieces it can still reach (those on
// the medium in the drive): an index without its end is worse than none.
struct DonePiece {
    int piece;
    int medium;
};
std::vector<DonePiece> done_pieces;
bool index_open = false;
dos::Handle index_handle = 0;
bool index_finished = false;

// The target directory, always with its trailing backslash.
std::string target_dir() {
    std::string t = target_path;
    if (t.empty() || t.back() != '\\')
        t += '\\';
    return t;
}

std::string data_path(int n) { return target_dir() + data_file_name(set_name, n); }
std::string index_path(int k) { return target_dir() + index_file_name(set_name, k); }
// "SETNAME.$K1": no reader looks for it, and it is a valid DOS name.
std::string index_temp_path(int k) { return target_dir() + set_name + ".$K" + static_cast<char>('0' + k); }

int target_drive_number() {
    char c = target_path[0];
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return c - 'A';
}

// Nothing more fits on the medium in the drive.
bool medium_full() { return free_bytes(target_path[0]) == 0; }

void remove_unfinished_index() {
    if (index_finished)
        return;
    index_finished = true;
    // The program is ending: a drive that fails now is passed over instead
    // of asking again.
    dos::set_critical_handler([](int, uint16_t) { return dos::CriticalAnswer::abort; });
    if (index_open) {
        dos::close(index_handle);
        index_open = false;
        dos::remove(index_temp_path(index_part));
    }
    int medium = dos::current_medium(target_drive_number());
    for (const DonePiece& p : done_pieces)
        if (p.medium == medium)
            dos::remove(index_path(p.piece));
    done_pieces.clear();
}

// A new medium may not have the target directory yet: make it, one level
// at a time, instead of failing to create the file.
void make_target_directory() {
    std::string path = target_dir();
    if (path.size() <= 3)
        return;   // "X:\"
    uint8_t attr = 0;
    std::string dir = path.substr(0, path.size() - 1);
    if (dos::get_attr(dir, attr) == dos::ok)
        return;
    for (size_t i = 3; i < path.size(); ++i) {
        if (path[i] == '\\') {
            std::string part = path.substr(0, i);
            if (dos::get_attr(part, attr) != dos::ok)
                dos::make_dir(part);
        }
    }
}

// Offers to delete what the target directory holds (/D), never the files
// of the set being written.
void keep_or_delete() {
    std::string pattern = target_dir() + "*.*";
    auto own = [](const char* name) {
        return std::strncmp(name, set_name, 8) == 0 && name[8] == '.';
    };
    bool any = false;
    dos::FindData fd;
    for (dos::Err e = dos::find_first(pattern, 0, fd); e == dos::ok; e = dos::find_next(fd)) {
        if (!own(fd.name)) {
            any = true;
            dos::find_close(fd);
            break;
        }
    }
    if (!any || overwrite_flag)
        return;
    int k = message_prompt("  ~Keep files   ", "  ~Delete files ", "    E~xit   ",
                           "Disk currently contains files and %ldk of free space.",
                           static_cast<long>(free_bytes(target_path[0]) / 1024));
    if (k == 'X')
        fatal_exit(16, "User requested exit");
    if (k != 'D')
        return;
    std::vector<std::string> names;
    for (dos::Err e = dos::find_first(pattern, 0, fd); e == dos::ok; e = dos::find_next(fd))
        if (!own(fd.name))
            names.emplace_back(fd.name);
    for (const auto& n : names)
        dos::remove(target_dir() + n);
}

// With verify the last piece of a file is read back when it is stamped
// or closed: a difference there is a write error like any other.
bool close_stamped(dos::Handle h) {
    bool good = dos::set_file_time(h, set_date, set_time) == dos::ok;
    return dos::close(h) == dos::ok && good;
}

// Asks for the next medium; the drive's feeder may answer for the user.
void ask_next_disk(const char* text) {
    open_lower_window(1);
    show_text("%s", text);
    beep();
    if (!dos::request_medium(target_drive_number(), disk_number, dos::MediumPurpose::backup_next, {}, target_dir()))
        wait_any_key(1);
    close_lower_window();
    // Cleared again for the next disk's progress; the file names go on in
    // the upper window.
    open_lower_window(1);
    close_lower_window();
}

// The kilobytes left, in the place of the progress display's count.
void show_left(uint32_t kb_left) {
    open_lower_window(0);
    scr::window(12, lower_top, 70, lower_bottom);
    scr::goto_xy(1, 3);
    show_text("\r %5ld", static_cast<long>(kb_left));
    close_lower_window();
}

void progress(uint32_t done_kb) {
    if (free_kb == 0)
        return;   // a full medium: nothing to divide by
    open_lower_window(0);
    show_progress(std::min(done_kb, free_kb), free_kb);
    close_lower_window();
}

} // namespace

uint32_t drive_write_threshold() {
    uint32_t space = static_cast<uint32_t>(ring_end - ring_start);
    uint32_t room = space > MAX_CHUNK ? space - MAX_CHUNK : 1;
    return std::min(DRIVE_WRITE_MINIMUM, room);
}

void open_drive_data_file() {
    if (disk_number > 99)
        fatal_exit(31, "Error during write of back file");
    for (;;) {
        make_target_directory();
        if (delete_flag)
            keep_or_delete();
        // A full medium (the one just filled, still in the drive) gets no
        // data file: the same disk is asked for again.
        if (!medium_full())
            break;
        ask_next_disk(" Please insert next disk, press any key to continue");
    }
    if (dos::create(data_path(disk_number), 0, data_handle) != dos::ok)
        fatal_exit(30, "Unable to open output file");
    data_open = true;
    free_kb = free_bytes(target_path[0]) / 1024;
    open_lower_window(1);
    show_text("    0.0%% of disk %d Written%s\r\n  .......20|.......40|.......60|.......80|......100|\r\n  %6ldk bytes available on disk",
              disk_number, verify_flag ? " & Verified" : "", static_cast<long>(free_kb));
    close_lower_window();
    progress(1);
}

void drive_write_step(uint32_t minimum) {
    uint32_t n = static_cast<uint32_t>(put - keep);
    if (get_key(1) == KEY_ESC && confirm_exit())
        fatal_exit(16, "user requested exit");
    while (n >= minimum && n > 0) {
        if (!data_open)
            open_drive_data_file();
        size_t written = 0;
        if (dos::write(data_handle, keep, n, written) != dos::ok)
            fatal_exit(31, "Error during write of back file");
        if (written == n) {
            put = keep;
            bytes_on_disk += n;
            n = 0;
        } else if (written == 0 && bytes_on_disk == 0) {
            // Nothing went into this disk's data file: the medium was full
            // after all. The empty file goes and the same disk is asked for
            // again, so disk numbers stay the media's numbers.
            dos::close(data_handle);
            data_open = false;
            dos::remove(data_path(disk_number));
            ask_next_disk(" Please insert next disk, press any key to continue");
        } else {
            // A short write: the medium is full.
            bytes_on_disk += static_cast<uint32_t>(written);
            data_open = false;
            if (!close_stamped(data_handle))
                fatal_exit(31, "Error during write of back file");
            progress(bytes_on_disk / 1024);
            ++disk_number;
            rebase_index();
            bytes_on_disk = 0;
            ask_next_disk(" Please insert next disk, press any key to continue");
            open_drive_data_file();
            std::memmove(keep, keep + written, n - written);
            n -= static_cast<uint32_t>(written);
            put = keep + n;
        }
        if (bytes_on_disk >= 1024)
            progress(bytes_on_disk / 1024);
    }
}

void finish_drive_backup() {
    drive_write_step(1);
    uint32_t total = get32(file_list + 4);
    show_left(total / 1024);
    if (data_open) {
        data_open = false;
        if (!close_stamped(data_handle))
            fatal_exit(31, "Error during write of back file");
    }
    file_list[10] = static_cast<uint8_t>(disk_number);

    // Once per run (handlers go with the machine that ran them).
    dos::add_exit_handler(remove_unfinished_index);
    index_finished = false;
    done_pieces.clear();
    index_part = 1;
    // The medium in the drive holds this set's last data file; after a
    // prompt it is one that was just asked for.
    bool asked = false;
    uint32_t done = 0;
    for (;;) {
        uint32_t in_piece = 0;
        bool full = false;
        make_target_directory();
        if (!medium_full()) {
            if (dos::create(index_temp_path(index_part), 0, index_handle) != dos::ok)
                fatal_exit(22, "Unable to open output file");
            index_open = true;
            while (done < total) {
                uint32_t chunk = std::min<uint32_t>(16384, total - done);
                size_t written = 0;
                // A failed write ends the run: the index must never have a gap.
                if (dos::write(index_handle, file_list + done, chunk, written) != dos::ok)
                    fatal_exit(31, "Error during write");
                done += static_cast<uint32_t>(written);
                in_piece += static_cast<uint32_t>(written);
                show_left((total - done) / 1024);
                if (written < chunk) {
                    full = true;
                    break;
                }
            }
        } else {
            full = true;
        }
        if (index_open && in_piece == 0) {
            // An empty piece is no piece: it goes, and the piece number
            // stays for the next medium.
            dos::close(index_handle);
            index_open = false;
            dos::remove(index_temp_path(index_part));
        }
        if (index_open) {
            // Still open for the exit handler while a check there fails.
            bool good = close_stamped(index_handle);
            index_open = false;
            if (!good) {
                dos::remove(index_temp_path(index_part));
                fatal_exit(31, "Error during write");
            }
            // Never rename over an older file: DOS rename does not replace.
            dos::remove(index_path(index_part));
            if (dos::rename(index_temp_path(index_part), index_path(index_part)) != dos::ok) {
                dos::remove(index_temp_path(index_part));
                fatal_exit(22, "Unable to open output file");
            }
            done_pieces.push_back({index_part, dos::current_medium(target_drive_number())});
        }
        if (!full)
            break;
        if (in_piece != 0) {
            ++index_part;
            ++disk_number;
            if (index_part > 9)
                fatal_exit(31, "Error during write");
        } else if (!asked) {
            // The last data file filled its medium: the index begins on
            // the next one.
            ++disk_number;
            if (done == 0)
                file_list[10] = static_cast<uint8_t>(disk_number);
        }
        ask_next_disk("Please insert next disk, press any key to continue");
        asked = true;
    }
    index_finished = true;
    done_pieces.clear();
}

void reset_drive_writer() {
    data_open = false;
    data_handle = 0;
    free_kb = 0;
    done_pieces.clear();
    index_open = false;
    index_handle = 0;
    index_finished = false;
}
