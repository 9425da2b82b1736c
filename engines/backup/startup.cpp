#include "engines/backup/startup.h"

dos::Time start_time{};

void kessave_start(int, char**) {}
