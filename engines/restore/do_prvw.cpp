// Counting and listing of the selected files (preview) and the display of a
// whole backup set, with the console's list paging.
#include "engines/backup/options.h"
#include "engines/backup/select.h"
#include "engines/common/console.h"
#include "engines/restore/host_names.h"
#include "engines/restore/restore.h"
#include "engines/restore/screen_io.h"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/dos.h"
#include "platform/screen.h"

namespace {

// Directories and entries whose size is SIZE_UNREADABLE are never listed or counted; with
// `selected_only` an entry must also be selected.
bool listable(const uint8_t* e, bool selected_only) {
    if (entry_is_dir(e) || get32(e + LE_SIZE) == SIZE_UNREADABLE)
        return false;
    return !selected_only || entry_selected(e);
}

// One listing walk with paging; `line` writes the line of an entry, `clear`
// clears the listing area when the listing moves back.
template <typename Line, typename Clear>
void listing_walk(bool selected_only, Line line, Clear clear) {
    // How many listable entries have already been shown. Each pass walks from the first entry
    // again, so the totals are recounted and the first `listed` entries are skipped.
    long listed = 0;
    while (true) {
        files_counter = 0;
        bytes_counter = 0;
        long n = 0;
        bool moved_back = false;
        size_t at = LIST_FIRST_ENTRY;
        while (const uint8_t* e = next_entry_at(at)) {
            if (!listable(e, selected_only))
                continue;
            ++files_counter;
            bytes_counter += get32(e + LE_SIZE);
            // Entries already shown are still counted into the totals but are not written again.
            if (++n <= listed)
                continue;
            line(e);
            write_status_line();
            listed = n;
            if (--lines_to_show == 0) {
                show_paused_buttons();
                poll_list_keys();
            }
            // A negative count moves the listing back. For example, with `listed` at 60 and
            // lines_to_show at -20, `listed` becomes 20 and 20 lines are to be shown, so the next
            // pass writes entries 21 to 40. `listed` never drops below 0.
            if (lines_to_show < 0) {
                listed = std::max(0L, listed - 2L * -lines_to_show);
                lines_to_show = static_cast<int16_t>(-lines_to_show);
                clear();
                moved_back = true;
                break;
            }
        }
        // The walk ends once a pass reaches the last entry without moving back.
        if (!moved_back)
            return;
    }
}

} // namespace

void do_prvw() {
    // Without preview, the selected files are only counted into the totals and nothing is written
    // to the screen; Esc is polled after each entry.
    if (!preview_flag) {
        // counting pass
        size_t at = LIST_FIRST_ENTRY;
        while (const uint8_t* e = next_entry_at(at)) {
            if (!listable(e, true))
                continue;
            ++files_counter;
            bytes_counter += get32(e + LE_SIZE);
            poll_escape();
        }
        return;
    }
    list_long_page = 1;
    show_running_buttons();
    listing_walk(
        true,
        [](const uint8_t* e) {
            show_text("\r\n %s", str_shorten(output_path(e), 59).c_str());
            log_host_name(e);
        },
        [] { scr::clear_window(); });
    open_lower_window(1);
    show_text("\r\n Preview is complete.  Press any key to continue");
    wait_any_key(0);
    close_lower_window();
}

void dsp_set() {
    read_bkx(static_cast<char>('A' + dos::current_drive()));
    list_long_page = 0;
    --lines_to_show;
    show_running_buttons();
    write_in_window(10, 4, 70, 4, " Name  Ext   Size    Date    Time Disk   Path ", true);
    select_list_area(true);
    listing_walk(
        false,
        [](const uint8_t* e) {
            std::string path = list_entry_path(e);
            std::string name = str_file_name_part(path);
            std::string ext = ext_part(name);
            // The extension's first character is dropped before it is padded into the
            // three-character Ext column.
            if (!ext.empty())
                ext.erase(0, 1);
            // The directory is shortened to 20 characters so the line stays within the Path
            // column.
            std::string dir = str_shorten(str_dir_part(path), 20);
            list_text(fmt::format("\r\n{:<8} {:<3}{:8d} {} {:2d} {}", str_base_name_part(name), ext,
                                  get32(e + LE_SIZE), dt_str(get16(e + LE_DATE), get16(e + LE_TIME)),
                                  entry_disk(e), dir));
            log_host_name(e);
        },
        [] { select_list_area(true); });
    open_lower_window(1);
    show_text("\r\n Display is complete.  Press any key to continue");
    wait_any_key(0);
    close_lower_window();
}
