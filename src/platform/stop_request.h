// Ctrl+C for a program that wants to end cleanly: the first Ctrl+C or SIGTERM (on Windows also
// Ctrl+Break and closing the console) only sets a flag that the program checks; the second ends
// the program at once, as without this.
#pragma once

namespace plat {

// Installs the handlers; call once, from the main thread, before starting any thread.
void CatchStopRequests();
// True once a stop was requested. Safe from any thread.
bool StopRequested();

} // namespace plat
