// Help by context number: the help file (kesthelp.dat, a text format of
// ours, described in docs/frontend.md) and its lookup.
//
//   # comment (outside a topic)
//   @3 Main Menu            a topic: "@", context number, blank, title
//   text lines ...          up to the next "@" line or the end
//   @@ at the start of a text line stands for a literal "@".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fe {

inline constexpr int kGeneralHelpContext = 1;
inline constexpr std::string_view kHelpFileName = "kesthelp.dat";
inline constexpr std::string_view kNoHelpTitle = "No Help";
inline constexpr std::string_view kNoHelpText = "\nNo help available at this point.";
// The report when the file cannot be opened (%s: the file name).
inline constexpr std::string_view kHelpMissingFormat =
    "The help file %s could not be opened. Either the file was not installed during installation, "
    "was deleted after installation, or for DOS 2.xx users, the help file is not in the current path";

struct HelpTopic {
    std::string title;
    std::string text;   // lines joined with "\n", trailing empty lines removed
};

class HelpFile {
public:
    // Parses the text; `error` gets a line-numbered reason for a malformed
    // file (a topic line without a number, a number given twice).
    static std::optional<HelpFile> parse(std::string_view text, std::string& error);
    // Reads a host file.
    static std::optional<HelpFile> load(const std::string& host_path, std::string& error);
    // The topic of a context, or "No Help" with its text.
    HelpTopic lookup(int context) const;
    bool has(int context) const { return topics_.count(context) != 0; }
    const std::map<int, HelpTopic>& topics() const { return topics_; }
private:
    std::map<int, HelpTopic> topics_;
};

// Where the help file is looked for, in order: KSX_FE_HELP (a host file),
// then beside the program (`exe_dir`), then exe_dir/../share/kestrix and
// exe_dir/share/kestrix. Returns the first that exists, or "".
std::string find_help_file(const std::string& exe_dir);
// The missing-file message text for `name`.
std::string help_missing_text(std::string_view name);

} // namespace fe
