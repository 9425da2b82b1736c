// The get_buf blocks as the restore engine uses them: the list block takes
// the index and the input buffer is the read buffer of the data files.
// Decoded bytes go to a buffer of their own sized for a chunk's worst case
// (the ring block is left unused).
#include "engines/common/get_buf.h"
#include "engines/common/paths.h"
#include "engines/restore/restore.h"

#include <vector>

namespace {
// One chunk decodes to at most 32768 bytes plus one string (8192 - 256).
std::vector<uint8_t> decode_out(32768 + 8192);
}

void restore_buffers() {
    allocate_buffers(RESTORE_RING_BLOCK_SIZE);
}

uint8_t* list_base() { return file_list; }
size_t list_capacity() { return file_list_size; }
uint8_t* read_buffer() { return input_buffer; }
size_t read_buffer_size() { return INPUT_BUFFER_SIZE; }
uint8_t* output_buffer() { return decode_out.data(); }
size_t output_buffer_size() { return decode_out.size(); }

// String forms of the path services (the library works on char buffers).
std::string str_dir_part(const std::string& path) {
    char buf[PATH_SIZE * 2] = {};
    std::string p = path.substr(0, PATH_SIZE * 2 - 1);
    dir_part(buf, p.c_str());
    return buf;
}

std::string str_file_name_part(const std::string& path) {
    char buf[PATH_SIZE * 2] = {};
    std::string p = path.substr(0, PATH_SIZE * 2 - 1);
    file_name_part(buf, p.c_str());
    return buf;
}

std::string str_base_name_part(const std::string& path) {
    char buf[PATH_SIZE * 2] = {};
    std::string p = path.substr(0, PATH_SIZE * 2 - 1);
    base_name_part(buf, p.c_str());
    return buf;
}

std::string str_shorten(const std::string& path, int max) {
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    shorten_path(buf.data(), max);
    return buf.data();
}

std::string str_full_path(const std::string& path) {
    char buf[PATH_SIZE] = {};
    if (path.size() >= PATH_SIZE)
        return path;
    path.copy(buf, path.size());
    full_path(buf, PATH_SIZE);
    return buf;
}
