// Floppy preparation: the drive and its media, the acceptance and
// formatting of each disk, and the closing of a disk with its system area
// (boot sector, both FATs, root directory) kept as an image in the track
// buffer.
#pragma once

#include <cstdint>

// The media row in use and the values derived from it.
struct MediaRow {
    uint8_t sectors_per_cluster;
    uint16_t root_entries;
    uint16_t total_sectors;
    uint8_t media_byte;
    uint16_t sectors_per_fat;
    uint16_t sectors_per_track;
};
const MediaRow& media_row(int type);

extern uint16_t sectors_per_cluster;
extern uint16_t first_root_sector;
extern uint16_t first_data_sector;
extern uint16_t highest_cluster;
extern uint16_t cylinders;
extern uint32_t bytes_per_cluster;

extern int formatted_now;
extern int key_pressed;
extern int message_repeat;

// Bytes of the system area image (sectors 0 to first_data_sector - 1).
uint32_t system_area_bytes();
// FAT12 entries of the first FAT copy in the track buffer.
uint16_t fat_get(uint16_t cluster);
void fat_set(uint16_t cluster, uint16_t value);
inline constexpr uint16_t FAT_BAD = 0xFF7;
inline constexpr uint16_t FAT_END = 0xFFF;

// 0 when the disk in the drive is ready for data, 1 when not (a message shows).
int prepare_disk();
// Writes the system area of the finished disk; ends with 23 when it cannot.
void close_disk();
// Sets the derived values of the current media type (also for tests).
void use_media_row();
// For tests: a fresh run.
void reset_floppy_prep();
