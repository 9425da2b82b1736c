// Floppy disks as image files: the four disk kinds, one disk (a raw sector
// image plus its sidecar) and the box of disks that belongs to a drive.
//
// A formatted disk is a plain raw image of its standard size, so other tools
// read it unchanged. What a raw image cannot say (unformatted tracks, sectors
// per track of each formatted track, bad sectors, write protection) lives in
// the sidecar "NAME.kesdisk" beside the image. The box never follows a
// symbolic link: every file in it is opened relative to the box directory
// with O_NOFOLLOW, and the state file is replaced by a rename.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace floppy {

// Disk kinds, in the order of the BIOS drive types 1-4.
enum class Kind : uint8_t { k360 = 1, k1200 = 2, k720 = 3, k1440 = 4 };

struct Geometry {
    Kind kind;
    const char* name;       // "360K", "1.2M", "720K", "1.44M"
    uint16_t cylinders;
    uint8_t sectors;        // per track
    bool high_density;
    bool inch35;            // 3.5-inch form factor (else 5.25-inch)
    uint32_t bytes;         // image size
    uint8_t media_byte;
    uint8_t cluster_sectors;
    uint16_t root_entries;
    uint8_t fat_sectors;
    uint32_t total_sectors() const { return bytes / 512; }
    uint32_t tracks() const { return cylinders * 2u; }
};

const Geometry& geometry(Kind k);
std::optional<Kind> kind_from_name(std::string_view s);   // "1.44M", "720K", ...
std::optional<Kind> kind_from_size(uint64_t bytes);

// What a bad sector answers: an ID field with a CRC error (10h) or a
// sector whose ID cannot be found (04h).
enum class Bad : uint8_t { crc, missing };

struct Sidecar {
    Kind kind = Kind::k1440;
    bool protect = false;
    std::vector<uint8_t> track_sectors;   // per track (cyl * 2 + head); 0 = never formatted
    std::map<uint32_t, Bad> bad;          // logical sector (standard geometry) -> kind
    // Text form (see docs/platform-floppy.md).
    std::string text() const;
    static bool parse(std::string_view text, Sidecar& out, std::string& error);
    bool fully_formatted() const;
};

// One disk: an open image and its sidecar.
class Disk {
public:
    ~Disk();
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    // Opens `name` in the box directory `boxfd`. Fails (with a message) on a
    // link, a non-regular file, a size that is no standard disk without a
    // sidecar saying otherwise, or a broken sidecar.
    static std::unique_ptr<Disk> open(int boxfd, const std::string& name, std::string& error);
    // Makes a new disk file (fails when the name exists).
    static bool make(int boxfd, const std::string& name, Kind kind, bool formatted, std::string& error);

    const std::string& name() const { return name_; }
    Kind kind() const { return side_.kind; }
    const Geometry& geo() const { return geometry(side_.kind); }
    const Sidecar& sidecar() const { return side_; }
    // Protected by the image's mode bits (no write bit at all) or the sidecar.
    bool write_protected() const { return mode_protected_ || side_.protect; }

    uint8_t track_sectors(uint32_t track) const;
    std::optional<Bad> bad_at(uint32_t lba) const;
    uint32_t lba(uint32_t cyl, uint32_t head, uint32_t sector) const {
        return (cyl * 2 + head) * geo().sectors + sector - 1;
    }
    // Raw sector transfer at a logical sector of the standard geometry.
    bool read_sectors(uint32_t lba, uint32_t count, uint8_t* out) const;
    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* in);
    // Formats a track: `sectors` sectors filled with `fill`.
    bool format_track(uint32_t track, uint8_t sectors, uint8_t fill);

    // Sidecar edits (written back at once).
    bool set_protect(bool on, std::string& error);
    bool mark_bad(uint32_t lba, Bad kind, std::string& error);
    bool clear_bad(uint32_t lba, std::string& error);

private:
    Disk() = default;
    bool save_sidecar();
    int boxfd_ = -1;
    int fd_ = -1;
    std::string name_;
    Sidecar side_;
    bool mode_protected_ = false;
    bool has_sidecar_ = false;
};

// What a formatted disk's root says about a backup set.
struct DiskSummary {
    std::string name;
    bool ok = false;           // opened
    std::string error;
    Kind kind = Kind::k1440;
    bool formatted = false;    // every track formatted
    bool partly = false;       // some tracks formatted
    bool write_protected = false;
    size_t bad_sectors = 0;
    std::string volume;        // volume label, when there is one
    std::vector<std::string> set_files;   // "SETNAME._NN", "SETNAME.BK1" ...
};

// A directory of disks with a state file naming the disk in the drive.
class Box {
public:
    Box() = default;
    ~Box();
    Box(Box&& o) noexcept;
    Box& operator=(Box&& o) noexcept;
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    static std::optional<Box> open(const std::string& dir, std::string& error);
    const std::string& dir() const { return dir_; }
    int fd() const { return fd_; }

    // Image files in order (regular files ending in .IMG in any case).
    std::vector<std::string> disks() const;
    // The disk in the drive: the state file's name, "" when the drive is
    // empty; without a state file the box's first disk.
    std::string in_drive() const;
    bool set_in_drive(const std::string& name, std::string& error);
    // Makes the next DISKnn.IMG; returns its name or "" (error set).
    std::string add_disk(Kind kind, bool formatted, std::string& error);
    DiskSummary summary(const std::string& name) const;

    static constexpr const char* state_name = ".kesdisk-drive";

private:
    std::string dir_;
    int fd_ = -1;
};

bool is_image_name(std::string_view n);
std::string sidecar_name(const std::string& image);

// The set files named in a root directory image (11-byte names).
std::vector<std::string> set_files_in_root(const uint8_t* root, size_t bytes, std::string* volume);

} // namespace floppy
