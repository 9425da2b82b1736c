#include "engines/common/get_buf.h"

uint16_t* dir_lengths = nullptr;
char** dir_table = nullptr;
uint8_t* track_buffer = nullptr;
uint8_t* input_buffer = nullptr;
uint8_t* file_list = nullptr;
uint32_t file_list_size = 0;
uint8_t* list_end = nullptr;
uint8_t* dir_queue_pos = nullptr;
uint8_t* walk_pos = nullptr;
uint8_t* list_cursor = nullptr;
uint8_t* verify_buffer = nullptr;
uint8_t* ring_base = nullptr;
uint8_t* ring_start = nullptr;
uint8_t* ring_end = nullptr;
uint8_t* put = nullptr;
uint8_t* take = nullptr;
uint8_t* keep = nullptr;
uint8_t* upper_end = nullptr;

void allocate_buffers(uint32_t) {}
void allocate_output_ring(int) {}
void free_buffers() {}
uint32_t largest_free_block() { return 0; }
uint32_t ring_memory_size() { return 0; }
