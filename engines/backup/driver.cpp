#include "engines/backup/driver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engines/backup/crc32.h"
#include "engines/backup/drive_writer.h"
#include "engines/backup/floppy_writer.h"
#include "engines/backup/lzw.h"
#include "engines/backup/name_table.h"
#include "engines/backup/options.h"
#include "engines/backup/pack_ahead.h"
#include "engines/backup/ring.h"
#include "engines/backup/select.h"
#include "engines/backup/set_format.h"
#include "engines/backup/startup.h"
#include "engines/common/console.h"
#include "engines/common/run_summary.h"
#include "engines/common/get_buf.h"
#include "engines/common/paths.h"
#include "platform/dos.h"
#include "platform/screen.h"

uint16_t files_done = 0;
uint32_t bytes_done = 0;
uint16_t total_files = 0;
uint32_t total_bytes = 0;
int16_t approx_disks = 0;

namespace {

uint32_t remaining_bytes = 0;
uint32_t available_bytes = 0;
const uint8_t* input_pos = nullptr;
int compress_this_file = 0;
int first_block = 0;
uint32_t next_progress_mark = 4096;
uint8_t* header_entry = nullptr;   // the entry whose header the method byte goes to
uint8_t* header_at = nullptr;      // its header in the ring
bool packing_ahead = false;        // this fill's blocks are encoded by the worker
uint32_t ahead_index = 0;          // the next of them to take

// Capacity of the target for the estimate, by media type.
uint32_t capacity_of(uint16_t type) {
    static const uint32_t table[7] = {0, 360448, 360448, 1206272, 727040, 727040, 1447936};
    return type < 7 ? table[type] : 0;
}

// A place on the screen: a one-line window inside the lower-window bracket,
// so the upper window and its cursor stay as they were.
template <typename... A>
void write_at(int left, int row, int right, const char* format, A... args) {
    open_lower_window(0);
    scr::window(left, row, right, row);
    show_text(format, args...);
    close_lower_window();
}

void phase_message(const char* text) {
    open_lower_window(1);
    show_text("%s", text);
    close_lower_window();
}

long kb(uint32_t bytes) { return static_cast<long>(bytes >> 10); }

void show_counters() {
    if (totals_flag) {
        write_at(22, 19, 40, "%5d", files_done);
        write_at(41, 19, 70, "%6ld/%6ldk bytes,  %2d%%", kb(bytes_done), kb(total_bytes), percent_done());
    } else {
        write_at(16, 19, 40, "%5d", files_done);
        write_at(29, 19, 70, "%6ldk bytes", kb(bytes_done));
    }
}

void show_byte_counter() {
    if (totals_flag)
        write_at(41, 19, 70, "%6ld/%6ldk bytes,  %2d%%", kb(bytes_done), kb(total_bytes), percent_done());
    else
        write_at(29, 19, 70, "%6ldk bytes", kb(bytes_done));
}

[[noreturn]] void finish_and_exit(int code) {
    dos::Time now = dos::get_time();
    long end_s = now.hour * 3600L + now.minute * 60L + now.second;
    long start_s = start_time.hour * 3600L + start_time.minute * 60L + start_time.second;
    long elapsed = end_s - start_s;
    if (now.hundredths < start_time.hundredths)
        --elapsed;
    if (elapsed < 0)
        elapsed += 24L * 3600L;   // past midnight
    free_selection_tables();
    free_buffers();
    if (code != 2) {
        if (same_drive_flag)
            code = files_done == 0 ? 40 : 41;
        else if (not_backed_up != 0 || list_was_full)
            code = 44;   // done, but selected files are not in the set
        else
            code = 1;
    }
    if (code == 40)
        fatal_exit(40, "Input & output use same drive");
    std::string why;
    if (code == 44) {
        if (not_backed_up != 0)
            why += fmt::format(", {} not backed up", not_backed_up);
        if (list_was_full)
            why += ", file list full";
    }
    if (code == 2)
        set_run_summary(fmt::format("kessave: preview, {} files, {} bytes", files_done, bytes_done));
    else
        set_run_summary(fmt::format("kessave: set {} in {}, {} {}, {} files, {} bytes{}", set_name, target_path,
                                    disk_number, disk_number == 1 ? "medium" : "media", files_done, bytes_done, why));
    if (code == 44)
        fatal_exit(44, "%d files, %2.2ld:%2.2ld elapsed time%s", files_done, elapsed / 60, elapsed % 60,
                   why.c_str());
    fatal_exit(code, "%d files, %2.2ld:%2.2ld elapsed time", files_done, elapsed / 60, elapsed % 60);
}

// DOS-drive target: the free space is the capacity; none ends the run.
void measure_free_space(const char* text) {
    if (media_type != 0)
        return;
    uint32_t free = free_bytes(target_drive);
    if (free == 0) {
        open_lower_window(1);
        show_text(text, target_drive);
        close_lower_window();
        wait_any_key(0);
        fatal_exit(16, "User requested exit");
    }
}

uint32_t target_capacity() {
    return media_type == 0 ? free_bytes(target_drive) : capacity_of(media_type);
}

// After each chunk: the writer of the target drains the ring.
void write_out() {
    if (media_type == 0)
        drive_write_step(drive_write_threshold());
    else
        write_step();
}


// The path a header holds, built in `buf` (kept from file to file, so the
// planner and the header cost no allocation per file).
std::string_view header_name(const uint8_t* e, std::string& buf) {
    entry_path_into(e, buf);
    if (buf.size() > MAX_PATH_IN_HEADER)
        buf.resize(MAX_PATH_IN_HEADER);
    return buf;
}
std::string plan_name_buf;
std::string header_name_buf;

// The blocks of the fill being read, handed to the worker as their cuts
// become certain: the walk main_loop will make over the fill (the same
// files, lengths, first and last blocks), made while fill_input reads. An
// entry before list_end is complete; of the one being read only whole
// blocks with more bytes after them are certain (it may still end, grow or
// shrink). do_block checks each block against its own cut.
struct Planner {
    uint8_t* cur = nullptr;
    bool in_file = false;      // cur's data has begun
    uint32_t file_done = 0;    // bytes of cur planned, this fill and before
    bool first = false;
    bool compress = false;
    uint32_t offset = 0;       // in the fill
    uint32_t published = 0;    // offset the worker was told of
} plan;

// The worker is woken for a piece of the fill at a time: for each small
// file the wake-up would cost more than its encoding.
constexpr uint32_t PUBLISH_STEP = 4096;

void plan_begin() {
    plan.cur = list_cursor;
    plan.in_file = remaining_bytes != 0;
    plan.file_done = plan.in_file ? get32(list_cursor + LE_SIZE) - remaining_bytes : 0;
    plan.first = first_block != 0;
    plan.compress = compress_this_file != 0;
    plan.offset = 0;
    plan.published = 0;
}

void plan_blocks(uint32_t filled, bool final) {
    const uint32_t before = pack_ahead_count();
    for (;;) {
        const uint32_t avail = filled - plan.offset;
        if (avail == 0 && plan.cur == list_end)
            break;
        const bool complete = final || plan.cur != list_end;
        if (!plan.in_file) {
            if (!complete && avail <= LZW_MAX_BLOCK)
                break;
            uint32_t size = get32(plan.cur + LE_SIZE);
            plan.first = true;
            plan.compress = compression_wanted(header_name(plan.cur, plan_name_buf));
            plan.file_done = 0;
            if (size == 0 || size == SIZE_UNREADABLE)
                plan.cur = next_entry(plan.cur);
            else
                plan.in_file = true;
            continue;
        }
        if (avail == 0)
            break;
        uint32_t len = std::min<uint32_t>(avail, LZW_MAX_BLOCK);
        bool last = false;
        if (complete) {
            const uint32_t rem = get32(plan.cur + LE_SIZE) - plan.file_done;
            if (len >= rem) {
                len = rem;
                last = true;
            } else if (!final && len < LZW_MAX_BLOCK) {
                break;
            }
        } else if (avail <= LZW_MAX_BLOCK) {
            break;   // the file may end with these bytes
        }
        pack_ahead_add({plan.offset, len, plan.first, last, plan.compress});
        plan.first = false;
        plan.offset += len;
        plan.file_done += len;
        if (last) {
            plan.cur = next_entry(plan.cur);
            plan.in_file = false;
        }
    }
    if (final && plan.published == 0) {
        // Nothing went to the worker while the fill was read (one read of
        // a large file): the hand-over would only cost.
        pack_ahead_discard();
        packing_ahead = false;
        return;
    }
    if (final || (pack_ahead_count() != before && plan.offset - plan.published >= PUBLISH_STEP)) {
        pack_ahead_publish(final);
        plan.published = plan.offset;
    }
}

void plan_progress(uint32_t filled) { plan_blocks(filled, false); }

// File start: the header of the entry at the list cursor.
void start_file() {
    uint8_t* e = list_cursor;
    const std::string_view name = header_name(e, header_name_buf);
    uint32_t size = get32(e + LE_SIZE);
    uint8_t* h = put;
    h[0] = 'Q';
    h[1] = 'Z';
    h[2] = 1;
    h[3] = 1;
    h[4] = 0;
    h[5] = e[LE_ATTR];
    put16(h + 6, get16(e + LE_TIME));
    put16(h + 8, get16(e + LE_DATE));
    put32(h + 10, size);
    std::memcpy(h + 14, name.data(), name.size());
    h[14 + name.size()] = 0;

    put32(e + LE_STORED, 0);
    e[LE_DISK] = static_cast<uint8_t>(disk_number);
    put32(e + LE_POS, stream_position());
    last_started_entry = e;
    remaining_bytes = size;

    if (size == SIZE_UNREADABLE) {
        remaining_bytes = 0;
    } else if (!(e[LE_ATTR] & dos::ATTR_DIRECTORY)) {
        char shown[PATH_SIZE * 3] = {};
        std::memcpy(shown, name.data(), std::min(name.size(), sizeof shown - 1));
        shorten_path(shown, 59);
        show_text("\n\r %s", shown);
        write_at(totals_flag ? 22 : 16, 19, 40, "%5d", files_done);
        ++files_done;
    }
    put += 15 + name.size();
    header_entry = e;
    header_at = h;

    compress_this_file = compression_wanted(name);
    crc_register = CRC_START;
    first_block = 1;
    e[LE_METHOD] = 0;
}

// File end: the CRC after the stored bytes and in the entry.
void end_file() {
    uint8_t* e = list_cursor;
    uint32_t crc = crc32_value();
    // A file that changed while it was read was cut or padded to its
    // listed size; a CRC that cannot match keeps a restore from taking it
    // for good data.
    if (entry_changed(e))
        crc = ~crc;
    put32(e + LE_CRC, crc);
    put32(put, crc);
    put += 4;
    list_cursor = next_entry(list_cursor);
    write_out();
}

void do_block() {
    uint32_t len = std::min<uint32_t>(available_bytes, 2048);
    bool last = false;
    if (len >= remaining_bytes) {
        len = remaining_bytes;
        last = true;
    }
    uint32_t stored = 0;
    bool encoded = false;
    if (packing_ahead) {
        if (ahead_index >= pack_ahead_count())
            fatal_exit(17, "Internal compression hand-over out of step");
        const AheadBlock& b = pack_ahead_block(ahead_index);
        if (b.offset != static_cast<uint32_t>(input_pos - input_buffer) || b.len != len || b.last != last ||
            b.first != (first_block != 0) || (b.first && b.compress != (compress_this_file != 0)))
            fatal_exit(17, "Internal compression hand-over out of step");
        AheadResult r = pack_ahead_take(ahead_index++);
        if (r.encoded) {
            std::memcpy(put, r.data, r.size);
            stored = r.size;
            compress_this_file = r.compressed;
            crc_register = r.crc;
            encoded = true;
        }   // else the file is the driver's: encoded here as with one thread
    }
    if (!encoded) {
        if (compress_this_file)
            stored = lzw_encode_block(input_pos, put, len, first_block != 0, last);
        if (!compress_this_file || (first_block && stored >= len)) {
            std::memcpy(put, input_pos, len);
            stored = len;
            compress_this_file = 0;
        }
    }
    if (first_block) {
        header_at[4] = static_cast<uint8_t>(compress_this_file);
        header_entry[LE_METHOD] = static_cast<uint8_t>(compress_this_file);
        first_block = 0;
    }
    if (!encoded)
        crc32_update(put, stored);
    put32(list_cursor + LE_STORED, get32(list_cursor + LE_STORED) + stored);
    put += stored;
    write_out();
    input_pos += len;
    available_bytes -= len;
    remaining_bytes -= len;
    bytes_done += len;
    if (bytes_done > next_progress_mark) {
        next_progress_mark = bytes_done + 4096;
        show_byte_counter();
    }
    if (remaining_bytes == 0)
        end_file();
}

void main_loop() {
    for (;;) {
        // The worker encodes each file of the fill once it is read.
        packing_ahead = compress_flag && pack_ahead_enabled();
        if (packing_ahead) {
            ahead_index = 0;
            pack_ahead_begin();
            plan_begin();
            fill_progress = plan_progress;
        }
        available_bytes = fill_input();
        fill_progress = nullptr;
        input_pos = input_buffer;
        if (packing_ahead)
            plan_blocks(available_bytes, true);
        if (available_bytes == 0 && list_cursor == list_end)
            break;
        bool progress = false;
        while (available_bytes != 0 || list_cursor != list_end) {
            if (remaining_bytes == 0) {
                start_file();
                if (remaining_bytes == 0)
                    end_file();
                progress = true;
            } else if (available_bytes != 0) {
                do_block();
                progress = true;
            } else {
                break;   // the open file's next data comes with the next fill
            }
        }
        if (packing_ahead && ahead_index != pack_ahead_count())
            fatal_exit(17, "Internal compression hand-over out of step");
        if (!progress && available_bytes == 0)
            break;   // nothing more will come (list full with no data)
    }
}

void end_of_run() {
    if (stream_position() == 0 && disk_number == 1) {
        put16(file_list + 8, 0);
    } else {
        show_counters();
        show_text("\r\n\n All files read%s.\r\n %5ldk bytes remaining to write.",
                  compress_flag ? " and compressed" : "",
                  static_cast<long>((buffered_bytes() + get32(file_list + 4)) >> 10));
        if (media_type == 0)
            finish_drive_backup();
        else
            finish_floppy_backup();
        // The set is complete: only now may the files read lose their
        // archive bits.
        clear_archive_bits();
    }
    if (not_backed_up != 0)
        show_text("\r\n %lu files or directories not backed up.", static_cast<unsigned long>(not_backed_up));
    if (config_file) {
        std::fclose(config_file);
        config_file = nullptr;
    }
    if (log_flag && disk_number > 1)
        write_log_copies();
    write_name_tables();
}

} // namespace

// Already packed archives are stored as they are.
bool compression_wanted(std::string_view name) {
    if (!compress_flag)
        return false;
    // The name's last four characters anywhere in the list mean packed
    // (string_view::find's answer, without a library call per '.' in the
    // list: this runs twice for every file).
    constexpr std::string_view packed = ".ZIP.ARC.PAK.LZS.LZH.ZOO";
    const std::string_view tail = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    for (size_t i = 0; i + tail.size() <= packed.size(); ++i) {
        size_t k = 0;
        while (k < tail.size() && packed[i + k] == tail[k])
            ++k;
        if (k == tail.size())
            return false;
    }
    return true;
}

int percent_done() {
    // Below 100 bytes the divisor would be 0: show the plain ratio.
    if (total_bytes < 100)
        return total_bytes == 0 ? 100 : static_cast<int>(uint64_t{bytes_done} * 100 / total_bytes);
    return static_cast<int>(bytes_done / (total_bytes / 100));
}

int16_t approx_disk_count(uint32_t capacity) {
    uint64_t data = compress_flag ? uint64_t{total_bytes} * 7 / 10 : total_bytes;
    if (capacity == 0)
        return 0;
    return static_cast<int16_t>(std::min<uint64_t>(data / capacity + 1, 32767));
}

void show_set_banner() {
    if (totals_flag)
        write_at(20, 3, 60, " Backup set %s, Approx. %d disks ", set_name, approx_disks);
    else
        write_at(29, 3, 52, " Backup set %s ", set_name);
}

uint8_t* count_listed_file(uint8_t* entry) {
    uint32_t size = get32(entry + LE_SIZE);
    ++files_done;
    if (size != SIZE_UNREADABLE)   // refused at selection; no data will come
        bytes_done += size;
    if (!preview_flag)
        return next_entry(entry);
    char shown[PATH_SIZE * 3] = {};
    std::string p = entry_path(entry);
    std::memcpy(shown, p.data(), std::min(p.size(), sizeof shown - 1));
    shorten_path(shown, 59);
    show_text("\r\n %s", shown);
    write_at(10, 19, 70, "Done:  %5d files, %6ldk bytes", files_done, kb(bytes_done));
    --lines_to_show;
    if (lines_to_show == 0)
        show_paused_buttons();
    poll_list_keys();
    if (lines_to_show >= 0)
        return next_entry(entry);
    // Page back: count again up to the first file of the page before.
    int files = files_done + 2 * lines_to_show;
    if (files < 0)
        files = 0;
    files_done = 0;
    bytes_done = 0;
    lines_to_show = static_cast<int16_t>(-lines_to_show);
    scr::clear_window();
    uint8_t* e = file_list + INDEX_HEADER_SIZE;
    while (files_done < files && e < list_end) {
        if (!(e[LE_ATTR] & dos::ATTR_DIRECTORY)) {
            ++files_done;
            if (get32(e + LE_SIZE) != SIZE_UNREADABLE)
                bytes_done += get32(e + LE_SIZE);
        }
        e = next_entry(e);
    }
    return e;
}

void kessave_run() {
    list_long_page = preview_flag;
    if (preview_flag) {
        build_whole_list();
        end_if_nothing_found(files_done, bytes_done);
        measure_free_space("\r\n No free space on drive %c:.  Press any key to exit");
        phase_message("\r\n Preview is complete.  Press any key to continue");
        total_files = files_done;
        total_bytes = bytes_done;
        write_at(10, 19, 70, "Total: %5d files,  %6ldk bytes", total_files, kb(total_bytes));
        approx_disks = approx_disk_count(target_capacity());
        write_at(30, 3, 50, "\r Approx. %d disks ", approx_disks);
        wait_any_key(0);
        finish_and_exit(2);
    }
    if (totals_flag) {
        phase_message(" Computing totals");
        build_whole_list();
        end_if_nothing_found(files_done, bytes_done);
        total_files = files_done;
        total_bytes = bytes_done;
        files_done = 0;
        bytes_done = 0;
        write_at(10, 19, 70, "Done/Total: %5d/%5d files, %6ld/%6ldk bytes,  %2d%%", 0, total_files, 0L,
                 kb(total_bytes), percent_done());
        list_end = list_cursor;
        measure_free_space(" No free space on drive %c:.  Press any key to exit");
        approx_disks = approx_disk_count(target_capacity());
    } else {
        write_at(10, 19, 70, "Done: %5d files, %6ldk bytes", 0, 0L);
    }
    allocate_output_ring(totals_flag);
    if (media_type != 0) {
        // The writer starts by asking for the first disk.
        reset_floppy_writer();
        mark_time();
    }
    phase_message(" Start reading files");
    main_loop();
    end_of_run();
    finish_and_exit(1);
}

void end_if_nothing_found(uint32_t files, uint32_t bytes) {
    if (files == 0 || bytes == 0) {
        if (same_drive_flag)
            fatal_exit(43, "Input & Output use same drive");
        fatal_exit(56, "No files found to match backup spec");
    }
}

void reset_driver() {
    files_done = 0;
    bytes_done = 0;
    total_files = 0;
    total_bytes = 0;
    approx_disks = 0;
    remaining_bytes = 0;
    available_bytes = 0;
    next_progress_mark = 4096;
}
