#include "engines/backup/driver.h"

int main() {
    kessave_run();
    return 0;
}
