// The set being restored is the set format module's set name and stamp, so
// that write_log_copies names and stamps the copies of a rebuilt index.
#include "engines/backup/set_format.h"
#include "engines/restore/restore.h"

#include <cstring>

namespace {
std::string name_copy;
}

const std::string& current_set_name() {
    name_copy = set_name;
    return name_copy;
}

void set_current_set(std::string_view name) {
    // The field holds a DOS base name; ks_s_opt refuses longer ones.
    size_t n = std::min(name.size(), sizeof set_name - 1);
    std::memcpy(set_name, name.data(), n);
    set_name[n] = '\0';
}

uint16_t current_set_date() { return set_date; }
uint16_t current_set_time() { return set_time; }

void set_current_stamp(uint16_t date, uint16_t time) {
    set_date = date;
    set_time = time;
}
