#include "engines/backup/floppy_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <vector>

#include "engines/backup/bios_disk.h"
#include "engines/backup/floppy_prep.h"
#include "engines/backup/options.h"
#include "engines/backup/ring.h"
#include "engines/common/console.h"
#include "engines/common/get_buf.h"
#include "engines/common/paths.h"
#include "platform/dos.h"
#include "platform/screen.h"

uint16_t out_step = 9;
uint16_t next_sector = 0;
uint16_t run_sectors = 0;
uint16_t chain_tail = 0;
int index_phase = 0;
uint32_t data_size = 0;
uint32_t index_size = 0;
uint16_t index_first_cluster = 0;
uint16_t data_first_cluster = 0;

namespace {

void progress();

uint16_t chain_prev = 0;      // the cluster linked before chain_tail (0: none)
uint16_t chain_first = 0;     // first cluster of the chain being written
uint16_t saved_tail = 0;
uint16_t saved_prev = 0;
uint16_t saved_first = 0;
int format_retries = 0;
int write_retries = 0;
int verify_retries = 0;
// Tracks formatted on this disk (a disk formatted in this run formats each
// track once, before its first run).
std::vector<bool> track_formatted;
// The track that holds committed runs of this disk (-1: none): a retry
// there must not format it again.
int committed_track = -1;
bool mode_background = false;
// Sectors of the run that went well before the last failure; -1 when the
// whole run is suspect (a failed format).
int good_before_failure = -1;
uint16_t last_written_cluster = 0;   // last cluster committed on this disk (0: none)

int target_drive_index() {
    char c = target_drive;
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return c - 'A';
}

uint32_t run_bytes() { return 512u * run_sectors; }
uint32_t disk_sectors() { return static_cast<uint32_t>(sectors_per_track) * 2u * cylinders; }
bool wrapped() { return put < keep; }
// What the producer may append now.
uint32_t room_left() { return static_cast<uint32_t>(wrapped() ? keep - put : ring_end - put); }
uint16_t cluster_of(uint32_t sector) {
    return static_cast<uint16_t>((sector - first_data_sector) / sectors_per_cluster + 2);
}
uint8_t fn(uint8_t f) { return static_cast<uint8_t>(mode_background ? f + 0xA0 : f); }

void progress() {
    open_lower_window(0);
    show_progress(next_sector / 2u, disk_sectors() / 2u);
    close_lower_window();
}

// The disk was changed under a run (change line, 06h): whatever was
// written went nowhere useful. The writer waits until this disk is back,
// known by its boot sector (each disk's serial differs), and then writes
// the run again; the failure does not count against the run.
bool disk_changed_under_run() {
    if ((op_status() >> 8) != bios::ST_DISK_CHANGED)
        return false;
    wait_for_this_disk();
    int track = next_sector / sectors_per_track;
    out_step = formatted_now && track < static_cast<int>(track_formatted.size()) && !track_formatted[track] ? 2 : 5;
    return true;
}

} // namespace

void wait_for_this_disk() {
    for (;;) {
        if (floppy_io(0x02, bios_drive, 1, 0, verify_buffer, 3) == 0 &&
            std::memcmp(verify_buffer, track_buffer, 512) == 0)
            break;
        open_lower_window(1);
        show_text(" Disk changed.  Please put disk %d back in the drive", disk_number);
        close_lower_window();
        beep();
        int k = 0;
        {
            scr::WaitScope wait(scr::WaitKind::loop);
            k = get_key(1);
        }
        if (k == KEY_ESC && confirm_exit() == 1)
            fatal_exit(16, "User requested exit");
        bios::idle(std::chrono::seconds(2));
    }
    open_lower_window(1);
    close_lower_window();
    progress();
}

namespace {

// After a failure: format the track again, unless it already holds runs
// committed on this disk (a format would erase them); then the run is
// written again as it is.
void retry_run() {
    reset_drive(bios_drive);
    int track = next_sector / sectors_per_track;
    if (formatted_now && committed_track != track)
        out_step = 2;
    else
        out_step = 5;
}

void disk_change() {
    progress();
    if (index_phase) {
        index_size = bytes_on_disk;
        index_first_cluster = bytes_on_disk != 0 ? chain_first : 0;
        chain_tail = last_written_cluster;
    } else {
        data_size = bytes_on_disk;
        data_first_cluster = bytes_on_disk != 0 ? chain_first : 0;
        chain_tail = last_written_cluster;
    }
    close_disk();
    mark_time();
    ++disk_number;
    // Data file names have two digits for the disk number.
    if (disk_number > 99)
        fatal_exit(31, "Error during write of back file");
    key_pressed = 0;
    beep();
    open_lower_window(1);
    show_text("Please insert another disk");
    close_lower_window();
    if (!index_phase)
        rebase_index();
    bytes_on_disk = 0;
    out_step = 9;
    // The drive's feeder takes the next disk as a person would.
    dos::request_medium(target_drive_index(), disk_number, dos::MediumPurpose::backup_next);
}

void step_wait_for_disk() {
    if (!two_seconds_passed()) {
        // The poll waits a clock tick; the machine's clock makes up the rest.
        bios::idle(std::chrono::milliseconds(55));
        return;
    }
    open_lower_window(0);
    int r = prepare_disk();
    if (r == 0) {
        out_step = 1;
        scr::window(1, 21, 80, 23);
        scr::goto_xy(12, 2);
        show_text(".......20|.......40|.......60|.......80|......100|");
        show_progress(next_sector / 2u, disk_sectors() / 2u);
    }
    close_lower_window();
    mark_time();
    if (r != 0 && !dos::request_medium(target_drive_index(), disk_number, dos::MediumPurpose::any)) {
        // A refused disk and nobody to feed another: the person at the
        // machine answers the message (a key, a click, another disk, Esc).
        int k = 0;
        {
            scr::WaitScope wait(scr::WaitKind::loop);
            k = get_key(1);
        }
        if (k == KEY_ESC) {
            if (confirm_exit() == 1)
                fatal_exit(16, "User requested exit");
        } else if (k != 0) {
            key_pressed = 1;
        }
    }
}

void step_next_run() {
    saved_tail = chain_tail;
    saved_prev = chain_prev;
    saved_first = chain_first;
    format_retries = write_retries = verify_retries = 0;
    if (next_sector >= disk_sectors()) {
        disk_change();
        return;
    }
    uint32_t track = next_sector / sectors_per_track;
    if (next_sector % sectors_per_track == 0) {
        progress();
        if (formatted_now && track < track_formatted.size() && !track_formatted[track]) {
            out_step = 2;
            return;
        }
    }
    out_step = 4;
    plan_run();
}

void step_format() {
    format_track(fn(0x05), static_cast<uint16_t>(next_sector / sectors_per_track), 1);
    out_step = 3;
}

void step_format_done() {
    if (op_busy())
        return;
    if ((op_status() >> 8) == 0) {
        uint32_t track = next_sector / sectors_per_track;
        if (track < track_formatted.size())
            track_formatted[track] = true;
        out_step = 4;
        plan_run();
        return;
    }
    if (disk_changed_under_run())
        return;
    good_before_failure = -1;
    if (++format_retries < 3) {
        reset_drive(bios_drive);
        out_step = 2;
    } else {
        out_step = 0;
    }
}

void step_wait_for_data() {
    if (run_sectors == 0) {   // planned a track of bad clusters only
        out_step = 1;
        return;
    }
    if (take + run_bytes() > upper_end && wrapped()) {
        // Join: the data left above moves down to end at ring_start.
        size_t above = static_cast<size_t>(upper_end - keep);
        size_t dist = static_cast<size_t>(upper_end - ring_start);
        std::memmove(ring_start - above, keep, above);
        keep -= dist;
        take -= dist;
        upper_end = put;
    }
    if (take + run_bytes() <= upper_end) {
        out_step = 5;
        return;
    }
    keep_motor_running();
}

void step_write() {
    floppy_io(fn(0x03), bios_drive, run_sectors, next_sector, take, 1);
    out_step = 6;
}

void step_write_done() {
    if (op_busy())
        return;
    if ((op_status() >> 8) == 0) {
        out_step = 7;
        return;
    }
    if (disk_changed_under_run())
        return;
    good_before_failure = std::min<int>(op_status() & 0xFF, run_sectors - 1);
    if (++write_retries < 3)
        retry_run();
    else
        out_step = 0;
}

void step_verify() {
    if (verify_flag) {
        floppy_io(fn(0x02), bios_drive, run_sectors, next_sector, verify_buffer, 1);
        out_step = 8;
    } else {
        commit_run();
        out_step = 1;
    }
}

void step_verify_done() {
    if (op_busy())
        return;
    if ((op_status() >> 8) == 0) {
        if (std::memcmp(verify_buffer, take, run_bytes()) == 0) {
            commit_run();
            out_step = 1;
            return;
        }
        int same = 0;
        while (same < run_sectors - 1 && std::memcmp(verify_buffer + 512 * same, take + 512 * same, 512) == 0)
            ++same;
        good_before_failure = same;
        if (++verify_retries < 3) {
            retry_run();
        } else {
            out_step = 0;
        }
        return;
    }
    if (disk_changed_under_run())
        return;
    good_before_failure = std::min<int>(op_status() & 0xFF, run_sectors - 1);
    if (++verify_retries < 3)
        retry_run();
    else
        out_step = 0;
}

void step_bad_clusters() {
    beep();
    show_text("\r\n Found some bad clusters on the floppy:%d:%d:%d", format_retries, write_retries, verify_retries);
    uint32_t first = next_sector;
    uint32_t end = next_sector + run_sectors;
    if (good_before_failure >= 0) {
        // The sectors before the failing one are good: only the failing
        // sector's cluster is marked, and the run is planned again up to it.
        uint32_t bad = first + static_cast<uint32_t>(good_before_failure);
        if (cluster_of(bad) != cluster_of(first)) {
            fat_set(cluster_of(bad), FAT_BAD);
            chain_tail = saved_tail;
            chain_prev = saved_prev;
            chain_first = saved_first;
            good_before_failure = -1;
            out_step = 1;
            return;
        }
        end = bad + 1;   // the first cluster of the run is the bad one
    }
    good_before_failure = -1;
    if (sectors_per_cluster > 1) {
        // The part of the cluster written by earlier runs goes again later.
        uint32_t cluster_start =
            (first - first_data_sector) / sectors_per_cluster * sectors_per_cluster + first_data_sector;
        uint32_t back = 512u * (first - cluster_start);
        take -= back;
        bytes_on_disk -= back;
        keep = std::min(keep, take);
        first = cluster_start;
    }
    for (uint32_t s = first; s < end; ++s)
        fat_set(cluster_of(s), FAT_BAD);
    next_sector = static_cast<uint16_t>(end);
    while (next_sector < disk_sectors() && (next_sector - first_data_sector) % sectors_per_cluster != 0)
        ++next_sector;
    chain_tail = saved_tail;
    chain_prev = saved_prev;
    chain_first = saved_first;
    // The chain never passes through a bad cluster: a tail that turned bad
    // leaves the chain, and its predecessor takes the next good cluster.
    if (chain_tail >= 2 && fat_get(chain_tail) == FAT_BAD) {
        chain_tail = chain_prev;
        chain_prev = 0;
        if (chain_tail == 0)
            chain_first = 0;
        last_written_cluster = chain_tail;
        if (last_written_cluster == 0)
            committed_track = -1;
    }
    if (index_phase)
        index_first_cluster = chain_first;
    else
        data_first_cluster = chain_first;
    out_step = 1;
}

void perform_step() {
    switch (out_step) {
    case 9: step_wait_for_disk(); break;
    case 1: step_next_run(); break;
    case 2: step_format(); break;
    case 3: step_format_done(); break;
    case 4: step_wait_for_data(); break;
    case 5: step_write(); break;
    case 6: step_write_done(); break;
    case 7: step_verify(); break;
    case 8: step_verify_done(); break;
    case 0: step_bad_clusters(); break;
    default: fatal_exit(17, "Internal error - Invalid out_step");
    }
}

void show_left(uint32_t bytes) {
    open_lower_window(0);
    scr::window(12, lower_top, 70, lower_bottom);
    scr::goto_xy(1, 3);
    show_text("\r %5ld", static_cast<long>(bytes / 1024));
    close_lower_window();
}

} // namespace

void start_disk_state() {
    next_sector = first_data_sector;
    bytes_on_disk = 0;
    out_step = 1;
    chain_tail = 0;
    chain_prev = 0;
    chain_first = 0;
    last_written_cluster = 0;
    committed_track = -1;
    track_formatted.assign(static_cast<size_t>(cylinders) * 2u, false);
    // prepare_disk formatted tracks 0 and 1 itself.
    track_formatted[0] = true;
    track_formatted[1] = true;
}

void plan_run() {
    run_sectors = 0;
    uint32_t s = next_sector;
    for (;;) {
        uint16_t c = cluster_of(s);
        if (fat_get(c) == FAT_BAD) {
            if (run_sectors != 0)
                break;
            next_sector = static_cast<uint16_t>(s + 1);
        } else {
            if (c != chain_tail) {
                if (chain_tail >= 2)
                    fat_set(chain_tail, c);
                else
                    chain_first = c;
                chain_prev = chain_tail;
                chain_tail = c;
            }
            ++run_sectors;
        }
        ++s;
        if (s % sectors_per_track == 0 || s >= disk_sectors())
            break;
    }
    if (run_sectors == 0)
        out_step = 1;
}

void commit_run() {
    uint32_t n = std::min<uint32_t>(run_bytes(), static_cast<uint32_t>(upper_end - take));
    take += n;
    bytes_on_disk += n;
    keep = take - 512u * (sectors_per_cluster - 1u);
    last_written_cluster = cluster_of(next_sector + run_sectors - 1u);
    committed_track = next_sector / sectors_per_track;
    next_sector = static_cast<uint16_t>(next_sector + run_sectors);
    if (index_phase)
        index_first_cluster = chain_first;
    else
        data_first_cluster = chain_first;
}

uint32_t producer_room() {
    if (wrapped())
        return static_cast<uint32_t>(keep - put);
    uint32_t top = static_cast<uint32_t>(ring_end - put);
    uint32_t track = 512u * sectors_per_track;
    uint32_t limit, move;
    if (take < ring_end - PRODUCER_ROOM) {
        uint32_t r = static_cast<uint32_t>(ring_end - PRODUCER_ROOM - take) % track;
        limit = r + PRODUCER_ROOM;
        move = limit > top ? limit - top : 0;
    } else {
        limit = PRODUCER_ROOM;
        move = static_cast<uint32_t>(put - take);
    }
    if (top > limit)
        return top;
    if (ring_start + move < keep) {
        upper_end = put - move;
        std::memmove(ring_start, upper_end, move);
        put = ring_start + move;
        return static_cast<uint32_t>(keep - put);
    }
    return top;
}

void write_step() {
    if (take < put)
        upper_end = put;
    bool after_slow_op = false;
    for (;;) {
        int k = get_key(1);
        if (k == KEY_ESC) {
            if (confirm_exit() == 1)
                fatal_exit(16, "User requested exit");
        } else if (k != 0) {
            key_pressed = 1;
        }
        uint32_t room = producer_room();
        // With /SLOW every operation is synchronous, but the producer still
        // never appends beyond the room: it waits here until the room is back.
        if (after_slow_op && room >= PRODUCER_ROOM)
            return;
        bool sync = room < PRODUCER_ROOM || slow_flag;
        if (sync)
            finish_pending();
        mode_background = !sync;
        uint16_t step_done = out_step;
        perform_step();
        // A run that waits for data the producer cannot append below the
        // full room (the cut at a whole track would need more of the ring's
        // bottom than keep leaves free) gets it a chunk at a time: the
        // producer never appends more than one chunk per call.
        if (step_done == 4 && out_step == 4 && room_left() >= MAX_CHUNK)
            return;
        if (sync && !slow_flag)
            continue;
        if (out_step == 0 || out_step == 1)
            continue;
        if (slow_flag) {
            after_slow_op = true;
            continue;
        }
        return;
    }
}

namespace {

// Until the writer waits for data it will not get: in step 4 with the
// ring joined (all data from take to put, nothing wrapped) and less data
// than the planned run. write_step can return in step 4 right after
// planning, before a wrapped ring was joined; the data below ring_start
// must not be taken for gone then.
void steps_until_wait_for_data(uint32_t extra) {
    do {
        write_step();
        show_left(extra + buffered_bytes());
    } while (!(out_step == 4 && !wrapped() && take + run_bytes() > put));
}

// Everything in the ring goes onto disks; ends with the writer waiting for
// data again (out_step 4) and the ring empty.
void drain_ring(uint32_t extra) {
    steps_until_wait_for_data(extra);
    while (put > take) {
        // The last, partial run. A failure there marks bad clusters and
        // plans again; the loop then writes what is still left.
        run_sectors = static_cast<uint16_t>(std::min<uint32_t>((static_cast<uint32_t>(put - take) + 511) / 512,
                                                                run_sectors));
        if (take + run_bytes() > ring_end) {
            // The run's last sector would reach past the ring: the data
            // moves down to end at ring_start, into the reserve.
            size_t dist = static_cast<size_t>(put - ring_start);
            std::memmove(ring_start - (put - keep), keep, static_cast<size_t>(put - keep));
            keep -= dist;
            take -= dist;
            put -= dist;
            upper_end = put;
        }
        out_step = 5;
        steps_until_wait_for_data(extra);
    }
}

} // namespace

void finish_floppy_backup() {
    uint32_t total = get32(file_list + 4);
    drain_ring(total);
    data_size = bytes_on_disk;
    data_first_cluster = bytes_on_disk != 0 ? chain_first : 0;
    uint16_t last_data = bytes_on_disk != 0 ? last_written_cluster : 0;

    // The index follows the data on the same disk.
    bytes_on_disk = 0;
    index_phase = 1;
    index_part = 0;
    if (last_data >= 2) {
        fat_set(last_data, FAT_END);
        next_sector = static_cast<uint16_t>(first_data_sector + (last_data + 1u - 2u) * sectors_per_cluster);
    }
    out_step = 1;
    chain_tail = 0;
    chain_prev = 0;
    chain_first = 0;
    last_written_cluster = 0;
    file_list[10] = static_cast<uint8_t>(disk_number);
    uint32_t done = 0;
    while (done < total) {
        uint32_t chunk = std::min<uint32_t>(2048, total - done);
        std::memcpy(put, file_list + done, chunk);
        put += chunk;
        done += chunk;
        write_step();
        show_left(total - done + buffered_bytes());
    }
    drain_ring(0);
    index_size = bytes_on_disk;
    index_first_cluster = bytes_on_disk != 0 ? chain_first : 0;
    chain_tail = last_written_cluster;

    if (formatted_now) {
        open_lower_window(0);
        scr::window(12, 21, 70, 21);
        show_text("       %%  Formatting remainder of the last disk");
        close_lower_window();
        mode_background = true;
        uint32_t first_track = (next_sector + sectors_per_track - 1u) / sectors_per_track;
        for (uint32_t t = first_track; t < 2u * cylinders; ++t) {
            if (get_key(1) == KEY_ESC && confirm_exit() == 1)
                fatal_exit(16, "User requested exit");
            if (t < track_formatted.size() && track_formatted[t])
                continue;
            format_track(0xA5, static_cast<uint16_t>(t), 1);
            next_sector = static_cast<uint16_t>(t * sectors_per_track);
            progress();
        }
        finish_pending();
    }
    close_disk();
}

void reset_floppy_writer() {
    out_step = 9;
    next_sector = 0;
    run_sectors = 0;
    chain_tail = chain_prev = chain_first = 0;
    index_phase = 0;
    data_size = index_size = 0;
    index_first_cluster = data_first_cluster = 0;
    last_written_cluster = 0;
    committed_track = -1;
    track_formatted.clear();
}
