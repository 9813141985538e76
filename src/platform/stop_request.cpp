// Stop requests through POSIX signals or the Windows console's control handler.
#include "stop_request.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace plat {

namespace {

std::atomic<bool> gStopRequested{false};

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD) {
    if (gStopRequested.exchange(true)) {
        return FALSE; // the default handler ends the process
    }
    return TRUE;
}
#else
void OnSignal(int signal) {
    if (gStopRequested.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}
#endif

} // namespace

void CatchStopRequests() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool StopRequested() {
    return gStopRequested.load();
}

} // namespace plat
