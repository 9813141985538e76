// The words of a run's end that every front end shows.
#include "run_words.h"

#include "os.h"

std::string NoUnitHint() {
    return std::string("check cable and power, then qxflash --list") + plat::os::DeviceAccessHint();
}
