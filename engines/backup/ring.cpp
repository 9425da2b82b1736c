/*
 * Tracks the writer state both writers share and derives stream positions from the ring pointers.
 * When a disk closes, rebase_index moves entries whose headers fall past its end onto the next
 * disk.
 */
#include "engines/backup/ring.h"

#include "engines/backup/select.h"
#include "engines/common/get_buf.h"

uint16_t disk_number = 1;
uint32_t bytes_on_disk = 0;
uint16_t index_part = 0;
uint8_t* last_started_entry = nullptr;

namespace {
uint8_t* first_of_disk = nullptr;   // first entry of the current disk
}

uint32_t buffered_bytes() {
    // put below keep means the data wraps: it counts from take to upper_end plus from ring_start
    // to put.
    if (put < keep)   // wrapped
        return static_cast<uint32_t>((put - ring_start) + (upper_end - take));
    return static_cast<uint32_t>(put - take);
}

uint32_t stream_position() { return buffered_bytes() + bytes_on_disk; }

void rebase_index() {
    uint8_t* e = first_of_disk ? first_of_disk : file_list + 32;
    uint8_t* moved = nullptr;
    if (last_started_entry) {
        for (; e <= last_started_entry; e = next_entry(e)) {
            uint32_t pos = get32(e + LE_POS);
            // A header at or past the closed disk's end moves on; for example, pos 1000 with
            // bytes_on_disk 800 becomes offset 200 on the next disk.
            if (pos >= bytes_on_disk) {
                put32(e + LE_POS, pos - bytes_on_disk);
                e[LE_DISK] = static_cast<uint8_t>(e[LE_DISK] + 1);
                if (!moved)
                    moved = e;
            }
        }
    }
    // The next rebase starts at the first moved entry, or at the walk's end when none moved.
    first_of_disk = moved ? moved : e;
}

void reset_ring_state() {
    disk_number = 1;
    bytes_on_disk = 0;
    index_part = 0;
    last_started_entry = nullptr;
    first_of_disk = nullptr;
}
