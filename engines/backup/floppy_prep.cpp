/*
 * Prepares each floppy of a backup set and closes it. A media row gives the layout, and
 * use_media_row turns it into the geometry globals. The system area (boot sector, two FATs, root
 * directory) is kept as an image at the start of track_buffer. identify_drive runs first: it maps
 * the drive letter to a BIOS unit and picks media_type. prepare_disk then resets the drive, reads
 * the disk and refuses it, formats tracks 0 and 1, or reuses it; it writes and verifies the system
 * area and calls start_disk_state for the writer. close_disk finishes the FAT and root entries
 * once the data is on the disk and writes the system area again.
 */
#include "engines/backup/floppy_prep.h"

#include <cstdio>
#include <cstring>

#include "engines/backup/bios_disk.h"
#include "engines/backup/boot_sector.h"
#include "engines/backup/floppy_writer.h"
#include "engines/backup/options.h"
#include "engines/backup/ring.h"
#include "engines/backup/set_format.h"
#include "engines/common/bytes.h"
#include "engines/common/console.h"
#include "engines/common/get_buf.h"
#include "platform/dos.h"

// The defaults match the 1.44 MB row: the root starts at 1 + 2*9 = 19, data at 19 + 224*32/512 =
// 33, and the highest cluster is (2880 - 33)/1 + 1 = 2848.
uint16_t sectors_per_cluster = 1;
uint16_t first_root_sector = 19;
uint16_t first_data_sector = 33;
uint16_t highest_cluster = 2848;
uint16_t cylinders = 80;
uint32_t bytes_per_cluster = 512;
// formatted_now is 1 when prepare_disk formatted this disk. message_repeat counts consecutive
// failures for repeated_message.
int formatted_now = 0;
int key_pressed = 0;
int message_repeat = 0;

namespace {

// Indexed by media_type. The fields are sectors per cluster, root entries, total sectors, media
// byte, sectors per FAT and sectors per track. Row 0 repeats row 6, so media_row falls back to it
// for types outside 1 to 6.
constexpr MediaRow ROWS[7] = {
    {1, 224, 2880, 0xF0, 9, 18},   // unused (media type 0)
    {2, 112, 720, 0xFD, 2, 9},     // 360 KB disk, 360 KB drive
    {2, 112, 720, 0xFD, 2, 9},     // 360 KB disk, 1.2 MB drive
    {1, 224, 2400, 0xF9, 7, 15},   // 1.2 MB disk, 1.2 MB drive
    {2, 112, 1440, 0xF9, 3, 9},    // 720 KB disk, 720 KB drive
    {2, 112, 1440, 0xF9, 3, 9},    // 720 KB disk, 1.44 MB drive
    {1, 224, 2880, 0xF0, 9, 18},   // 1.44 MB disk, 1.44 MB drive
};

const MediaRow& row() { return media_row(media_type); }

// The OEM name and parameter block of the media row (boot sector bytes 3-27).
void put_media_row(uint8_t* boot) {
    const MediaRow& m = row();
    std::memcpy(boot + 3, "KESWRITE", 8);
    // These are standard parameter block offsets: 11 bytes per sector, 13 sectors per cluster, 14
    // reserved sectors, 16 FAT count, 17 root entries, 19 total sectors, 21 media byte, 22 sectors
    // per FAT, 24 sectors per track, 26 heads.
    put16(boot + 11, 512);
    boot[13] = m.sectors_per_cluster;
    put16(boot + 14, 1);
    boot[16] = 2;
    put16(boot + 17, m.root_entries);
    put16(boot + 19, m.total_sectors);
    boot[21] = m.media_byte;
    put16(boot + 22, m.sectors_per_fat);
    put16(boot + 24, m.sectors_per_track);
    put16(boot + 26, 2);
}

// The first FAT copy follows the single reserved boot sector, so it starts at byte 512 of the
// image.
uint8_t* fat() { return track_buffer + 512; }

// A boot sector with the extended block gets a serial of its own per disk,
// so a drive without a change line still tells the disks of a set apart.
void put_serial() {
    // Byte 38 holding 0x29 marks the extended block. For example, date 0x1234, time 0x5678 and
    // disk 2 give serial 0x1234567A.
    if (track_buffer[38] == 0x29)
        put32(track_buffer + 39, (static_cast<uint32_t>(set_date) << 16 | set_time) + disk_number);
}
// For 1.44 MB this is 19 * 512 = 9728 bytes into the image.
uint8_t* root() { return track_buffer + 512u * first_root_sector; }

void message(const char* text) {
    open_lower_window(1);
    show_text("%s", text);
    close_lower_window();
}

// Shown only on every third consecutive failure.
void repeated_message(const char* text, bool clear) {
    // The counter lives across calls, and prepare_disk clears it after a success. Calls one and
    // two only count (0 to 1, then 1 to 2). The third shows the text and starts over at 0.
    if (message_repeat < 2) {
        ++message_repeat;
        return;
    }
    message_repeat = 0;
    open_lower_window(clear ? 1 : 0);
    show_text("%s", text);
    close_lower_window();
}

// A click anywhere counts as the key of the question on screen.
bool click_area_on = false;
void whole_screen_click() {
    // The flag keeps push_areas and pop_areas paired: a second request does not push again, and
    // drop_click_area pops only what was pushed.
    if (click_area_on)
        return;
    push_areas(&button_bar);
    add_area(&button_bar, KEY_CLICK, 1, 1, 80, 25);
    click_area_on = true;
}
void drop_click_area() {
    if (!click_area_on)
        return;
    pop_areas(&button_bar);
    click_area_on = false;
}

uint8_t read_sectors(uint16_t count, uint32_t first, uint8_t* to) {
    return floppy_io(0x02, bios_drive, count, first, to, 3);
}

// The system area written, read back and compared.
bool write_system_area() {
    uint32_t bytes = system_area_bytes();
    // INT 13h function 03h writes sectors 0 to first_data_sector - 1, and 02h reads them back. Any
    // nonzero status, or any differing byte, is a failure.
    if (floppy_io(0x03, bios_drive, first_data_sector, 0, track_buffer, 3) != 0)
        return false;
    if (floppy_io(0x02, bios_drive, first_data_sector, 0, verify_buffer, 3) != 0)
        return false;
    return std::memcmp(track_buffer, verify_buffer, bytes) == 0;
}

enum class Need { ready, format, refused };

} // namespace

const MediaRow& media_row(int type) { return ROWS[type >= 1 && type <= 6 ? type : 0]; }

// For the 360 KB row: root at 1 + 2*2 = 5 and data at 5 + 112*32/512 = 12. The highest cluster is
// (720 - 12)/2 + 1 = 355, with 720/18 = 40 cylinders and 1024 bytes per cluster.
void use_media_row() {
    const MediaRow& m = row();
    sectors_per_cluster = m.sectors_per_cluster;
    first_root_sector = static_cast<uint16_t>(1 + 2 * m.sectors_per_fat);
    first_data_sector = static_cast<uint16_t>(first_root_sector + m.root_entries * 32 / 512);
    highest_cluster = static_cast<uint16_t>((m.total_sectors - first_data_sector) / m.sectors_per_cluster + 1);
    sectors_per_track = m.sectors_per_track;
    sectors_per_cylinder = static_cast<uint16_t>(m.sectors_per_track * 2);
    cylinders = static_cast<uint16_t>(m.total_sectors / sectors_per_cylinder);
    bytes_per_cluster = 512u * m.sectors_per_cluster;
}

uint32_t system_area_bytes() { return 512u * first_data_sector; }

uint16_t fat_get(uint16_t n) {
    // FAT12 packs two 12-bit entries into three bytes, so entry n starts at byte n*3/2. Odd
    // entries take the high 12 bits of the little-endian word, even ones the low 12. For example,
    // entry 3 reads bytes 4 and 5, shifted right by 4.
    const uint8_t* p = fat() + n * 3 / 2;
    uint16_t w = static_cast<uint16_t>(p[0] | p[1] << 8);
    return (n & 1) ? static_cast<uint16_t>(w >> 4) : static_cast<uint16_t>(w & 0xFFF);
}

void fat_set(uint16_t n, uint16_t v) {
    uint8_t* p = fat() + n * 3 / 2;
    // Only the nibble that belongs to the neighbouring entry is preserved. For even n = 2, byte 3
    // gets the low byte of v, and byte 4 keeps its high nibble while its low nibble takes bits 8
    // to 11.
    if (n & 1) {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (v & 0x0F) << 4);
        p[1] = static_cast<uint8_t>(v >> 4);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
}

int prepare_disk() {
    // The loop starts over when a format reports status 06h (disk changed), or when a disk appears
    // after a timed-out first read.
    for (;;) {   // "start again at step 1"
        use_media_row();
        put_media_row(track_buffer);
        bool reset_ok = false;
        // INT 13h function 0 resets the controller; up to three tries are made.
        for (int i = 0; i < 3 && !reset_ok; ++i) {
            bios::Regs r;
            r.ax = 0;
            r.dx = bios_drive;
            bios::int13(r);
            reset_ok = r.ah() == 0;
        }
        if (!reset_ok) {
            message(" Waiting for disk");
            return 1;
        }
        const MediaRow& m = row();
        // Reads the boot sector and the first FAT sector, so fat()[0] holds the disk's media byte.
        uint8_t first_status = read_sectors(2, 0, track_buffer);
        uint8_t s = first_status;
        // The disk's own parameter block came with the read; the engine
        // lays the disk out by its media row, so the row goes back in
        // whole (a disk laid out otherwise would be damaged by a layout the
        // boot sector does not describe).
        put_media_row(track_buffer);
        uint8_t fat0 = fat()[0];
        // A readable disk whose media byte is another known one (0xF0 or 0xF9 and above) is
        // formatted for another density.
        if (s == 0 && fat0 != m.media_byte && (fat0 == 0xF0 || fat0 >= 0xF9)) {
            message(" Wrong density. Another disk please.  ");
            return 1;
        }
        if (s == 0 && fat0 == m.media_byte) {
            // The density matches, so the read extends through the first root sector and root
            // entry 0 lands in the image.
            s = read_sectors(static_cast<uint16_t>(first_root_sector + 1), 0, track_buffer);
            put_media_row(track_buffer);
        }
        // The standard BIOS statuses 02h, 04h and 80h (address mark, sector not found, timeout)
        // mean an unformatted or absent disk, as does a readable disk with a foreign media byte.
        bool needs_format = s == 0x02 || s == 0x04 || s == 0x80 || (s == 0 && fat0 != m.media_byte);
        if (needs_format) {
            // A format needs format_always, or format_ask together with a key press or click
            // answering the question.
            if (!(format_always || (format_ask && key_pressed))) {
                if (format_ask) {
                    message(" Insert formatted disk, or press any key to format");
                    whole_screen_click();
                } else if (first_status == 0x80) {
                    message(" Waiting for formatted disk");
                } else {
                    message(" Disk is not formatted.  Another disk please");
                }
                return 1;
            }
            // Formatting: tracks 0 and 1 now, the others as the writer reaches them.
            set_format_media();
            formatted_now = 1;
            std::memcpy(track_buffer, BOOT_TEMPLATE.data(), 512);
            put_media_row(track_buffer);
            std::memset(fat(), 0, 512u * m.sectors_per_fat);
            // After a timed-out first read, a second read that no longer times out means a disk
            // has arrived, so preparation starts again.
            if (first_status == 0x80 && read_sectors(2, 0, verify_buffer) != 0x80)
                continue;
            uint8_t f = format_track(0x05, 0, 3);
            if (f != 0) {
                if (first_status == 0x80 && f == 0x80) {
                    message(" Waiting for disk");
                    return 1;
                }
                if (f == 0x06)
                    continue;
                if (f == 0x03) {
                    message(" Disk is Write protected.  Another disk please.  ");
                    return 1;
                }
                repeated_message(" Bad Track 0.  Another disk please.", true);
                return 1;
            }
            if (format_track(0x05, 1, 3) != 0) {
                repeated_message(" Bad Track 0.  Another disk please.", true);
                return 1;
            }
        } else {
            const uint8_t* e0 = root();
            // A first byte of 0 marks a never-used entry, and 0xE5 a deleted one.
            bool in_use = e0[0] != 0 && e0[0] != 0xE5;
            if (s == 0 && in_use && get16(e0 + 22) == set_time && get16(e0 + 24) == set_date) {
                // Bytes 9 and 10 hold the two digits close_disk writes after the underscore. The
                // previous disk still in the drive only makes the engine wait.
                int n = (e0[9] - '0') * 10 + (e0[10] - '0');
                if (n == disk_number - 1)
                    message(" Waiting for disk  ");
                else
                    message(" Disk is from the current backup set.  Another please  ");
                return 1;
            }
            if (s != 0) {
                message(" Waiting for disk  ");
                return 1;
            }
            if (!overwrite_flag && !key_pressed) {
                // The 16 entries are the first root sector (512/32). The scan stops at the first
                // never-used entry and skips deleted ones.
                for (uint32_t i = 0; i < 16; ++i) {
                    uint8_t c = e0[i * 32];
                    if (c == 0)
                        break;
                    if (c == 0xE5)
                        continue;
                    message(" Press any key to overwrite current files on this disk\r\n or remove and insert another disk");
                    whole_screen_click();
                    beep();
                    return 1;
                }
            }
            formatted_now = 0;
        }
        drop_click_area();
        std::memset(root(), 0, 32u * m.root_entries);
        put_serial();
        open_lower_window(1);
        show_text(" Checking track 0\r");
        close_lower_window();
        if (!write_system_area()) {
            repeated_message(" Disk write protected or Bad Track 0.", false);
            return 1;
        }
        message_repeat = 0;
        open_lower_window(0);
        show_text("    0.0%% of disk %d ", disk_number);
        if (formatted_now) {
            uint8_t* f = fat();
            // A fresh FAT begins with the media byte and two 0xFF bytes, the reserved entries 0
            // and 1. Byte 3 clears entry 2's low byte.
            f[0] = m.media_byte;
            f[1] = 0xFF;
            f[2] = 0xFF;
            f[3] = 0x00;
            show_text("Formatted%s ", verify_flag ? " &" : "");
        } else {
            // A reused disk keeps its bad-cluster marks; every other cluster is freed.
            for (uint16_t c = 2; c <= highest_cluster; ++c)
                if (fat_get(c) != FAT_BAD)
                    fat_set(c, 0);
        }
        show_text("Written%s\r\n\r\n  %6ldk bytes available on disk", verify_flag ? " & Verified" : "",
                  static_cast<long>(m.total_sectors / 2));
        close_lower_window();
        start_disk_state();
        return 0;
    }
}

void close_disk() {
    // The system area goes to the disk the data went to, never to another.
    wait_for_this_disk();
    if (chain_tail >= 2) {
        // A chain_tail below 2 means no cluster holds data. Otherwise the tail becomes the chain's
        // end.
        fat_set(chain_tail, FAT_END);
    }
    for (uint16_t c = static_cast<uint16_t>(chain_tail >= 2 ? chain_tail + 1 : 2); c <= highest_cluster; ++c)
        if (fat_get(c) != FAT_BAD)
            fat_set(c, 0);
    const MediaRow& m = row();
    // The second FAT copy directly follows the first and is a byte copy of it.
    std::memcpy(fat() + 512u * m.sectors_per_fat, fat(), 512u * m.sectors_per_fat);

    uint8_t* e = root();
    std::memset(e, 0, 64);
    char name[16];
    // Yields an 11-byte 8.3 name without the dot, such as set WEEKLY and disk 3 giving "WEEKLY
    // _03". Only the disk number modulo 100 is kept.
    std::snprintf(name, sizeof name, "%-8.8s_%2.2d", set_name, disk_number % 100);
    std::memcpy(e, name, 11);
    put32(e + 28, data_size);
    // An empty data file records first cluster 0.
    put16(e + 26, data_size != 0 ? data_first_cluster : 0);
    put16(e + 22, set_time);
    put16(e + 24, set_date);
    e[11] = 0;
    if (index_size != 0) {
        ++index_part;
        uint8_t* x = e + 32;
        // The index part number goes up for each disk that carries index data, and only its last
        // digit goes into the name ("BK1", "BK2", and so on).
        std::snprintf(name, sizeof name, "%-8.8sBK%1.1d", set_name, index_part % 10);
        std::memcpy(x, name, 11);
        x[11] = 0;
        put32(x + 28, index_size);
        put16(x + 26, index_first_cluster);
        put16(x + 22, set_time);
        put16(x + 24, set_date);
    }

    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        done = write_system_area();
        if (!done) {
            reset_drive(bios_drive);
            // Moves the head away from track 0 before the next try.
            read_sectors(1, static_cast<uint32_t>(sectors_per_track) * cylinders, verify_buffer);
        }
    }
    if (!done)
        fatal_exit(23, "Bad Track 0, Disk %d will not be recoverable", disk_number);
    // Cleared so the next disk's entries start from zero.
    data_size = 0;
    index_size = 0;
}

void reset_floppy_prep() {
    formatted_now = 0;
    key_pressed = 0;
    message_repeat = 0;
    click_area_on = false;
}

void identify_drive(char drive) {
    // Both letter cases map to 0 to 25. Anything else gives a value outside that range and is
    // rejected.
    int d = (drive >= 'a' && drive <= 'z' ? drive - 'a' : drive - 'A');
    uint8_t sector[512];
    uint8_t captured = d >= 0 && d < 26 ? capture_bios_drive(d, sector) : 0xFF;
    // 0xFF means no unit was found; units from 0x80 up are hard disks.
    if (captured == 0xFF || captured >= 0x80)
        fatal_exit(24, "Invalid drive or media type");
    bios_drive = captured;
    for (int i = 0; i < 3; ++i) {
        bios::Regs r;
        r.ax = 0;
        r.dx = bios_drive;
        bios::int13(r);
        if (r.ah() == 0)
            break;
    }
    bios::Regs r;
    r.ax = 0x0800;
    r.dx = bios_drive;
    bios::int13(r);
    uint8_t code = r.bl();
    // Function 08h returns the drive type in BL. When it fails, the DOS media descriptor stands
    // in, and 1 stands in when that fails too.
    if (r.carry || r.ah() != 0) {
        dos::DriveData dd;
        code = dos::drive_data(d, dd) == dos::ok ? dd.media_descriptor : 1;
    }
    struct Choice {
        uint8_t code_a, code_b;
        uint16_t size;
        uint16_t type;
    };
    static constexpr Choice CHOICES[] = {
        {1, 0xFD, 1, 1}, {2, 0xF9, 1, 2}, {2, 0xF9, 2, 3}, {3, 0xF9, 3, 4}, {4, 0xF0, 3, 5}, {4, 0xF0, 4, 6},
    };
    for (const Choice& c : CHOICES) {
        // The code matches either a BIOS drive type or a media descriptor, paired with media_size.
        // For example, BL 4 (1.44 MB drive) with media_size 3 selects type 5, a 720 KB disk in a
        // 1.44 MB drive.
        if ((code == c.code_a || code == c.code_b) && media_size == c.size) {
            media_type = c.type;
            use_media_row();
            return;
        }
    }
    fatal_exit(25, "Disk is incompatible with drive");
}
