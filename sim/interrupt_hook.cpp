// The QXSIM_INTERRUPT hook (interrupt_hook.h).
#include "interrupt_hook.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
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
    int times = 1;
#ifndef _WIN32
    const bool parent = std::strncmp(end, "@parent", 7) == 0;
    std::string name = parent ? end + 7 : end;
    // "x2": the signal twice, as a closed terminal sends SIGHUP (the shell's and the kernel's).
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "x2") == 0) {
        times = 2;
        name.resize(name.size() - 2);
    }
    // The closed terminal's and the service manager's signals, for the tests of a stop by them.
    if (name == ":HUP") {
        number = SIGHUP;
    } else if (name == ":TERM") {
        number = SIGTERM;
    }
    if (parent) {
        for (int i = 0; i < times; ++i) {
            kill(getppid(), number);
        }
        return;
    }
#endif
    for (int i = 0; i < times; ++i) {
        std::raise(number);
    }
}

} // namespace qxsim
