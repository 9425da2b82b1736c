/*
 * Holds the machine state the backup engine changes for floppy work, and turns logical sectors and
 * tracks into interrupt 13h calls. install_disk_hooks saves the diskette parameter vector and the
 * DOS verify flag once and registers remove_disk_hooks for exit, which first completes any
 * background operation and then restores both. Before each transfer or format the vector is
 * pointed at the table for the current media_type, and the geometry globals below, set by the
 * caller, decide how a logical sector maps to cylinder, head and sector. Functions of A0h and
 * above start the operation and return 0 at once; the others are retried with a drive reset
 * between tries.
 */
#include "engines/backup/bios_disk.h"

#include "engines/backup/options.h"
#include "platform/dos.h"

// Defaults until the floppy preparation sets them; sectors_per_cylinder is twice
// sectors_per_track, one track per head, as the track numbering assumes.
uint16_t sectors_per_track = 18;
uint16_t sectors_per_cylinder = 36;
uint8_t bios_drive = 0;

namespace {

// Step rate/head unload, head load/DMA, motor-off delay, bytes-per-sector
// code, sectors per track, gap, data length, format gap, fill, settle, motor start.
constexpr bios::DisketteTable TABLE_9 = {0xDF, 0x02, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x08};
constexpr bios::DisketteTable TABLE_15 = {0xDF, 0x02, 0x25, 0x02, 0x0F, 0x1B, 0xFF, 0x54, 0xF6, 0x0F, 0x08};
constexpr bios::DisketteTable TABLE_18 = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};

struct FormatGeometry {
    uint8_t last_track;
    uint8_t sectors;
};
constexpr FormatGeometry FORMAT_MEDIA[7] = {
    {0x4F, 0x12}, {0x27, 0x09}, {0x27, 0x09}, {0x4F, 0x0F}, {0x4F, 0x09}, {0x4F, 0x09}, {0x4F, 0x12}};

// installed marks the saved values as live; handler_registered stays set after a remove, so a
// later install never registers the exit handler a second time.
bool installed = false;
bool handler_registered = false;
const bios::DisketteTable* saved_table = nullptr;
bool saved_verify = false;

// Two address-field tables used in turn, so that a table a background
// format still reads is never rebuilt.
std::array<std::array<uint8_t, 72>, 2> address_fields{};
int next_table = 0;

} // namespace

// Types 3 and 6 have their own tables; any other value, including one out of range, falls to
// TABLE_9.
const bios::DisketteTable& media_table(int type) {
    switch (type) {
    case 3:
        return TABLE_15;
    case 6:
        return TABLE_18;
    default:
        return TABLE_9;
    }
}

void install_disk_hooks() {
    if (installed)
        return;
    saved_table = bios::vector_1e();
    saved_verify = dos::get_verify();
    installed = true;
    if (!handler_registered) {
        dos::add_exit_handler(remove_disk_hooks);
        handler_registered = true;
    }
}

void remove_disk_hooks() {
    if (!installed)
        return;
    // Waiting first lets a background operation end under the table it started with.
    bios::finish_pending();
    bios::set_vector_1e(saved_table);
    dos::set_verify(saved_verify);
    installed = false;
}

void reset_disk_hooks() {
    installed = false;
    handler_registered = false;
    saved_table = nullptr;
    next_table = 0;
}

void finish_pending() { bios::finish_pending(); }
uint8_t op_busy() { return bios::op_busy(); }
uint16_t op_status() { return bios::op_status(); }

void set_drive_table() { bios::set_vector_1e(&media_table(media_type)); }

void reset_drive(uint8_t drive) {
    bios::Regs r;
    r.ax = 0x0000;
    r.dx = drive;
    bios::int13(r);
}

// Function 17h takes the media type in AL, 18h the last track in CH and the sectors in CL from
// FORMAT_MEDIA; a media_type of 7 or more uses row 0.
void set_format_media() {
    set_drive_table();
    bios::Regs r;
    r.ax = static_cast<uint16_t>(0x1700 | (media_type & 0xFF));
    r.dx = bios_drive;
    bios::int13(r);
    const FormatGeometry& g = FORMAT_MEDIA[media_type < 7 ? media_type : 0];
    bios::Regs f;
    f.ax = 0x1800;
    f.cx = static_cast<uint16_t>(g.last_track << 8 | g.sectors);
    f.dx = bios_drive;
    bios::int13(f);
}

uint8_t floppy_io(uint8_t function, uint8_t drive, uint16_t count, uint32_t first, uint8_t* buffer,
                  int attempts) {
    set_drive_table();
    uint16_t status = 0;
    bool background = function >= 0xA0;
    while (count != 0 && (status >> 8) == 0) {
        // Sectors left on the current track, capped at count. With 18 per track and 36 per
        // cylinder, first = 40 and count = 30 give n = 14 from cylinder 1, head 0, sector 5; the
        // next pass starts at 54: cylinder 1, head 1, sector 1.
        uint16_t n = static_cast<uint16_t>(sectors_per_track - first % sectors_per_track);
        if (n > count)
            n = count;
        uint32_t cylinder = first / sectors_per_cylinder;
        uint32_t within = first % sectors_per_cylinder;
        uint8_t head = static_cast<uint8_t>(within / sectors_per_track);
        uint8_t sector = static_cast<uint8_t>(within % sectors_per_track + 1);
        for (int left = attempts;;) {
            bios::Regs r;
            r.ax = static_cast<uint16_t>(function << 8 | n);
            // Cylinder bits 0-7 go in CH, bits 8 and 9 in the top two bits of CL, and the sector
            // number below them.
            r.cx = static_cast<uint16_t>((cylinder & 0xFF) << 8 | ((cylinder >> 2) & 0xC0) | sector);
            r.dx = static_cast<uint16_t>(head << 8 | drive);
            bios::int13(r, buffer, static_cast<size_t>(n) * 512);
            // A background call gives no status to test, so it is neither retried nor waited for.
            if (background) {
                status = 0;
                break;
            }
            status = r.ax;
            // A nonzero AH is a failure. Each track gets at least one call even with attempts of 0
            // or 1, and a failed track ends the outer loop with the rest left untransferred.
            if ((status >> 8) == 0 || --left <= 0)
                break;
            reset_drive(drive);
        }
        count = static_cast<uint16_t>(count - n);
        first += n;
        buffer += static_cast<size_t>(n) * 512;
    }
    if (background)
        return 0;
    return static_cast<uint8_t>(status >> 8);
}

uint8_t format_track(uint8_t function, uint16_t track, int attempts) {
    // Bit 0 of track is the head and the rest the cylinder: track 5 is cylinder 2, head 1.
    uint8_t head = track & 1;
    uint8_t cylinder = static_cast<uint8_t>(track / 2);
    set_drive_table();
    auto& table = address_fields[next_table];
    // One four-byte address field per sector (cylinder, head, sector number counted from 1, size
    // code 02h), at most 18 fields, which fills the 72-byte table.
    for (uint16_t s = 0; s < sectors_per_track && s < 18; ++s) {
        table[s * 4 + 0] = cylinder;
        table[s * 4 + 1] = head;
        table[s * 4 + 2] = static_cast<uint8_t>(s + 1);
        table[s * 4 + 3] = 0x02;
    }
    uint8_t status = 0;
    for (int left = attempts;;) {
        bios::Regs r;
        r.ax = static_cast<uint16_t>(function << 8 | sectors_per_track);
        r.cx = static_cast<uint16_t>(cylinder << 8 | 1);
        r.dx = static_cast<uint16_t>(head << 8 | bios_drive);
        bios::int13(r, table.data(), static_cast<size_t>(sectors_per_track) * 4);
        if (function >= 0xA0)
            break;
        status = r.ah();
        if (status == 0 || --left <= 0)
            break;
        reset_drive(bios_drive);
    }
    next_table ^= 1;
    return function >= 0xA0 ? 0 : status;
}

uint8_t capture_bios_drive(int drive, uint8_t* sector_buffer) {
    // The capture spans only this read, so the drive number returned is the one that read reached.
    bios::begin_capture();
    (void)bios::absolute_read(drive, 0, 1, sector_buffer);   // only the capture counts
    bios::end_capture();
    return bios::captured_drive();
}

void keep_motor_running() { bios::set_motor_counter(32); }
