// A test hook of the simulator: QXSIM_INTERRUPT=N raises SIGINT in this process once request N
// has been handled, as a user's Ctrl+C would arrive during it; N@parent sends it to the parent
// process instead (the --all runner of a worker; POSIX only). A suffix ":HUP" or ":TERM" sends
// SIGHUP or SIGTERM instead of SIGINT (POSIX only): "300:HUP", "300@parent:TERM". Read on each
// write, so that a test can set it per run.
#pragma once

#include <cstdint>

namespace qxsim {

// Called after a write that took the unit's request count from `before` to `after`.
void InterruptIfAsked(std::uint32_t before, std::uint32_t after);

} // namespace qxsim
