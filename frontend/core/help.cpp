/*
 * Parses the help text into a map from context number to topic, loads it from a host file and
 * finds where that file lives. parse makes one pass over the lines, keeping a pointer to the topic
 * being filled. A line of '@' and digits opens a topic, an "@@" line adds text with one '@'
 * removed, and other lines append to the open topic. finish trims trailing newlines as each topic
 * closes. lookup returns a copy, or the No Help topic.
 */
#include "frontend/core/help.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fe {

std::optional<HelpFile> HelpFile::parse(std::string_view text, std::string& error) {
    HelpFile hf;
    // cur points into topics_. std::map nodes do not move when others are inserted, so the pointer
    // stays valid across lines.
    HelpTopic* cur = nullptr;
    std::istringstream in{std::string(text)};
    std::string line;
    int lineno = 0;
    auto finish = [&] {
        if (!cur)
            return;
        while (!cur->text.empty() && cur->text.back() == '\n')
            cur->text.pop_back();
    };
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Tested before the single '@' case, so "@@3" is the text "@3" and not a topic. Before the
        // first topic such a line is dropped.
        if (line.rfind("@@", 0) == 0) {
            if (cur)
                cur->text += line.substr(1) + "\n";
            continue;
        }
        if (!line.empty() && line[0] == '@') {
            finish();
            std::size_t pos = 1;
            while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])))
                ++pos;
            // A topic line needs one to six digits: "@", "@Title" and "@1234567" all fail. Six
            // digits keep atoi within int range.
            if (pos == 1 || pos - 1 > 6) {
                error = "line " + std::to_string(lineno) + ": a topic line needs a context number";
                return std::nullopt;
            }
            // Leading zeros collapse, so "@03" after "@3" fails the duplicate check.
            int ctx = std::atoi(line.substr(1, pos - 1).c_str());
            if (hf.topics_.count(ctx)) {
                error = "line " + std::to_string(lineno) + ": context " + std::to_string(ctx) + " given twice";
                return std::nullopt;
            }
            // The title is the rest of the line after the digits, with leading blanks removed:
            // "@3Main" gives "Main".
            std::string title = pos < line.size() ? line.substr(pos) : std::string();
            while (!title.empty() && (title.front() == ' ' || title.front() == '\t'))
                title.erase(0, 1);
            cur = &hf.topics_[ctx];
            cur->title = title;
            continue;
        }
        // Lines before the first topic, including '#' lines, are skipped. A '#' line inside a
        // topic is text.
        if (!cur)
            continue;  // comments and blank lines before the first topic
        cur->text += line + "\n";
    }
    finish();
    return hf;
}

std::optional<HelpFile> HelpFile::load(const std::string& host_path, std::string& error) {
    std::ifstream f(host_path, std::ios::binary);
    if (!f) {
        error = "cannot open " + host_path;
        return std::nullopt;
    }
    std::ostringstream ss;
    // The file is read in binary, and parse strips the CR before each LF.
    ss << f.rdbuf();
    return parse(ss.str(), error);
}

HelpTopic HelpFile::lookup(int context) const {
    if (auto it = topics_.find(context); it != topics_.end())
        return it->second;
    return HelpTopic{std::string(kNoHelpTitle), std::string(kNoHelpText)};
}

std::string find_help_file(const std::string& exe_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A non-empty KSX_FE_HELP decides alone. If it names no regular file, the result is "" and the
    // directories are not tried.
    if (const char* env = std::getenv("KSX_FE_HELP"); env && *env)
        return fs::is_regular_file(env, ec) ? std::string(env) : std::string();
    fs::path dir(exe_dir);
    for (fs::path cand : {dir / kHelpFileName, dir / ".." / "share" / "kestrix" / kHelpFileName,
                          dir / "share" / "kestrix" / kHelpFileName}) {
        if (fs::is_regular_file(cand, ec))
            return cand.lexically_normal().string();
    }
    return {};
}

std::string help_missing_text(std::string_view name) {
    std::string out;
    std::string_view f = kHelpMissingFormat;
    // Replaces the first "%s" in the format with the file name.
    auto pos = f.find("%s");
    out += f.substr(0, pos);
    out += name;
    out += f.substr(pos + 2);
    return out;
}

} // namespace fe
