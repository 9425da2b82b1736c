#include <cstdio>
#include <string>

#include "engines/backup/driver.h"
#include "engines/backup/startup.h"
#include "platform/dos.h"

// The machine layer could not start (no usable drive map, a broken
// environment). Exit code 1 means "backup done" and every code up to 60 has
// its meaning, so this one lies outside the table.
constexpr int EXIT_NO_MACHINE = 70;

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
