#include <cstdio>
#include <string>

#include "engines/backup/driver.h"
#include "engines/backup/startup.h"
#include "engines/common/console.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
    std::string error;
    if (!dos::boot(argc, argv, error)) {
        std::fprintf(stderr, "kessave: %s\n", error.c_str());
        return EXIT_NO_MACHINE;
    }
    kessave_start(argc, argv);
    kessave_run();
    return 0;
}
