// Entry point of qxflash-gui, the Qt window of the updater. `--help` and `--version` print to
// standard output and exit before any window exists, so that they work without a display; an
// unknown QXFLASH_BACKEND is refused there too, as the command line refuses it. SIGINT, SIGTERM
// and SIGHUP stop a run under way and close the window, with exit status 130. Without a display
// it says so and exits with 1.
#include "CUSB_Flash.h"
#include "UsbFlash.h"
#include "backend_variable.h"
#include "exit_status.h"
#include "os.h"

#include <QGuiApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void PrintHelp() {
    std::printf(
        "Usage: qxflash-gui [Qt options]\n"
        "       qxflash-gui --help | --version\n"
        "\n"
        "Updates the firmware of an Orvo MADI-QX to v%X.%02X (%s) in a window:\n"
        "Start finds the unit, reads its version and verifies its image; when the unit\n"
        "needs the new one, Continue programs it. Close ends the program. Every step is\n"
        "reported in the window's log; Ctrl+S or the log's context menu saves it.\n"
        "SIGINT, SIGTERM and SIGHUP stop a run at its next request and close the window\n"
        "(exit status 130).\n"
        "For scripts and service benches use the command line qxflash (qxflash --help).\n"
        "\n"
        "  -h, --help     show this help\n"
        "  --version      show the version\n"
        "Qt's own options, such as -platform NAME and -display DISPLAY, are accepted.\n"
        "\n"
        "Environment: QXFLASH_BACKEND=d2xx uses FTDI's library alone, =kernel the kernel's\n"
        "serial driver alone (unset: the library when it is installed); QXFLASH_RECORD=FILE\n"
        "records every call into the driver into FILE.\n",
        static_cast<unsigned>(FW_VERSION >> 8), static_cast<unsigned>(FW_VERSION & 0xFF),
        FW_DATE_TEXT);
}

// Whether the arguments or the environment name a display or a platform for Qt. Without one
// Qt aborts and advises reinstalling, which would not help.
bool DisplayNamed(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-platform", "--platform", "-display", "--display"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("qxflash-gui %s (firmware v%X.%02X, %s)\n", QXFLASH_VERSION,
                        static_cast<unsigned>(FW_VERSION >> 8),
                        static_cast<unsigned>(FW_VERSION & 0xFF), FW_DATE_TEXT);
            return 0;
        }
    }
    std::string backendError;
    if (!plat::BackendVariableAccepted(std::getenv("QXFLASH_BACKEND"), backendError)) {
        std::fprintf(stderr, "qxflash-gui: %s\n", backendError.c_str());
        return kExitUsage;
    }
    if (!DisplayNamed(argc, argv)) {
        std::fprintf(stderr, "qxflash-gui: no display to show the window on (DISPLAY and "
                             "WAYLAND_DISPLAY are not set); without one, use the command line "
                             "qxflash\n");
        return kExitFailed;
    }
    // Outlives the loop and the form: a signal may come until the program returns.
    std::atomic<bool> stopRequests{false};
    plat::os::CatchStopRequests(stopRequests);
    // The desktop entry that docks match the window with (and read its launcher entry for).
    QGuiApplication::setDesktopFileName(QStringLiteral("qxflash-gui"));
    vcl::TApplication Application(argc, argv);
    return UsbFlashMain(Application, &stopRequests);
}
