#include "engines/backup/options.h"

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

void check_command_line(int, char**) {}
void open_config_file(const char*) {}
bool read_line(char*, int) { return false; }
void read_options_line(char*, const char*) {}
void prepare_line(char*) {}
int count_words(const char*) { return 0; }
int next_word(char* dest) { dest[0] = 0; return WORD_NONE; }
void refuse_bad_word(int, const char*) {}
bool split_spec_line(char*, spec_line&) { return false; }
bool read_spec_line(char*, int, spec_line&) { return false; }
void parse_backup_options(char*) {}
void identify_drive(char) {}
