// The main of the Linux test programs that use umockdev's test bed: the bed works only under
// umockdev's preload library, so the program starts again under it first.
#include "ftdi_testbed.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qxsim::RunUnderMockPreload(argv)) {
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
