/*
 * Reads and writes the .KSX job files. apply_name_rules turns a typed name into a path without
 * extension: slashes become backslashes, a non-KSX extension is dropped with a message, and a bare
 * name being saved goes into the program directory. read_configuration tries that path, then the
 * bare file name in the program directory, and splits the lines into the options line and the
 * list. load_configuration copies that result into the Model, and save_configuration writes the
 * same text through the retrying DOS calls. After each failed call the shared critical-error flag
 * is read at once, because the next retrying call clears it.
 */
#include "frontend/core/config_file.h"

#include "frontend/core/files.h"
#include "frontend/core/messages.h"
#include "frontend/core/text.h"

#include <algorithm>
#include <cctype>

namespace fe {
namespace {

// drive keeps its colon, dir keeps its trailing backslash and ext has no dot, so drive + dir +
// file rebuilds the name without its extension.
struct NameParts {
    std::string drive, dir, file, ext;
};

// Example: "C:\JOBS\DAILY.KSX" gives drive "C:", dir "\JOBS\", file "DAILY" and ext "KSX". Only
// backslash separates directories, so callers convert slashes first.
NameParts split_name(std::string_view name) {
    NameParts p;
    std::string_view rest = name;
    if (rest.size() >= 2 && rest[1] == ':') {
        p.drive = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    if (auto slash = rest.find_last_of('\\'); slash != std::string_view::npos) {
        p.dir = std::string(rest.substr(0, slash + 1));
        rest.remove_prefix(slash + 1);
    }
    // The first dot after the last backslash splits the name: "A.B.C" gives file "A" and ext
    // "B.C".
    if (auto dot = rest.find('.'); dot != std::string_view::npos) {
        p.file = std::string(rest.substr(0, dot));
        p.ext = std::string(rest.substr(dot + 1));
    } else {
        p.file = std::string(rest);
    }
    return p;
}

// The name after the last backslash or colon: both "C:NAME" and "C:\X\NAME" give "NAME".
std::string file_part(std::string_view path) {
    auto slash = path.find_last_of("\\:");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

bool has_drive_or_dir(std::string_view name) {
    return (name.size() >= 2 && name[1] == ':') || name.find('\\') != std::string_view::npos;
}

NameRules apply_name_rules(std::string_view name_in, bool saving) {
    // DOS takes "/" for "\" in paths; the name travels in the display-switch
    // string, where a "/" would start a switch.
    std::string name(name_in);
    for (auto& ch : name)
        if (ch == '/')
            ch = '\\';
    NameParts p = split_name(name);
    NameRules r;
    // upper makes the check case-blind, so "daily.ksx" passes silently. "daily.txt" sets the
    // message, and the name is still used without its extension.
    if (!p.ext.empty() && upper(p.ext) != "KSX")
        r.message = msg_extension_ignored;
    // A bare name goes into the program directory only when saving. When reading, it stays
    // relative, and read_configuration tries the program directory itself.
    if (saving && p.drive.empty() && p.dir.empty())
        r.path = program_dir() + p.file;
    else
        r.path = p.drive + p.dir + p.file;
    return r;
}

// Example with program directory "C:\KESTRIX\": "c:\kestrix\daily" gives "DAILY".
// "C:\KESTRIX\SUB\DAILY" is kept whole, because a backslash follows the prefix.
std::string config_name_for(std::string_view path_no_ext, bool with_ext) {
    std::string path = upper(path_no_ext);
    std::string prog = upper(program_dir());
    std::string name = path;
    if (path.size() > prog.size() && path.compare(0, prog.size(), prog) == 0 &&
        path.find('\\', prog.size()) == std::string::npos)
        name = path.substr(prog.size());
    if (with_ext)
        name += ".KSX";
    // The cut comes after ".KSX" is added, so a long name can lose part of the extension.
    if (name.size() > kConfigNameMax)
        name.resize(kConfigNameMax);
    return name;
}

ReadResult read_configuration(std::string_view name) {
    ReadResult rr;
    NameRules nr = apply_name_rules(name, false);
    if (nr.message != 0)
        show_message(nr.message, kButtonsContinueOnly);

    std::vector<std::string> lines;
    std::string path = nr.path;
    dos::Err e = read_text_lines(path + ".KSX", lines);
    if (e != dos::ok) {
        // The flag is still set from the failed read. Checking it before the second read, which
        // clears it, separates a Cancel from a plain not-found.
        if (cancelled_after_critical_error()) {
            rr.result = msg_cancelled_by_user;
            return rr;
        }
        // Only the file name of the typed path is kept. "D:\OLD\DAILY" is tried as
        // "D:\OLD\DAILY.KSX", then as "DAILY.KSX" in the program directory.
        path = program_dir() + file_part(nr.path);
        e = read_text_lines(path + ".KSX", lines);
        if (e != dos::ok) {
            rr.result = cancelled_after_critical_error() ? msg_cancelled_by_user : msg_file_not_found;
            return rr;
        }
    }
    // The path that actually opened feeds config_name_for in load_configuration.
    rr.opened_path = path;

    std::size_t i = 0;
    while (i < lines.size() && !lines[i].empty() && lines[i][0] == ';')
        ++i;
    // Nothing but comments, or an empty first line: not a job file.
    if (i >= lines.size() || lines[i].empty()) {
        rr.result = msg_not_a_job_file;
        return rr;
    }
    // The first line that is not a comment becomes the options line. Later empty lines do not
    // start with ';', so they become list entries.
    rr.options_line = lines[i++];
    for (; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] == ';')
            continue;
        // Checked before each push, so the list never grows beyond kMaxSpecLines. On overflow the
        // options line and the lines read so far remain in rr.
        if (rr.list.size() == kMaxSpecLines) {
            rr.result = msg_too_many_lines;
            return rr;
        }
        rr.list.push_back(parse_list_line(lines[i]));
    }
    // Padding stops at the limit, so a full file gets no empty lines. The result counts the
    // padding lines.
    for (std::size_t k = 0; k < kAppendedEmptyLines && rr.list.size() < kMaxSpecLines; ++k)
        rr.list.push_back(SpecLine{"", SpecKind::include, true});
    rr.result = static_cast<int>(rr.list.size());
    return rr;
}

int load_configuration(Model& m, std::string_view name) {
    ReadResult rr = read_configuration(name);
    // Too-many-lines still loads the cut-off list. Any other negative result leaves the model
    // unchanged.
    if (rr.result >= 0 || rr.result == msg_too_many_lines) {
        m.s = parse_options_line(rr.options_line);
        m.list = std::move(rr.list);
        m.config_name = config_name_for(rr.opened_path, false);
        m.changed = false;
    }
    // A Cancel stays silent because the Hardware Error prompt has already been answered.
    if (rr.result < 0 && rr.result != msg_cancelled_by_user)
        show_message(rr.result, kButtonsContinueOnly);
    return rr.result;
}

// Uses the same builders and CR LF line ends as save_configuration.
std::string configuration_text(const Model& m, std::string_view extra) {
    std::string t = build_options_line(m.s, m.start_backup, extra) + "\r\n";
    for (const auto& l : build_list_lines(m.list))
        t += l + "\r\n";
    return t;
}

SaveResult save_configuration(Model& m, std::string_view name, std::string_view extra, bool silent) {
    NameRules nr = apply_name_rules(name, true);
    if (nr.message != 0)
        show_message(nr.message, kButtonsContinueOnly);
    // No file name (only a drive or directory): nothing that could be created.
    if (nr.path.empty() || nr.path.back() == '\\' || nr.path.back() == ':') {
        show_message(msg_cannot_write_file, kButtonsContinueOnly);
        return SaveResult::create_failed;
    }
    std::string file = nr.path + ".KSX";

    dos::Handle h = -1;
    // The open only probes whether the file exists, and a successful handle is closed at once.
    if (retry_open(file, dos::OPEN_READ, h) == dos::ok) {
        dos::close(h);
        // silent skips the overwrite question, which is how write_last_ksx replaces LAST.KSX.
        if (!silent && show_message(msg_overwrite_question, kButtonsContinueCancel) != kAnswerContinue)
            return SaveResult::declined;
    } else if (cancelled_after_critical_error()) {
        return SaveResult::cancelled;
    }

    if (retry_create(file, h) != dos::ok) {
        show_message(msg_cannot_write_file, kButtonsContinueOnly);
        return SaveResult::create_failed;
    }
    // The name is set once the file exists, before any line is written, so a later write error
    // still leaves it changed.
    m.config_name = config_name_for(nr.path, true);

    bool failed = false;
    // put keeps going after a failure, so only one message is shown at the end.
    auto put = [&](const std::string& line) {
        if (retry_write(h, line + "\r\n") != dos::ok)
            failed = true;
    };
    put(build_options_line(m.s, m.start_backup, extra));
    for (const auto& l : build_list_lines(m.list))
        put(l);
    if (dos::close(h) != dos::ok)
        failed = true;
    if (failed)
        show_message(msg_cannot_write_file, kButtonsContinueOnly);
    // Returns saved even when failed was set, since the message has already been shown.
    return SaveResult::saved;
}

// kLastKsx has no drive or directory, so the name rules put it in the program directory.
SaveResult write_last_ksx(Model& m, std::string_view extra) {
    return save_configuration(m, kLastKsx, extra, true);
}

} // namespace fe
