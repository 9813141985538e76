// The main of the Linux test programs that use umockdev's test bed: the bed works only under
// umockdev's preload library, so the program starts again under it first.
#include "ftdi_testbed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
        ::setenv("LD_PRELOAD", qxsim::MockPreload().c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("exec under umockdev");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
