// The QXSIM_INTERRUPT hook (interrupt_hook.h).
#include "interrupt_hook.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace qxsim {

void InterruptIfAsked(std::uint32_t before, std::uint32_t after) {
    const char* setting = std::getenv("QXSIM_INTERRUPT");
    if (setting == nullptr || *setting == '\0') {
        return;
    }
    char* end = nullptr;
    const unsigned long at = std::strtoul(setting, &end, 10);
    if (at == 0 || !(before < at && at <= after)) {
        return;
    }
    int number = SIGINT;
#ifndef _WIN32
    const bool parent = std::strncmp(end, "@parent", 7) == 0;
    const char* name = parent ? end + 7 : end;
    // The closed terminal's and the service manager's signals, for the tests of a stop by them.
    if (std::strcmp(name, ":HUP") == 0) {
        number = SIGHUP;
    } else if (std::strcmp(name, ":TERM") == 0) {
        number = SIGTERM;
    }
    if (parent) {
        kill(getppid(), number);
        return;
    }
#endif
    std::raise(number);
}

} // namespace qxsim
