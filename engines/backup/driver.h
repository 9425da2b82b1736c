// The backup engine's main flow, after start-up and the options line.
#pragma once

void kessave_run();
