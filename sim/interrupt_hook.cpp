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
#ifndef _WIN32
    if (std::strcmp(end, "@parent") == 0) {
        kill(getppid(), SIGINT);
        return;
    }
#endif
    std::raise(SIGINT);
}

} // namespace qxsim
