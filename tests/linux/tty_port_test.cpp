// The kernel backend's serial port on a plain pseudo-terminal: the read loop's three endings
// (all bytes, time-out with the bytes so far, hang-up), the purge, the errno mapping, and the
// open-failure lines that must fit the port's ErrorBuf.
#include "Cusbport.h"
#include "driver_stack.h"
#include "kernel_d2xx.h"
#include "scratch_dir.h"
#include "sim_clock.h"
#include "tty_device_list.h"
#include "tty_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using plat::tty::OpenFailure;
using plat::tty::TtyPort;

// A pseudo-terminal whose master side the test drives as the unit would.
class PtyPair {
  public:
    PtyPair() {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            node_ = name;
        }
    }
    ~PtyPair() {
        CloseMaster();
        if (slave_ >= 0) {
            ::close(slave_);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& Node() const { return node_; }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until what was sent has reached the line's input (a pty delivers it a moment later).
    bool ArrivedAtLine() const {
        pollfd line{slave_, POLLIN, 0};
        return ::poll(&line, 1, 5000) == 1;
    }
    std::string Received() const {
        char buffer[256];
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    // Our own descriptor of the line stays open so that closing the master is a hang-up.
    void CloseSlave() {
        ::close(slave_);
        slave_ = -1;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string node_;
};

class TtyPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pty_.Node().empty());
        OpenFailure failure;
        ASSERT_EQ(port_.Open(pty_.Node(), "", failure), FT_OK) << failure.error;
        port_.SetTimeouts(6000, 2000);
    }

    PtyPair pty_;
    TtyPort port_;
};

TEST_F(TtyPortTest, ReadReturnsOnceAllBytesHaveArrived) {
    qxtest::SimClock clock;
    pty_.Send("\x02\x0E\x10\x03");
    std::uint8_t buffer[4] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(port_.Read(buffer, 4, got), FT_OK);
    EXPECT_EQ(got, 4U);
    EXPECT_EQ(buffer[1], 0x0E);
}

TEST_F(TtyPortTest, ReadEndsAtTheTimeOutWithTheBytesSoFar) {
    // Simulated time that passes quickly: the 6000 ms run out after a few short polls.
    qxtest::SimClock clock(1000, 1, 1000);
    pty_.Send("\x02\x0E");
    std::uint8_t buffer[4] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(port_.Read(buffer, 4, got), FT_OK);
    EXPECT_EQ(got, 2U);
    EXPECT_GE(clock.Peek(), 1000U + 6000U);
}

TEST_F(TtyPortTest, AHangUpIsAnIoErrorForReadAndWrite) {
    qxtest::SimClock clock;
    pty_.CloseSlave();
    pty_.CloseMaster();
    std::uint8_t buffer[4] = {};
    std::uint32_t count = 0;
    EXPECT_EQ(port_.Read(buffer, 4, count), FT_IO_ERROR);
    EXPECT_EQ(port_.Write(buffer, 4, count), FT_IO_ERROR);
}

TEST_F(TtyPortTest, WritesReachTheLineUnchanged) {
    qxtest::SimClock clock;
    const std::uint8_t frame[] = {0x02, 0x02, 0x10, 0x00, 0x03, '\n', '\r'};
    std::uint32_t written = 0;
    ASSERT_EQ(port_.Write(frame, sizeof frame, written), FT_OK);
    EXPECT_EQ(written, sizeof frame);
    EXPECT_EQ(pty_.Received(), std::string(reinterpret_cast<const char*>(frame), sizeof frame));
}

TEST_F(TtyPortTest, PurgeDiscardsWhatHasArrived) {
    qxtest::SimClock clock;
    pty_.Send("garbled reply");
    ASSERT_TRUE(pty_.ArrivedAtLine());
    EXPECT_EQ(port_.Purge(FT_PURGE_RX), FT_OK);
    pty_.Send(std::string("\x02\x0E\x10\x00", 4));
    std::uint8_t buffer[4] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(port_.Read(buffer, 4, got), FT_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got),
              std::string("\x02\x0E\x10\x00", 4));
}

TEST_F(TtyPortTest, ASecondOpenOfAHeldPortSaysSo) {
    TtyPort second;
    OpenFailure failure;
    EXPECT_EQ(second.Open(pty_.Node(), "", failure), FT_DEVICE_NOT_OPENED);
    EXPECT_TRUE(failure.held);
}

TEST(TtyPortSettings, LinkSettingsAndLatencyFile) {
    PtyPair pty;
    TtyPort port;
    OpenFailure failure;
    const qxtest::ScratchDir dir;
    const std::string latency = dir.File("latency_timer");
    {
        FILE* file = std::fopen(latency.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("16\n", file);
        std::fclose(file);
    }
    ASSERT_EQ(port.Open(pty.Node(), latency, failure), FT_OK);
    EXPECT_EQ(port.SetBaudRate(460800), FT_OK);
    EXPECT_EQ(port.SetBaudRate(123456), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(port.SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    EXPECT_EQ(port.SetDataCharacteristics(9, FT_STOP_BITS_1, FT_PARITY_NONE), FT_INVALID_PARAMETER);
    // A pseudo-terminal has no TIOCSSERIAL: the sysfs file takes the latency.
    port.SetLatencyTimer(2);
    EXPECT_EQ(port.LatencyTimer(), 2);
    char text[8] = {};
    FILE* file = std::fopen(latency.c_str(), "r");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
    std::fclose(file);
    EXPECT_STREQ(text, "2");
}

// What lies at the node decides how an open fails: the status the backend reports and the errno
// that the user's message is made from.
enum class NodeKind { Missing, Socket, InsideAFile, Directory, Unreadable };

struct OpenCase {
    const char* name;
    NodeKind kind;
    FT_STATUS status;
    int error;
};

std::string MakeNode(const qxtest::ScratchDir& dir, NodeKind kind) {
    switch (kind) {
    case NodeKind::Missing:
        return dir.File("ttyUSB9");
    case NodeKind::Socket: {
        const std::string path = dir.File("s");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        ::close(fd); // the socket's node stays
        return path;
    }
    case NodeKind::InsideAFile:
        std::fclose(std::fopen(dir.File("f").c_str(), "w"));
        return dir.File("f") + "/tty";
    case NodeKind::Directory:
        return dir.Path().string();
    case NodeKind::Unreadable:
        std::fclose(std::fopen(dir.File("u").c_str(), "w"));
        ::chmod(dir.File("u").c_str(), 0);
        return dir.File("u");
    }
    return "";
}

class TtyOpenFailure : public ::testing::TestWithParam<OpenCase> {};

struct OpenAttempt {
    FT_STATUS status = FT_OTHER_ERROR;
    OpenFailure failure;
};

OpenAttempt OpenNode(const std::string& node) {
    OpenAttempt attempt;
    TtyPort port;
    attempt.status = port.Open(node, "", attempt.failure);
    return attempt;
}

// Root opens a file of mode 000, so as root the open runs in a child that has become nobody
// first; the child sends its attempt back through a pipe.
OpenAttempt OpenNodeUnprivileged(const qxtest::ScratchDir& dir, const std::string& node) {
    if (::geteuid() != 0) {
        return OpenNode(node);
    }
    constexpr uid_t kNobody = 65534;
    EXPECT_EQ(::chmod(dir.Path().c_str(), 0711), 0); // nobody may pass through, not list
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        const OpenAttempt attempt = OpenNode(node);
        const bool sent = ::write(fds[1], &attempt, sizeof attempt) == sizeof attempt;
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    OpenAttempt attempt;
    const bool received = ::read(fds[0], &attempt, sizeof attempt) == sizeof attempt;
    ::close(fds[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child could not become nobody or report (status " << status << ")";
    EXPECT_TRUE(received);
    return attempt;
}

TEST_P(TtyOpenFailure, GivesTheStatusOfTheErrno) {
    const OpenCase& c = GetParam();
    EXPECT_EQ(plat::tty::StatusFromErrno(c.error), c.status);
    qxtest::ScratchDir dir;
    const std::string node = MakeNode(dir, c.kind);
    const OpenAttempt attempt =
        c.kind == NodeKind::Unreadable ? OpenNodeUnprivileged(dir, node) : OpenNode(node);
    EXPECT_EQ(attempt.status, c.status);
    EXPECT_EQ(attempt.failure.error, c.error);
    EXPECT_FALSE(attempt.failure.held);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TtyOpenFailure,
    ::testing::Values(OpenCase{"Missing", NodeKind::Missing, FT_DEVICE_NOT_FOUND, ENOENT},
                      OpenCase{"Socket", NodeKind::Socket, FT_IO_ERROR, ENXIO},
                      OpenCase{"InsideAFile", NodeKind::InsideAFile, FT_OTHER_ERROR, ENOTDIR},
                      OpenCase{"Directory", NodeKind::Directory, FT_OTHER_ERROR, EISDIR},
                      OpenCase{"Unreadable", NodeKind::Unreadable, FT_DEVICE_NOT_OPENED, EACCES}),
    [](const auto& info) { return std::string(info.param.name); });

// The errors that no node on a test machine produces at will: what the line, the kernel or the
// library report in the middle of a transfer.
TEST(TtyErrors, TheRestMapAsTheLibraryWouldReportThem) {
    const struct {
        int error;
        FT_STATUS status;
    } cases[] = {
        {EIO, FT_IO_ERROR},
        {ENODEV, FT_IO_ERROR},
        {EBADF, FT_INVALID_HANDLE},
        {EBUSY, FT_DEVICE_NOT_OPENED},
        {ENOMEM, FT_INSUFFICIENT_RESOURCES},
        {EINVAL, FT_INVALID_PARAMETER},
        {ENOTTY, FT_NOT_SUPPORTED},
        {EDOM, FT_OTHER_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::tty::StatusFromErrno(c.error), c.status) << c.error;
    }
}

TEST(TtyOpenErrors, ReportTheKindThatAUserCanActOn) {
    const struct {
        bool held;
        int error;
        d2xx::OpenErrorKind kind;
    } cases[] = {
        {true, EBUSY, d2xx::OpenErrorKind::Held},
        {true, 0, d2xx::OpenErrorKind::Held},
        {false, EACCES, d2xx::OpenErrorKind::PermissionDenied},
        {false, EPERM, d2xx::OpenErrorKind::PermissionDenied},
        {false, ENOENT, d2xx::OpenErrorKind::None},
        {false, EIO, d2xx::OpenErrorKind::None},
    };
    for (const auto& c : cases) {
        plat::tty::OpenFailure failure;
        failure.held = c.held;
        failure.error = c.error;
        EXPECT_EQ(plat::tty::OpenErrorKindOf(failure), c.kind) << c.held << " " << c.error;
    }
}

TEST(TtyDeviceList, TypeAndLocationAsTheLibraryGivesThem) {
    EXPECT_EQ(plat::tty::DeviceTypeOf(0x0600), 5U); // FT232R
    EXPECT_EQ(plat::tty::DeviceTypeOf(0x0700), 6U); // FT2232H
    EXPECT_EQ(plat::tty::DeviceTypeOf(0x1000), 9U); // FT-X
    EXPECT_EQ(plat::tty::DeviceTypeOf(0x0300), 3U); // unknown
    EXPECT_EQ(plat::tty::LocationOf(1, "2", 0, 1), 0x12U);
    EXPECT_EQ(plat::tty::LocationOf(3, "1.4", 0, 1), 0x314U);
    EXPECT_EQ(plat::tty::LocationOf(3, "1.4", 1, 2), 0x3142U);
}

TEST(TtyBackendChoice, ByEnvironment) {
    const struct {
        const char* value;
        plat::tty::Backend backend;
    } cases[] = {
        {nullptr, plat::tty::Backend::Automatic},
        {"d2xx", plat::tty::Backend::Library},
        {"kernel", plat::tty::Backend::Kernel},
        {"KERNEL", plat::tty::Backend::Automatic},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            ::unsetenv("QXFLASH_BACKEND");
        } else {
            ::setenv("QXFLASH_BACKEND", c.value, 1);
        }
        EXPECT_EQ(plat::tty::BackendFromEnvironment(), c.backend) << (c.value ? c.value : "unset");
    }
    ::unsetenv("QXFLASH_BACKEND");
}

} // namespace
