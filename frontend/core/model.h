// The configuration model: one job (settings, target, include/exclude
// list), its defaults and invariants, the status texts the status windows
// show, and the options line in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fe {

enum class BackupType : uint8_t { full, incremental, differential };
enum class Media : uint8_t { k360, k720, m12, m144, m288, dos_drive };
enum class FormatMode : uint8_t { autof, none, ask };
enum class SpecKind : uint8_t { include = 0, exclude = 1, include_all = 2 };

inline constexpr std::size_t kMaxSpecLines = 1024;
inline constexpr std::size_t kSpecTextMax = 80;     // characters kept of a line
inline constexpr std::size_t kTargetMax = 79;
inline constexpr std::size_t kConfigNameMax = 80;
inline constexpr std::size_t kFreshLines = 10;      // a new list
inline constexpr std::size_t kAppendedEmptyLines = 5;  // after a load

struct SpecLine {
    std::string text;              // at most 80 characters
    SpecKind kind = SpecKind::include;
    bool subdirs = false;
    bool blank() const;            // empty or only blanks and tabs
    bool operator==(const SpecLine&) const = default;
};

struct Settings {
    BackupType type = BackupType::full;
    bool overwrite_warnings = true;
    bool archive_cleared = true;      // false: UNCHANGED
    bool verify = true;
    bool compression = true;
    Media media = Media::k360;
    bool log_kept = true;
    FormatMode format = FormatMode::autof;
    bool delete_on = true;
    bool hidden_included = true;
    bool system_included = true;
    std::string target = "A:";        // upper case, at most 79 characters
    bool operator==(const Settings&) const = default;
};

struct Model {
    Settings s;
    std::vector<SpecLine> list;       // at most 1024 lines
    bool changed = false;
    std::string config_name;          // current configuration name (Config File field)
    bool start_backup = false;        // Start-Backup mark: " /E" while set
};

// DIFFERENTIAL keeps the archive bit; DOS drive means no formatting; a
// floppy always deletes.
void enforce_invariants(Settings& s);
bool is_floppy(Media m);

// The ten fresh lines of a new list: empty includes with subdirectories.
std::vector<SpecLine> fresh_lines();

// build_options_line: the first line of a .KSX without its newline.
// `start_backup` adds " /E", `extra` follows as given.
std::string build_options_line(const Settings& s, bool start_backup = false, std::string_view extra = {});
// parse_options_line: reads settings back (substring tests); the run
// switches (/E, /P, /DBS, /BSN:) are not read back. `line` may end in a
// newline. Applies the invariants.
Settings parse_options_line(std::string_view line);

// The list lines of a .KSX in writing order (excludes, include-alls,
// includes, each in list order, blank lines skipped), without newlines.
std::vector<std::string> build_list_lines(const std::vector<SpecLine>& list);
// One list line as read back (comment lines are the caller's business).
SpecLine parse_list_line(std::string_view line);

// Status texts of the status windows, exactly as shown (trailing blanks
// and the CP437 fraction characters 0xAC/0xAB included).
std::string status_type(BackupType t);
std::string status_overwrite(bool on);
std::string status_archive(bool cleared);
std::string status_verify(bool on);
std::string status_compression(bool on);
std::string status_media(Media m);
std::string status_log(bool kept);
std::string status_format(FormatMode f);
std::string status_delete(bool on);
std::string status_hidden(bool included);
std::string status_system(bool included);
// " Drive: " and the target shortened to `width` (19 in the status
// window): the first four characters, "...", then the tail from the first
// backslash that lets it fit.
std::string shorten_path(std::string_view path, std::size_t width);
std::string status_drive(std::string_view target);

} // namespace fe
