#include "engines/backup/driver.h"

// Filled in by the backup driver.
void kessave_run() {}
