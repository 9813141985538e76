// qxflash --all: updates every connected unit at once, one worker process per unit (the same
// program with --serial), with a live status line per unit, a log file per unit, a summary
// table at the end and one JSON record per unit.
#pragma once

#include "worker_pool.h"

namespace qxcli {

// The settings of --all: those it shares with --watch.
struct AllConfig : PoolSettings {};

// Returns the exit status: that of the summary (0 only when every unit is done, 130 when the run
// was interrupted).
int RunAll(const AllConfig& config);

} // namespace qxcli
