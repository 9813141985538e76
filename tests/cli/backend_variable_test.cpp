// The start-up check of QXFLASH_BACKEND: which values pick a backend, and the usage error that
// names the valid ones for any other.
#include "backend_variable.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(BackendVariable, AcceptsTheBackendsAndTheAutomaticChoice) {
    if (!kBackendVariableChecked) {
        GTEST_SKIP() << "the variable is read on Linux only";
    }
    const char* const cases[] = {nullptr, "", "d2xx", "kernel"};
    for (const char* value : cases) {
        std::string error;
        EXPECT_TRUE(BackendVariableAccepted(value, error)) << (value ? value : "unset");
        EXPECT_EQ(error, "") << (value ? value : "unset");
    }
}

TEST(BackendVariable, RefusesAnyOtherValueAndNamesTheValidOnes) {
    if (!kBackendVariableChecked) {
        GTEST_SKIP() << "the variable is read on Linux only";
    }
    // The backend reads the value exactly: a different case or a stray blank picks nothing.
    const char* const cases[] = {"bogus", "KERNEL", "d2xx ", " kernel", "auto", "ftdi_sio"};
    for (const char* value : cases) {
        std::string error;
        EXPECT_FALSE(BackendVariableAccepted(value, error)) << value;
        EXPECT_EQ(error, "QXFLASH_BACKEND=" + std::string(value) +
                             " is not a backend: use d2xx or kernel, or leave it unset")
            << value;
    }
}

} // namespace
} // namespace plat
