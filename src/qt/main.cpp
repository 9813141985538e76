// Entry point of qxflash-gui, the Qt window of the updater. `--version` prints the version and
// exits before any window exists, so that it works without a display.
#include "CUSB_Flash.h"
#include "UsbFlash.h"

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("qxflash-gui %s (firmware v%X.%02X, %s)\n", QXFLASH_VERSION,
                    static_cast<unsigned>(FW_VERSION >> 8),
                    static_cast<unsigned>(FW_VERSION & 0xFF), FW_DATE_TEXT);
        return 0;
    }
    vcl::TApplication Application(argc, argv);
    return UsbFlashMain(Application);
}
