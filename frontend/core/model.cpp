/*
 * Converts a job's settings to and from the options line, and its include/exclude list to and from
 * the list lines, and renders each setting as its status text. Parsing upper-cases the input and
 * tests for switch substrings, so the order of the switches does not matter. It then reapplies
 * enforce_invariants, so a line written by hand still comes out obeying them. shorten_path fits a
 * long target into the status window's drive field.
 */
#include "frontend/core/model.h"

#include "frontend/core/text.h"

#include <algorithm>
#include <cctype>

namespace fe {
namespace {

bool has(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// "/D" as a switch of its own: written as "/D " with its blank, but a
// hand-written line may end with it or glue the next switch to it, and the
// engines read those as delete too. "/DBS" is not it.
bool has_delete_switch(std::string_view line) {
    // Every occurrence is checked, so an earlier "/DBS" does not hide a later "/D": "A: /DBS /D"
    // fails at the first hit (next is 'B') and succeeds at the second, where next is '\0'.
    for (auto p = line.find("/D"); p != std::string_view::npos; p = line.find("/D", p + 1)) {
        char next = p + 2 < line.size() ? line[p + 2] : '\0';
        if (next == '\0' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/' ||
            next == ';' || next == ',' || next == '+')
            return true;
    }
    return false;
}

} // namespace

bool SpecLine::blank() const {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Every value except dos_drive counts as a floppy, m288 included.
bool is_floppy(Media m) { return m != Media::dos_drive; }

// DIFFERENTIAL overrides any archive setting. A DOS drive turns formatting off but leaves delete
// as it was, while any floppy forces delete on, whatever the line said.
void enforce_invariants(Settings& s) {
    if (s.type == BackupType::differential)
        s.archive_cleared = false;
    if (s.media == Media::dos_drive)
        s.format = FormatMode::none;
    else
        s.delete_on = true;
}

std::vector<SpecLine> fresh_lines() { return std::vector<SpecLine>(kFreshLines, SpecLine{"", SpecKind::include, true}); }

// Type and media are always written. The other switches are written only when a setting is off its
// default, except /F and /D, which mark the default. Default Settings give "A: /TF /M:1 /F /D ".
std::string build_options_line(const Settings& s, bool start_backup, std::string_view extra) {
    std::string l = s.target;
    l += s.type == BackupType::incremental ? " /TI" : s.type == BackupType::differential ? " /TD" : " /TF";
    if (!s.overwrite_warnings)
        l += " /O";
    if (!s.archive_cleared)
        l += " /NCA";
    if (!s.verify)
        l += " /NV";
    if (!s.compression)
        l += " /NCMP";
    switch (s.media) {
    case Media::dos_drive: l += " /M:0"; break;
    case Media::k360: l += " /M:1"; break;
    case Media::m12: l += " /M:2"; break;
    case Media::k720: l += " /M:3"; break;
    // m144 and m288 both write /M:4, and parsing maps /M:4 to m144.
    default: l += " /M:4"; break;
    }
    if (!s.log_kept)
        l += " /NL";
    if (s.format == FormatMode::autof)
        l += " /F";
    else if (s.format == FormatMode::ask)
        l += " /FA";
    // The blank after /D keeps it apart from any switch in `extra`.
    if (s.delete_on)
        l += " /D ";
    if (!s.hidden_included)
        l += " /NH";
    if (!s.system_included)
        l += " /NS";
    if (start_backup)
        l += " /E";
    l += extra;
    return l;
}

Settings parse_options_line(std::string_view line_in) {
    std::string line = upper(line_in);
    Settings s;
    // The target is everything before the first blank, already upper-cased.
    auto blank = line.find(' ');
    if (blank != std::string::npos) {
        s.target = line.substr(0, blank);
    } else {
        // No blank: the whole line less its newline.
        std::string t = line;
        if (!t.empty() && t.back() == '\n')
            t.pop_back();
        if (!t.empty() && t.back() == '\r')
            t.pop_back();
        s.target = t;
    }
    if (s.target.size() > kTargetMax)
        s.target.resize(kTargetMax);
    // Read before the type so that /TD can force UNCHANGED even without /NCA.
    s.archive_cleared = !has(line, "/NCA");
    if (has(line, "/TI")) {
        s.type = BackupType::incremental;
    } else if (has(line, "/TD")) {
        s.type = BackupType::differential;
        s.archive_cleared = false;
    } else {
        s.type = BackupType::full;
    }
    s.overwrite_warnings = !has(line, "/O");
    s.verify = !has(line, "/NV");
    s.compression = !has(line, "/NCMP");
    // Without any /M:n switch the media is the DOS drive, not the Settings default k360.
    if (has(line, "/M:4"))
        s.media = Media::m144;
    else if (has(line, "/M:1"))
        s.media = Media::k360;
    else if (has(line, "/M:2"))
        s.media = Media::m12;
    else if (has(line, "/M:3"))
        s.media = Media::k720;
    else
        s.media = Media::dos_drive;
    s.log_kept = !has(line, "/NL");
    // /FA is tested first because every line holding /FA also holds /F.
    if (has(line, "/FA"))
        s.format = FormatMode::ask;
    else if (has(line, "/F"))
        s.format = FormatMode::autof;
    else
        s.format = FormatMode::none;
    // /D needs the helper because "/DBS" contains it.
    s.delete_on = has_delete_switch(line);
    s.hidden_included = !has(line, "/NH");
    s.system_included = !has(line, "/NS");
    enforce_invariants(s);
    return s;
}

std::vector<std::string> build_list_lines(const std::vector<SpecLine>& list) {
    std::vector<std::string> out;
    for (SpecKind pass : {SpecKind::exclude, SpecKind::include_all, SpecKind::include}) {
        for (const auto& l : list) {
            if (l.kind != pass || l.blank())
                continue;
            std::string t = pass == SpecKind::exclude ? "NO " : pass == SpecKind::include_all ? "ALL " : "";
            t += l.text;
            if (l.subdirs)
                t += "/s";
            out.push_back(std::move(t));
        }
    }
    return out;
}

SpecLine parse_list_line(std::string_view line_in) {
    std::string line = upper(line_in);
    // The line is cut at its first line break before the prefixes are read.
    if (auto nl = line.find_first_of("\r\n"); nl != std::string::npos)
        line.resize(nl);
    SpecLine l;
    if (line.rfind("NO ", 0) == 0) {
        l.kind = SpecKind::exclude;
        line.erase(0, 3);
    } else if (line.rfind("ALL", 0) == 0) {
        l.kind = SpecKind::include_all;
        line.erase(0, std::min<std::size_t>(4, line.size()));
    }
    // Everything from the first "/S" on is dropped. The writer's lower-case "/s" matches because
    // the line was upper-cased: "C:\DIR/s" gives text "C:\DIR" with subdirs set.
    if (auto s = line.find("/S"); s != std::string::npos) {
        line.resize(s);
        l.subdirs = true;
    }
    // The cut to 80 characters comes after the prefix and switch are removed, so it applies to the
    // bare text.
    if (line.size() > kSpecTextMax)
        line.resize(kSpecTextMax);
    l.text = std::move(line);
    return l;
}

std::string status_type(BackupType t) {
    switch (t) {
    case BackupType::incremental: return " Type: INCREMENTAL";
    case BackupType::differential: return " Type: DIFFERENTIAL";
    default: return " Type: FULL";
    }
}
std::string status_overwrite(bool on) { return on ? " Overwrite Warnings: ON" : " Overwrite Warnings: OFF"; }
std::string status_archive(bool cleared) {
    return cleared ? " Archive bit: CLEARED     " : " Archive bit: UNCHANGED   ";
}
std::string status_verify(bool on) { return on ? " Verify: ON" : " Verify: OFF"; }
std::string status_compression(bool on) { return on ? " Compression: ON" : " Compression: OFF"; }
// q supplies the inch mark and the padding after the fraction character; the default branch covers
// only dos_drive.
std::string status_media(Media m) {
    const std::string q = "\"       ";
    const char quarter = static_cast<char>(0xAC), half = static_cast<char>(0xAB);
    switch (m) {
    case Media::k360: return std::string(" Media: 360k    5") + quarter + q;
    case Media::k720: return std::string(" Media: 720k    3") + half + q;
    case Media::m12: return std::string(" Media: 1.2meg  5") + quarter + q;
    case Media::m144: return std::string(" Media: 1.44meg 3") + half + q;
    case Media::m288: return std::string(" Media: 2.88meg 3") + half + q;
    default: return " Media: DOS Drive         ";
    }
}
std::string status_log(bool kept) { return kept ? " Log: KEEP" : " Log: NOT KEPT"; }
std::string status_format(FormatMode f) {
    switch (f) {
    case FormatMode::none: return " Format: NONE";
    case FormatMode::ask: return " Format: ASK";
    default: return " Format: AUTO";
    }
}
std::string status_delete(bool on) { return on ? " Delete: ON " : " Delete: OFF "; }
std::string status_hidden(bool included) { return included ? " Hidden: INCLUDE" : " Hidden: EXCLUDE"; }
std::string status_system(bool included) {
    return included ? " System: INCLUDE          " : " System: EXCLUDE          ";
}

// Example: "C:\BACKUP\DAILY\MONDAY" (22 characters) at width 19 gives head "C:\B..." (7). The
// backslash at 9 leaves a tail of 13 (20 in all, too long), and the one at 15 leaves 7 (14 in
// all), so the result is "C:\B...\MONDAY".
std::string shorten_path(std::string_view path, std::size_t width) {
    if (path.size() <= width)
        return std::string(path);
    std::string head(path.substr(0, std::min<std::size_t>(4, path.size())));
    head += "...";
    // The tail from the first backslash that lets the result fit.
    for (std::size_t i = 4; i < path.size(); ++i) {
        if (path[i] == '\\' && head.size() + (path.size() - i) <= width)
            return head + std::string(path.substr(i));
    }
    // No backslash lets it fit: keep the last characters.
    std::size_t keep = width > head.size() ? width - head.size() : 0;
    return head.substr(0, std::min(head.size(), width)) + std::string(path.substr(path.size() - keep));
}

// 19 is the width of the drive field in the Hardware Status window.
std::string status_drive(std::string_view target) { return " Drive: " + shorten_path(target, 19); }

} // namespace fe
