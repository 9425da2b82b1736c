// Options line of the restore engine, its run state, the status line and
// the key waits of its prompts.
#include "engines/backup/options.h"
#include "engines/backup/select.h"
#include "engines/common/console.h"
#include "engines/common/paths.h"
#include "engines/restore/restore.h"
#include "engines/restore/screen_io.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/dos.h"
#include "platform/screen.h"

// Set by /DBS or /C_RATIO: the status line then shows counts only, and preview is turned off.
int display_flag = 0;
int compare_flag = 0;
// Allocated on the first /VERIFY and kept for later option lines.
uint8_t* compare_buffer = nullptr;
std::string source_dir;
int wanted_disk = 0;
uint16_t files_counter = 0;
uint32_t bytes_counter = 0;

namespace {

// The c <= ' ' test runs first, so a NUL byte never reaches strchr, which would match the string's
// own terminator.
bool valid_set_name(std::string_view n) {
    if (n.empty() || n.size() > SET_NAME_MAX)
        return false;
    for (unsigned char c : n)
        if (c <= ' ' || std::strchr("\"*+,./:;<=>?[\\]|", c))
            return false;
    return true;
}

// Searches the source directory for any data file, then any index file.
bool find_set_file(dos::FindData& fd) {
    std::string pattern = source_dir + "*._??";
    if (dos::find_first(pattern, 0, fd) == dos::ok)
        return true;
    replace_ext(pattern, ".BK?");
    return dos::find_first(pattern, 0, fd) == dos::ok;
}

void locate_backup_data(const char* token) {
    source_dir = token;
    // "A:" becomes "A:\"; "A:SUB" is lettered but not rooted, so it is resolved from A's current
    // directory; "SUB" uses the current drive.
    bool lettered = source_dir.size() >= 2 && source_dir[1] == ':';
    if (lettered && source_dir.size() == 2)
        source_dir += '\\';   // a bare drive names its root
    bool rooted = lettered && source_dir.size() >= 3 && source_dir[2] == '\\';
    if (!rooted) {
        // A path without a drive, or relative to one, is taken from that
        // drive's current directory (its first character is no drive).
        char letter = lettered ? source_dir[0] : static_cast<char>('A' + dos::current_drive());
        check_drive(letter);
        source_dir = str_full_path(source_dir);
        if (source_dir.size() < 3 || source_dir[1] != ':')
            fatal_exit(60, "Invalid drive, %c:\n", letter);
    }
    source_dir = fold_dots(source_dir);
    // The trailing backslash lets later code append file names directly, as set_data_file and the
    // host-name table search do.
    if (source_dir.empty() || source_dir.back() != '\\')
        source_dir += '\\';
    check_drive(source_dir[0]);
    // Repeats until a set file is found; X in the prompt ends the program, R looks again.
    while (true) {
        dos::FindData fd;
        if (find_set_file(fd)) {
            dos::find_close(fd);
            wanted_disk = 0;
            set_current_stamp(fd.date, fd.time);
            // The set name comes from the file found: a /BSN option earlier on the line is
            // replaced by it, one later on the line replaces it.
            set_current_set(str_base_name_part(fd.name));
            show_banner();
            return;
        }
        open_lower_window(1);
        clear_areas(&button_bar);
        add_button(&button_bar, " ", "  E~xit  ");
        add_button(&button_bar, "  ", " ~Retry  ");
        show_text("\r\nNo Backup data found at %s\n\r", source_dir.c_str());
        wait_prompt_key("XR", false);
        open_lower_window(1);
        close_lower_window();
    }
}

} // namespace

void show_banner() {
    std::string text = fmt::format(" Backup set {} {} ", current_set_name(),
                                   dt_str(current_set_date(), current_set_time()));
    write_in_window(21, 3, 61, 3, text, false);
}

void ks_s_opt(char* line) {
    // Only these two flags are reset per line; compare_flag and preview_flag keep what earlier
    // lines set.
    overwrite_flag = 0;
    display_flag = 0;
    prepare_line(line);
    bool have_source = false;
    int n = count_words(line);
    char word[WORD_SIZE];
    for (int i = 0; i < n; ++i) {
        int r = next_word(word);
        if (r == WORD_NONE)
            break;
        if (r != WORD_OK || word[0] == '\0')
            refuse_bad_word(r, word);
        std::string_view w = word;
        if (w[0] == '/') {
            std::string_view opt = w.substr(1);
            if (opt == "O") {
                overwrite_flag = 1;
            } else if (opt == "DBS" || opt == "C_RATIO") {
                display_flag = 1;
            } else if (opt == "VERIFY") {
                compare_flag = 1;
                if (!compare_buffer)
                    compare_buffer = static_cast<uint8_t*>(dos::far_alloc(COMPARE_BUF_SIZE));
                if (!compare_buffer)
                    fatal_exit(16, "Out of memory for verify");
            } else if (opt == "P") {
                preview_flag = 1;
            } else if (opt.substr(0, 4) == "BSN:") {
                // The set name names files: refuse what cannot be one.
                if (!valid_set_name(opt.substr(4)))
                    fatal_exit(18, "Bad option: %s\n", word);
                set_current_set(opt.substr(4));
            } else if (opt.substr(0, 2) == "M:") {
                // media size of the backup engine: accepted, ignored
            } else if (!opt.empty() &&
                       std::strstr(" E F D FA TF TI TD NCA NL NCMP NV NS NH ",
                                   fmt::format(" {} ", opt).c_str())) {
                // backup engine options: accepted, ignored
            } else {
                // Reached by any option not matched above; the space-padded search matches whole
                // words only, so "/T" is not found inside " TF ".
                fatal_exit(18, "Bad option: %s\n", word);
            }
        } else {
            if (have_source)
                fatal_exit(38, "Bad parameter: %s\n", word);
            have_source = true;
            locate_backup_data(word);
        }
    }
    // Display mode wins over /P whatever their order on the line.
    if (display_flag)
        preview_flag = 0;
    if (!have_source)
        fatal_exit(35, "Must specify where the backup data is");
}

// Below 100 bytes in total there is no hundredth to divide by: 50 of 50 gives 100, 49 of 50 gives
// 0. With total 1000 the hundredth is 10, so 255 bytes give 25.
uint32_t status_percent(uint32_t bytes, uint32_t total) {
    uint32_t hundredth = total / 100;
    if (hundredth == 0)
        return (total != 0 && bytes >= total) ? 100 : 0;
    return bytes / hundredth;
}

void write_status_line() {
    std::string text;
    if (display_flag)
        text = fmt::format(" {:5d} files, {:6d}k bytes", files_counter, bytes_counter >> 10);
    else
        text = fmt::format("Done/Total: {:5d}/{:5d} files, {:6d}/{:6d}k bytes,  {:2d}%", files_counter,
                           total_files, bytes_counter >> 10, total_bytes >> 10,
                           status_percent(bytes_counter, total_bytes));
    write_in_window(10, 19, 70, 19, text, true);
}

void write_status_files() {
    // "Done/Total: " is 12 characters, so column 22 is the files field; only it is rewritten, not
    // the whole line.
    write_at(10 + 12, 19, fmt::format("{:5d}", files_counter));
}

// Column 41 is 12 + 11 for "nnnnn/nnnnn" + 8 for " files, ", the start of the bytes field of the
// full status line.
void write_status_bytes() {
    write_at(10 + 31, 19, fmt::format("{:6d}/{:6d}k bytes,  {:2d}%", bytes_counter >> 10,
                                      total_bytes >> 10, status_percent(bytes_counter, total_bytes)));
}

// 83456 ms gives 83 seconds, shown as "01:23.456"; minutes do not wrap at 60.
std::string elapsed_text(int64_t ms) {
    if (ms < 0)
        ms = 0;
    int64_t secs = ms / 1000;
    return fmt::format("{:02d}:{:02d}.{:03d} elapsed time", secs / 60, secs % 60, ms % 1000);
}

int wait_prompt_key(const char* keys, bool exact, int medium_drive, int disk, bool index) {
    // The statics remember the last request, so a second prompt for the same drive, disk and
    // purpose with no medium change goes straight to the keys.
    if (medium_drive >= 0) {
        // The feeder answers a disk prompt once per medium state and request:
        // when it could not bring the wanted disk the person decides. An index
        // piece and a data disk of the same number are different requests.
        static int last_drive = -1, last_disk = -1;
        static bool last_index = false;
        static uint32_t last_generation = 0;
        uint32_t gen = dos::media_generation(medium_drive);
        bool asked_before = last_drive == medium_drive && last_disk == disk && last_index == index &&
                            last_generation == gen;
        if (!asked_before) {
            auto purpose = index ? dos::MediumPurpose::restore_index : dos::MediumPurpose::restore_disk;
            bool fed = dos::request_medium(medium_drive, disk, purpose, current_set_name(), source_dir);
            last_drive = medium_drive;
            last_disk = disk;
            last_index = index;
            // Read again after the request, since feeding may change the generation; the old value
            // would make the next prompt look new.
            last_generation = dos::media_generation(medium_drive);
            if (fed)
                return 'C';
        }
    }
    scr::WaitScope wait(scr::WaitKind::prompt, keys);
    // On a terminal the person changes media with Ctrl-F4 / Ctrl-F3, which
    // the program never sees as keys: a medium prompt looks again as
    // Continue would, so it never goes on naming the disk taken out.
    // (Headless, the key script says itself when to continue.)
    const bool watch_medium = medium_drive >= 0 && !scr::is_headless();
    const uint32_t generation = watch_medium ? dos::media_generation(medium_drive) : 0;
    while (true) {
        // While watching, a 0 result counts as no key, and a changed medium generation answers as
        // Continue.
        int k = get_key(watch_medium ? 1 : 0);
        if (watch_medium && k == 0) {
            if (dos::media_generation(medium_drive) != generation)
                return 'C';
            continue;
        }
        if (k == KEY_ESC) {
            if (confirm_exit())
                fatal_exit(16, "User requested exit");
            continue;
        }
        // Zero, negative and values above 255 are not characters and are passed over.
        if (k <= 0 || k > 255)
            continue;
        // Unless exact, 'r' matches "XR" as 'R'.
        int c = exact ? k : std::toupper(k);
        if (std::strchr(keys, c)) {
            // X ends the program for every caller that lists it.
            if (c == 'X')
                fatal_exit(16, "User requested exit");
            return c;
        }
    }
}

void poll_escape() {
    if (get_key(1) == KEY_ESC && confirm_exit())
        fatal_exit(16, "User requested exit");
}

void pause_two_seconds() {
    mark_time();
    auto host_start = std::chrono::steady_clock::now();
    // Stops at whichever comes first, the program's own two seconds or two seconds of host time,
    // polling for Escape every 20 ms.
    while (!two_seconds_passed()) {
        poll_escape();
        if (std::chrono::steady_clock::now() - host_start > std::chrono::seconds(2))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string set_data_file(int disk) {
    char name[200];
    // Disk 3 of set "SET" with source "A:\" gives "A:\SET._03"; %2.2d pads to two digits.
    std::snprintf(name, sizeof name, "%s%s._%2.2d", source_dir.c_str(), current_set_name().c_str(), disk);
    return name;
}
