#include "engines/common/console.h"

#include <cstdlib>

area_list button_bar{};
int lower_top = 21;
int lower_bottom = 23;
int16_t lines_to_show = 14;
int list_long_page = 0;
uint8_t color_slots[8] = {0x1F, 0x1F, 0xF0, 0xF0, 0x9F, 0x1B, 0xCF, 0x70};
int mono_flag = 0;
int quiet_exit = 0;
int mouse_present = 0;
int mouse_col = 0, mouse_row = 0;
const char progress_bar_text[] = ".......20|.......40|.......60|.......80|......100|";

void init_screen(const char*) {}
void fatal_exit(int code, const char*, ...) { std::exit(code); }
int show_text(const char*, ...) { return 0; }
void open_lower_window(int) {}
void close_lower_window() {}
void draw_box(int, int, int, int) {}
void set_color(uint8_t) {}
void open_message_center() {}
void close_message_center() {}
int message_prompt(const char*, const char*, const char*, const char*, ...) { return 13; }
int confirm_exit() { return 0; }
void wait_any_key(int) {}
int get_key(int) { return 0; }
void add_button(area_list*, const char*, const char*) {}
void add_key_button(area_list*, const char*, const char*, uint16_t) {}
void add_area(area_list*, uint16_t, int, int, int, int) {}
void clear_areas(area_list*) {}
void push_areas(area_list*) {}
void pop_areas(area_list*) {}
void show_progress(uint32_t, uint32_t) {}
int poll_list_keys() { return 0; }
void show_paused_buttons() {}
void show_running_buttons() {}
void hide_cursor() {}
void restore_cursor() {}
void beep() {}
