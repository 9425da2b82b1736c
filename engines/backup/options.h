// The configuration file's options line and spec lines: command-line checks,
// the shared tokenizer, the backup engine's job settings and their parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Line buffers: the options line and the backup's spec lines are read 131
// characters at a time, the restore's spec lines 127.
inline constexpr int OPTIONS_LINE_SIZE = 132;
inline constexpr int SPEC_LINE_SIZE = 132;
inline constexpr int RESTORE_SPEC_LINE_SIZE = 128;
// Tokens are copied into buffers of this size.
inline constexpr size_t WORD_SIZE = 128;

// ---------------------------------------------------------------------------
// Job settings of the backup engine (defaults set by parse_backup_options).

extern uint8_t backup_type;      // 0 none, 1 full, 2 incremental, 3 differential
extern int changed_only;
extern int clear_archive;
extern int compress_flag;
extern int log_flag;
extern int totals_flag;
extern int preview_flag;
extern int overwrite_flag;
extern int delete_flag;
extern int format_always;
extern int format_ask;
extern int verify_flag;
extern int slow_flag;
extern uint16_t attr_mask;       // 06h: hidden and system files are found
extern uint16_t media_size;      // /M:n, 0 a DOS drive
extern uint16_t media_type;      // set by identify_drive for floppies, 0 for a DOS drive
extern char target_path[128];    // ends in a backslash
extern char target_drive;

// ---------------------------------------------------------------------------
// Command line and configuration file (both engines).

extern FILE* config_file;

// Fewer than one argument: 10; a second argument not starting "/C": 40.
void check_command_line(int argc, char** argv);
// Opens the configuration file (a host path) as text; failure ends with 11.
void open_config_file(const char* name);
// Reads one piece of a line (at most size - 1 characters) into buf; false at
// end of file.
bool read_line(char* buf, int size);
// Reads the options line; end of file ends with 12 and `empty_text`.
void read_options_line(char* buf, const char* empty_text);
// Cuts at the first ';', removes trailing white space, upper-cases.
void prepare_line(char* line);

// ---------------------------------------------------------------------------
// Tokenizer (both engines).

// next_word results.
inline constexpr int WORD_NONE = 0;       // no further token
inline constexpr int WORD_OK = 1;
inline constexpr int WORD_TOO_LONG = -1;  // dest holds the cut first WORD_SIZE - 1 characters

// Counts the tokens of `text` and starts next_word at its beginning. The
// text must stay alive while next_word is used.
int count_words(const char* text);
// Copies the next token into dest (WORD_SIZE bytes).
int next_word(char* dest);
// The parsers' refusal of an over-long or empty token: ends with 18.
void refuse_bad_word(int result, const char* word);

// ---------------------------------------------------------------------------
// Spec lines (lines 2 and following).

enum class spec_kind { include, include_all, exclude };
struct spec_line {
    spec_kind kind = spec_kind::include;
    bool subdirs = false;      // "/S" was given
    char* spec = nullptr;      // points into the line buffer
    char* second = nullptr;    // second word of an include line, or nullptr
};
// Splits a prepared line in place. Returns false for an empty line.
bool split_spec_line(char* line, spec_line& out);
// Reads the next non-empty spec line from the configuration file into buf
// (size bytes) and splits it; false at end of file.
bool read_spec_line(char* buf, int size, spec_line& out);

// ---------------------------------------------------------------------------
// Backup engine.

// Parses the options line (modified in place) into the job settings and
// runs the checks; errors end the program.
void parse_backup_options(char* line);
// Checks the floppy drive for media sizes 1-4 and sets media_type; ends
// with 24 or 25 when the drive or the disk does not fit.
void identify_drive(char drive);
