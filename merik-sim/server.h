#pragma once
// The serving loop: one connection at a time, commands answered in order,
// faults played as the options say, until SIGINT or SIGTERM.

#include "merik-sim/commands.h"
#include "merik-sim/options.h"

namespace sim {

// Serves until a stop signal; returns the process exit status.
int Serve(const Options& options, Simulator& sim);

}  // namespace sim
