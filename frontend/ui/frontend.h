// The kestrix session: the application object, the main window with its
// screens, the action queue and the actions. One session per process; it
// ends either at the exit or with a launch plan for keshand.
#pragma once

#include "frontend/core/launch.h"
#include "frontend/core/model.h"
#include "frontend/core/startup.h"

#include <optional>
#include <string>

namespace ui {

struct SessionEnd {
    bool launch = false;
    fe::LaunchPlan plan;   // with launch: what to execute
};

struct SessionSetup {
    fe::CommandLine cl;
    std::string exe_dir;   // host directory of the kestrix program
    int note = 0;          // a message to show first (a failed hand-over: -13)
};

// Builds the screen, runs the main loop and tears the screen down again.
SessionEnd run_session(const SessionSetup& setup, int argc, char** argv);

} // namespace ui
