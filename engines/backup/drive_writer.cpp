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

// The target directory, always with its trailing backslash.
std::string target_dir() {
    std::string t = target_path;
    if (t.empty() || t.back() != '\\')
        t += '\\';
    return t;
}

std::string data_path(int n) { return target_dir() + data_file_name(set_name, n); }
std::string index_path(int k) { return target_dir() + index_file_name(set_name, k); }

int target_drive_number() {
    char c = target_path[0];
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return c - 'A';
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

void close_stamped(dos::Handle h) {
    dos::set_file_time(h, set_date, set_time);
    dos::close(h);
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
    make_target_directory();
    if (delete_flag)
        keep_or_delete();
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
        } else {
            // A short write: the medium is full.
            bytes_on_disk += static_cast<uint32_t>(written);
            close_stamped(data_handle);
            data_open = false;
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
        close_stamped(data_handle);
        data_open = false;
    }
    file_list[10] = static_cast<uint8_t>(disk_number);

    index_part = 1;
    make_target_directory();
    dos::Handle h = 0;
    if (dos::create(index_path(index_part), 0, h) != dos::ok)
        fatal_exit(22, "Unable to open output file");
    uint32_t done = 0;
    while (done < total) {
        uint32_t chunk = std::min<uint32_t>(16384, total - done);
        size_t written = 0;
        // A failed write ends the run: the index must never have a gap.
        if (dos::write(h, file_list + done, chunk, written) != dos::ok)
            fatal_exit(31, "Error during write");
        done += static_cast<uint32_t>(written);
        show_left((total - done) / 1024);
        if (written < chunk) {
            close_stamped(h);
            ++index_part;
            ++disk_number;
            if (index_part > 9)
                fatal_exit(31, "Error during write");
            ask_next_disk("Please insert next disk, press any key to continue");
            make_target_directory();
            if (dos::create(index_path(index_part), 0, h) != dos::ok)
                fatal_exit(22, "Unable to open output file");
        }
    }
    close_stamped(h);
}

void reset_drive_writer() {
    data_open = false;
    data_handle = 0;
    free_kb = 0;
}
