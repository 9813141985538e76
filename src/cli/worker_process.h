// The --all runner's workers: child processes of the platform layer (os.h), whose standard output
// and standard error both arrive through one pipe, with standard input from the null device.
#pragma once

#include "os.h"

namespace qxcli {

using WorkerProcess = plat::os::ChildProcess;
using plat::os::SelfExecutable;

} // namespace qxcli
