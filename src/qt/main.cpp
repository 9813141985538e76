// Entry point of qxflash-gui, the Qt window of the updater. `--help` and `--version` print to
// standard output and exit before any window exists, so that they work without a display; an
// unknown QXFLASH_BACKEND is refused there too, as the command line refuses it. SIGINT, SIGTERM
// and SIGHUP stop a run under way and close the window, with exit status 130.
#include "CUSB_Flash.h"
#include "UsbFlash.h"
#include "backend_variable.h"
#include "os.h"

#include <QGuiApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Exit status for bad usage, as the command line's.
constexpr int kExitUsage = 64;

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
    // Outlives the loop and the form: a signal may come until the program returns.
    std::atomic<bool> stopRequests{false};
    plat::os::CatchStopRequests(stopRequests);
    // The desktop entry that docks match the window with (and read its launcher entry for).
    QGuiApplication::setDesktopFileName(QStringLiteral("qxflash-gui"));
    vcl::TApplication Application(argc, argv);
    return UsbFlashMain(Application, &stopRequests);
}
