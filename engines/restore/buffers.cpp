// The get_buf blocks as the restore engine uses them: the list block takes
// the index, the input buffer is the read buffer of the data files, and
// decoded bytes are placed from the ring block's ring_base on (the block is
// sized for a chunk's worst case: 32768 bytes plus one string).
#include "engines/common/get_buf.h"
#include "engines/common/paths.h"
#include "engines/restore/restore.h"

#include <vector>

void restore_buffers() {
    allocate_buffers(RESTORE_RING_BLOCK_SIZE);
}

uint8_t* list_base() { return file_list; }
size_t list_capacity() { return file_list_size; }
uint8_t* read_buffer() { return input_buffer; }
size_t read_buffer_size() { return INPUT_BUFFER_SIZE; }
uint8_t* output_buffer() { return ring_base; }
size_t output_buffer_size() { return static_cast<size_t>(ring_end - ring_base); }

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
