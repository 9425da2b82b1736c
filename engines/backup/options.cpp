#include "engines/backup/options.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "engines/common/console.h"
#include "engines/common/paths.h"
#include "platform/dos.h"

uint8_t backup_type = 0;
int changed_only = 0;
int clear_archive = 1;
int compress_flag = 1;
int log_flag = 1;
int totals_flag = 0;
int preview_flag = 0;
int overwrite_flag = 0;
int delete_flag = 0;
int format_always = 0;
int format_ask = 0;
int verify_flag = 1;
int slow_flag = 0;
uint16_t attr_mask = 0x06;
uint16_t media_size = 0;
uint16_t media_type = 0;
char target_path[128] = {};
char target_drive = 0;
FILE* config_file = nullptr;

// ---------------------------------------------------------------------------
// Command line and configuration file

void check_command_line(int argc, char** argv) {
    if (argc < 2)
        fatal_exit(10, "No input file");
    if (argc > 2 && std::strncmp(argv[2], "/C", 2) != 0)
        fatal_exit(40, "Unknown option %s", argv[2]);
}

namespace {

// A job named by a DOS path (keshand passes C:\KESTRIX\LAST.KSX, which the
// front end wrote through the machine layer) is read whole through DOS.
std::string config_text;

FILE* open_dos_config(const char* name) {
    constexpr size_t max_job = 1 << 20;
    dos::Handle h = -1;
    if (dos::open(name, dos::OPEN_READ | dos::SHARE_DENY_WRITE, h) != dos::ok)
        return nullptr;
    config_text.clear();
    char buf[16384];
    size_t got = 0;
    dos::Err e;
    while ((e = dos::read(h, buf, sizeof buf, got)) == dos::ok && got > 0 &&
           config_text.size() < max_job)
        config_text.append(buf, got);
    dos::close(h);
    if (e != dos::ok || config_text.size() > max_job)
        return nullptr;
    if (config_text.empty())
        return std::fopen("/dev/null", "r");
    return fmemopen(config_text.data(), config_text.size(), "r");
}

} // namespace

void open_config_file(const char* name) {
    // A host path first (the shell's working directory), then a DOS path.
    struct stat st {};
    if (::stat(name, &st) == 0) {
        // A directory opens fine on the host but is no list file.
        if (!S_ISDIR(st.st_mode))
            config_file = std::fopen(name, "r");
    } else {
        uint8_t attr = 0;
        if (dos::get_attr(name, attr) == dos::ok && !(attr & dos::ATTR_DIRECTORY))
            config_file = open_dos_config(name);
    }
    if (!config_file)
        fatal_exit(11, "Cannot open input list file %s", name);
}

// Reads like a DOS text-mode fgets: CR LF becomes LF, Ctrl-Z ends the file.
bool read_line(char* buf, int size) {
    if (!config_file || size < 2) {
        if (size > 0)
            buf[0] = 0;
        return false;
    }
    int n = 0;
    bool got = false;
    while (n < size - 1) {
        int c = std::getc(config_file);
        if (c == EOF || c == 0x1A) {
            if (c == 0x1A)
                std::ungetc(c, config_file);
            break;
        }
        got = true;
        if (c == '\r') {
            int d = std::getc(config_file);
            if (d == '\n')
                c = '\n';
            else if (d != EOF)
                std::ungetc(d, config_file);
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = 0;
    return got;
}

void read_options_line(char* buf, const char* empty_text) {
    if (!read_line(buf, OPTIONS_LINE_SIZE))
        fatal_exit(12, "%s", empty_text);
}

static bool is_trailing_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

static char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void prepare_line(char* line) {
    if (char* semi = std::strchr(line, ';'))
        *semi = 0;
    for (char* p = line; *p; ++p)
        *p = upper(*p);
    size_t n = std::strlen(line);
    while (n > 0 && is_trailing_space(line[n - 1]))
        --n;
    line[n] = 0;
}

// ---------------------------------------------------------------------------
// Tokenizer

namespace {

const char* word_text = nullptr;
size_t word_pos = 0;

bool is_end(char c) { return c == 0 || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_hard(char c) { return c == ',' || c == ';' || c == '+'; }

// Scans one token from `pos`. Returns false when the text holds no further
// token; otherwise [start, start + len) is the token and pos is past it.
bool scan_word(const char* text, size_t& pos, size_t& start, size_t& len) {
    while (is_blank(text[pos]))
        ++pos;
    char c = text[pos];
    if (is_end(c))
        return false;
    start = pos;
    len = 0;
    if (is_hard(c)) {   // a separator with nothing before it: an empty token
        ++pos;
        return true;
    }
    // The first character belongs to the token, a '/' included.
    ++pos;
    len = 1;
    bool blank_seen = false;
    for (;;) {
        c = text[pos];
        if (is_end(c) || c == '/')
            break;
        if (is_hard(c)) {
            ++pos;
            break;
        }
        if (is_blank(c)) {
            blank_seen = true;
            ++pos;
            continue;
        }
        if (blank_seen)
            break;
        ++pos;
        ++len;
    }
    return true;
}

} // namespace

int count_words(const char* text) {
    word_text = text;
    word_pos = 0;
    int n = 0;
    size_t pos = 0, start = 0, len = 0;
    while (scan_word(text, pos, start, len))
        ++n;
    return n;
}

int next_word(char* dest) {
    dest[0] = 0;
    if (!word_text)
        return WORD_NONE;
    size_t start = 0, len = 0;
    if (!scan_word(word_text, word_pos, start, len))
        return WORD_NONE;
    size_t copy = len < WORD_SIZE ? len : WORD_SIZE - 1;
    std::memcpy(dest, word_text + start, copy);
    dest[copy] = 0;
    return len < WORD_SIZE ? WORD_OK : WORD_TOO_LONG;
}

void refuse_bad_word(int result, const char* word) {
    // An over-long token would overflow the word and path buffers; an empty
    // one (two separators in a row) names neither an option nor a place.
    if (result == WORD_TOO_LONG)
        fatal_exit(18, "Word too long: %.40s...", word);
    if (result == WORD_OK && word[0] == 0)
        fatal_exit(18, "Empty word in options line");
}

// ---------------------------------------------------------------------------
// Spec lines

bool split_spec_line(char* line, spec_line& out) {
    out = spec_line{};
    if (line[0] == 0)
        return false;
    if (std::strncmp(line, "NO ", 3) == 0) {
        // An exclude spec is taken whole, blanks included.
        out.kind = spec_kind::exclude;
        out.spec = line + 3;
        if (char* s = std::strstr(out.spec, "/S")) {
            *s = 0;
            out.subdirs = true;
        }
        return true;
    }
    char* rest = line;
    if (std::strncmp(line, "ALL ", 4) == 0) {
        out.kind = spec_kind::include_all;
        rest = line + 4;
    }
    if (char* s = std::strstr(rest, "/S")) {
        *s = 0;
        out.subdirs = true;
    }
    // Blanks before the file pattern would leave it empty and the line would select
    // nothing without a word; the restore engine skips them too.
    while (is_blank(*rest))
        ++rest;
    out.spec = rest;
    char* p = rest;
    while (*p && !is_blank(*p))
        ++p;
    if (*p) {
        *p++ = 0;
        while (is_blank(*p))
            ++p;
        if (*p) {
            out.second = p;
            while (*p && !is_blank(*p))
                ++p;
            *p = 0;
        }
    }
    return true;
}

bool read_spec_line(char* buf, int size, spec_line& out) {
    while (read_line(buf, size)) {
        prepare_line(buf);
        if (split_spec_line(buf, out))
            return true;
    }
    out = spec_line{};
    return false;
}

// ---------------------------------------------------------------------------
// Backup engine options

static void set_defaults() {
    backup_type = 0;
    changed_only = 0;
    clear_archive = 1;
    compress_flag = 1;
    log_flag = 1;
    totals_flag = 0;
    preview_flag = 0;
    overwrite_flag = 0;
    delete_flag = 0;
    format_always = 0;
    format_ask = 0;
    verify_flag = 1;
    slow_flag = 0;
    attr_mask = 0x06;
    media_size = 0;
    media_type = 0;
    target_path[0] = 0;
    target_drive = 0;
    dos::set_verify(true);
}

// An optional sign and the leading digits; none gives 0. Saturates instead
// of wrapping, so a huge number is still refused as itself.
static long leading_number(const char* s) {
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    long v = 0;
    while (*s >= '0' && *s <= '9') {
        if (v < 100000000)
            v = v * 10 + (*s - '0');
        ++s;
    }
    return neg ? -v : v;
}

void parse_backup_options(char* line) {
    prepare_line(line);
    set_defaults();
    long media = 0;
    char word[WORD_SIZE];
    int n = count_words(line);
    for (int i = 0; i < n; ++i) {
        int r = next_word(word);
        if (r == WORD_NONE)
            break;
        refuse_bad_word(r, word);
        if (word[0] == '/') {
            const char* w = word + 1;
            if (w[0] == 'T') {
                switch (w[1]) {
                case 'D': backup_type = 3; changed_only = 1; clear_archive = 0; break;
                case 'F': backup_type = 1; changed_only = 0; break;
                case 'I': backup_type = 2; changed_only = 1; break;
                default: backup_type = 0; break;
                }
            } else if (std::strcmp(w, "NCA") == 0) {
                clear_archive = 0;
            } else if (std::strcmp(w, "NL") == 0) {
                log_flag = 0;
            } else if (std::strcmp(w, "FA") == 0) {
                format_ask = 1;
            } else if (std::strcmp(w, "F") == 0) {
                format_always = 1;
            } else if (std::strcmp(w, "E") == 0) {
                totals_flag = 1;
            } else if (std::strcmp(w, "SLOW") == 0) {
                slow_flag = 1;
            } else if (std::strcmp(w, "NV") == 0) {
                verify_flag = 0;
                dos::set_verify(false);
            } else if (std::strncmp(w, "M:", 2) == 0) {
                media = leading_number(w + 2);
                media_size = static_cast<uint16_t>(media);
            } else if (std::strcmp(w, "NH") == 0) {
                attr_mask &= static_cast<uint16_t>(~0x02u);
            } else if (std::strcmp(w, "NS") == 0) {
                attr_mask &= static_cast<uint16_t>(~0x04u);
            } else if (std::strcmp(w, "NCMP") == 0) {
                compress_flag = 0;
            } else if (std::strcmp(w, "D") == 0) {
                delete_flag = 1;
            } else if (std::strcmp(w, "P") == 0) {
                preview_flag = 1;
            } else if (std::strcmp(w, "O") == 0) {
                overwrite_flag = 1;
            } else if (std::strcmp(w, "DBS") == 0) {
                // restore engine's option: accepted, nothing to do
            } else if (std::strncmp(w, "BSN:", 4) == 0) {
                // the backup engine makes its own set name
            } else {
                fatal_exit(18, "Bad option %s", w);
            }
        } else if (target_drive == 0) {
            size_t len = std::strlen(word);
            // Room for the appended backslash and the terminating zero.
            if (len + 2 > sizeof target_path)
                fatal_exit(18, "Word too long: %.40s...", word);
            target_drive = word[0];
            check_drive(word[0]);
            std::memcpy(target_path, word, len + 1);
            if (target_path[len - 1] != '\\') {
                target_path[len] = '\\';
                target_path[len + 1] = 0;
            }
        }
    }
    if (media < 0 || media > 4)
        fatal_exit(19, "Media type %ld not supported", media);
    if (backup_type == 0)
        fatal_exit(20, "Need to know backup type ( /TD, /TF, /TI)");
    if (format_always && media_size == 0)
        fatal_exit(21, "Must have media type to do format");
    if (media_size != 0) {
        identify_drive(target_drive);
    } else {
        media_type = 0;
        full_path(target_path, sizeof target_path);
        // A directory that does not exist yet comes back as a file name;
        // the target must still end in a backslash, or the data files
        // would land beside it under mangled names.
        size_t len = std::strlen(target_path);
        if (len > 0 && target_path[len - 1] != '\\') {
            if (len + 2 > sizeof target_path)
                fatal_exit(18, "Word too long: %.40s...", target_path);
            target_path[len] = '\\';
            target_path[len + 1] = 0;
        }
        // Without a location word the target is the current directory.
        if (target_drive == 0 && target_path[0] && target_path[1] == ':')
            target_drive = target_path[0];
    }
}
