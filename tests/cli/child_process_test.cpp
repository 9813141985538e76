// A worker process gets the pipe to its runner and the null device, nothing else of the runner:
// a station opens a log file per unit, and a worker that inherited them would hold every log of
// the units started before it.
#include "worker_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

namespace qxcli {
namespace {

TEST(ChildProcess, InheritsOnlyItsStandardStreams) {
    // Opened as std::ofstream and fopen open them: without O_CLOEXEC.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    WorkerProcess child;
    std::string error;
    // The shell's own listing of its descriptors: /proc/self is ls itself, so ask for the shell's.
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "ls /proc/$$/fd"}, error)) << error;
    std::string out;
    char buffer[256];
    for (std::size_t got = 0; (got = child.Read(buffer, sizeof buffer)) > 0;) {
        out.append(buffer, got);
    }
    EXPECT_EQ(child.Wait(), 0);
    ::close(stray);
    EXPECT_EQ(out, "0\n1\n2\n");
}

} // namespace
} // namespace qxcli
#endif
