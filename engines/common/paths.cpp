#include "engines/common/paths.h"

void check_drive(char) {}
uint32_t free_bytes(char) { return 0; }
char* shorten_path(char* path, int) { return path; }
void dir_part(char* dest, const char*) { dest[0] = 0; }
void file_name_part(char* dest, const char*) { dest[0] = 0; }
void base_name_part(char* dest, const char*) { dest[0] = 0; }
void replace_file_name(char*, const char*, size_t) {}
void replace_base_name(char*, const char*, size_t) {}
void full_path(char*, size_t) {}
void drive_cwd(char, char* dest, size_t) { dest[0] = 0; }
int change_dir(char*) { return 0; }
void mark_time() {}
dos::Time elapsed_time() { return {}; }
int two_seconds_passed() { return 1; }
