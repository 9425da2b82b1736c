// Start-up of the backup engine, up to the end of the options line.
#pragma once

#include "platform/dos.h"

extern dos::Time start_time;   // taken first thing

void kessave_start(int argc, char** argv);
