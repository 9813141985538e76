// Whole updates through the kernel backend, in an umockdev test bed: FTDI bridges with their
// ttyUSB nodes, each backed by a pseudo-terminal whose other side serves the simulated unit.
// Runs in this process (the command line's run host, simulated time) where one process will do,
// and as qxflash processes where the environment decides (backend choice, permissions). The
// program puts itself under umockdev's preload library first.
#include "Cusbport.h"
#include "cli_host.h"
#include "d2xx_extension.h"
#include "ftdi_testbed.h"
#include "golden.h"
#include "kernel_d2xx.h"
#include "platform.h"
#include "pty_server.h"
#include "run_harness.h"
#include "scratch_dir.h"
#include "sim_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using qxtest::ExpectedLog;

const std::string kOpenFailed = ExpectedLog::OpenLine(1) + ". . . ERROR ";
// A child that could not drop the capabilities that pass permission checks.
constexpr int kCannotDropPrivileges = 99;

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;
    Failure failure = Failure::None; // of a run in this process
};

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Runs qxflash with `environment` added, optionally without the capabilities that let root
// pass file permissions, and collects its standard output and exit status.
Outcome RunQxflash(const std::vector<std::string>& environment, bool unprivileged = false,
                   std::vector<std::string> arguments = {"--yes"}) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    for (const std::string& setting : environment) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        variables.erase(
            std::remove_if(variables.begin(), variables.end(),
                           [&name](const std::string& v) { return v.rfind(name, 0) == 0; }),
            variables.end());
        variables.push_back(setting);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    char exe[] = QXFLASH_EXE;
    std::vector<char*> argv{exe};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    Outcome outcome;
    // Between fork and exec the child calls nothing that umockdev's preload wraps (open, close,
    // ...): another thread may hold the preload's lock at the fork, and the child would wait
    // for it for ever. Everything it needs is opened here, closed on exec.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return outcome;
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(devNull, 0);
        if (unprivileged && ::geteuid() == 0) {
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
                    ::_exit(kCannotDropPrivileges);
                }
            }
        }
        ::execve(exe, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(devNull);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.lines = SplitLines(out);
    return outcome;
}

bool FileHoldsRelease(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return flash.size() == 0x40000 && std::memcmp(flash.data(), FW_IMAGE, FW_IMAGE_SIZE) == 0 &&
           std::memcmp(flash.data() + FW_VERSION_ADDR, FW_VERSION_RECORD, 4) == 0;
}

class KernelBackend : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("QXFLASH_BACKEND", "kernel", 1); }
    void TearDown() override { ::unsetenv("QXFLASH_BACKEND"); }

    // Adds a bridge whose unit starts as `settings` say (QXSIM_* names, ';'-separated).
    // Without `forwardIoctls` reads and writes skip umockdev's socket (faster; no unplug).
    int AddUnit(const std::string& settings, qxsim::BridgeSetup setup = {},
                bool forwardIoctls = true) {
        qxsim::Config config;
        std::string error;
        EXPECT_TRUE(qxsim::ApplySettings(config, settings, &error)) << error;
        const int bridge = testbed_.AddBridge(setup, forwardIoctls);
        EXPECT_GE(bridge, 0);
        auto server = std::make_unique<qxsim::PtyServer>(testbed_.MasterFd(bridge), config);
        server->OnVanish([this, bridge] { testbed_.Unplug(bridge); });
        EXPECT_TRUE(server->Start());
        servers_.push_back(std::move(server));
        return bridge;
    }

    // qxflash --yes in this process.
    static Outcome Run() {
        std::string out;
        qxcli::RunConfig config;
        config.mode = qxcli::RunMode::Program;
        config.out = [&out](const std::string& piece) { out += piece; };
        Outcome outcome;
        RunResult result;
        outcome.status = qxcli::RunUpdate(config, &result);
        outcome.lines = SplitLines(out);
        outcome.failure = result.failure;
        return outcome;
    }

    bool UnitHoldsRelease(int bridge) {
        std::vector<std::uint8_t> flash(FW_IMAGE_SIZE);
        std::uint8_t record[4] = {};
        qxsim::PtyServer& server = *servers_.at(static_cast<std::size_t>(bridge));
        return server.PeekFlash(0, FW_IMAGE_SIZE, flash.data()) &&
               server.PeekFlash(FW_VERSION_ADDR, 4, record) &&
               std::memcmp(flash.data(), FW_IMAGE, FW_IMAGE_SIZE) == 0 &&
               std::memcmp(record, FW_VERSION_RECORD, 4) == 0;
    }

    std::uint32_t Requests(int bridge) {
        return servers_.at(static_cast<std::size_t>(bridge))->RequestCount();
    }

    static std::vector<std::string> UpdatedLog() { return golden::Log("updated"); }
    static std::vector<std::string> VerifiedLog() { return golden::Log("verified"); }

    // Declared first: the servers use the test bed's pseudo-terminals and stop before it goes.
    qxsim::FtdiTestbed testbed_;
    std::vector<std::unique_ptr<qxsim::PtyServer>> servers_;
};

TEST_F(KernelBackend, UpdatesAnOutOfDateUnitAndSetsLowLatency) {
    qxtest::SimClock clock;
    const int unit = AddUnit("QXSIM_FLASH=old");
    const Outcome run = Run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, UpdatedLog());
    EXPECT_TRUE(UnitHoldsRelease(unit));
    EXPECT_EQ(Requests(unit), 1U + 20 + 2 + 3 + 661 + 661);
    // The pseudo-terminal knows no TIOCSSERIAL, so the port's sysfs file took the latency.
    std::ifstream latency(testbed_.LatencyFile(unit));
    std::string value;
    latency >> value;
    EXPECT_EQ(value, "2");
}

// The frame's end byte becomes the event character through the chip's USB device node, after the
// link set-up (the latency is set) and before the first request; the log does not change.
TEST_F(KernelBackend, SetsTheEventCharacterAfterTheLinkSetUp) {
    qxtest::SimClock clock;
    const int unit = AddUnit("QXSIM_FLASH=old");
    std::vector<std::string> seen;
    testbed_.OnEventChar(unit, [&](std::uint8_t character, bool enabled) {
        std::ifstream latency(testbed_.LatencyFile(unit));
        std::string value;
        latency >> value;
        seen.push_back(std::to_string(character) + (enabled ? " on" : " off") + ", latency " +
                       value + ", requests " + std::to_string(Requests(unit)));
    });
    const Outcome run = Run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, UpdatedLog());
    EXPECT_EQ(seen, (std::vector<std::string>{"3 on, latency 2, requests 0"}));
}

// Without write access to the USB device node the tool goes on as before, says nothing in the
// log, and --list says that the unit stays on its latency timer.
TEST_F(KernelBackend, WithoutAccessToTheUsbNodeTheListSaysSo) {
    const int unit = AddUnit("QXSIM_FLASH=old");
    ASSERT_EQ(::chmod(testbed_.UsbNodeFile(unit).c_str(), 0444), 0);
    const Outcome run = RunQxflash({"QXFLASH_BACKEND=kernel"}, true);
    const Outcome list = RunQxflash({"QXFLASH_BACKEND=kernel"}, true, {"--list", "--json"});
    ::chmod(testbed_.UsbNodeFile(unit).c_str(), 0664);
    const Outcome allowed = RunQxflash({"QXFLASH_BACKEND=kernel"}, true, {"--list", "--json"});
    if (run.status == kCannotDropPrivileges) {
        GTEST_SKIP() << "root here, and its file-permission capabilities cannot be dropped";
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, UpdatedLog());
    EXPECT_EQ(testbed_.EventCharRequests(unit), 0);
    EXPECT_NE(Join(list.lines).find("\"event_char\": false"), std::string::npos)
        << Join(list.lines);
    EXPECT_NE(Join(allowed.lines).find("\"event_char\": true"), std::string::npos);
}

TEST_F(KernelBackend, AnUpToDateUnitIsOnlyVerified) {
    qxtest::SimClock clock;
    const int unit = AddUnit("QXSIM_FLASH=current");
    const Outcome run = Run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, VerifiedLog());
    EXPECT_EQ(Requests(unit), 1U + 20 + 661);
}

TEST_F(KernelBackend, NoFtdiBridge) {
    qxtest::SimClock clock;
    qxsim::BridgeSetup other;
    other.vendor = "067b"; // another maker's USB serial bridge
    other.description = "KVR Vantor Voro";
    AddUnit("QXSIM_FLASH=old", other);
    const Outcome run = Run();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{kOpenFailed,
                                        "*** Error (USB) *** : No USB device(s) connected *** "}));
    EXPECT_EQ(Requests(0), 0U);
}

TEST_F(KernelBackend, OnlyAnFtdiBridgeWithAnotherDescription) {
    qxtest::SimClock clock;
    qxsim::BridgeSetup other;
    other.description = "FT232R USB UART";
    AddUnit("QXSIM_FLASH=old", other);
    const Outcome run = Run();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             kOpenFailed, "*** Error (UDR) *** : USB Device(s) found, but no "
                                          "'Quellordan Orvo REDU2-QX2' connected ***"}));
}

TEST_F(KernelBackend, OfTwoMatchingUnitsTheFirstIsUsed) {
    qxtest::SimClock clock;
    qxsim::BridgeSetup second;
    second.serial = "QXS00002";
    const int first = AddUnit("QXSIM_FLASH=old");
    const int other = AddUnit("QXSIM_FLASH=old", second);
    const Outcome run = Run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, UpdatedLog());
    EXPECT_TRUE(UnitHoldsRelease(first));
    EXPECT_EQ(Requests(other), 0U);
    EXPECT_FALSE(UnitHoldsRelease(other));
}

TEST_F(KernelBackend, APortHeldByAnotherProgramIsNamed) {
    qxtest::SimClock clock;
    const int unit = AddUnit("QXSIM_FLASH=old");
    const int holder = ::open(testbed_.Node(unit).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Outcome run = Run();
    ::close(holder);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.lines,
        (std::vector<std::string>{
            kOpenFailed, "*** Error (USB) *** : /dev/ttyUSB0 is in use by another program ***"}));
    EXPECT_EQ(run.failure, Failure::NodeInUse);
    EXPECT_EQ(Requests(unit), 0U);
}

TEST_F(KernelBackend, PermissionDeniedNamesTheNodeAndTheFix) {
    const int unit = AddUnit("QXSIM_FLASH=old");
    const char* line = ::ptsname(testbed_.MasterFd(unit));
    ASSERT_NE(line, nullptr);
    const std::string pts = line;
    ASSERT_EQ(::chmod(pts.c_str(), 0), 0);
    const Outcome run = RunQxflash({"QXFLASH_BACKEND=kernel"}, true);
    ::chmod(pts.c_str(), 0620);
    if (run.status == kCannotDropPrivileges) {
        GTEST_SKIP() << "root here, and its file-permission capabilities cannot be dropped";
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{kOpenFailed,
                                        "*** Error (USB) *** : Permission denied on /dev/ttyUSB0: "
                                        "install 60-qxflash.rules or join group dialout ***"}));
    EXPECT_EQ(Requests(unit), 0U);
}

// Frame faults on the wire end on the same log and status as through the simulator library.
struct WireFault {
    const char* faults;
    bool timesOut; // the run waits out a read time-out
};

void PrintTo(const WireFault& fault, std::ostream* out) {
    *out << fault.faults;
}

class KernelBackendFaults : public KernelBackend,
                            public ::testing::WithParamInterface<WireFault> {};

TEST_P(KernelBackendFaults, EndAsThroughTheLibrary) {
    const WireFault& fault = GetParam();
    const std::string settings = std::string("QXSIM_FLASH=old;QXSIM_FAULTS=") + fault.faults;
    AddUnit(settings);
    Outcome tty;
    if (fault.timesOut) {
        qxtest::SimClock clock(1000, 4, 2000); // the 6000 ms pass after a few short polls
        tty = Run();
    } else {
        qxtest::SimClock clock;
        tty = Run();
    }
    const Outcome library =
        RunQxflash({"QXFLASH_BACKEND=d2xx", "LD_LIBRARY_PATH=" QXSIM_DIR, "QXSIM_FLASH=old",
                    std::string("QXSIM_FAULTS=") + fault.faults, "QXSIM_FLASH_FILE="});
    EXPECT_EQ(tty.status, 1);
    EXPECT_EQ(library.status, 1);
    EXPECT_EQ(Join(tty.lines), Join(library.lines));
    ASSERT_GE(tty.lines.size(), 2U);
    EXPECT_EQ(tty.lines[tty.lines.size() - 2].substr(tty.lines[tty.lines.size() - 2].size() - 6),
              "ERROR ");
}

INSTANTIATE_TEST_SUITE_P(Wire, KernelBackendFaults,
                         ::testing::Values(WireFault{"nack@30", false},
                                           WireFault{"badsof@5", false},
                                           WireFault{"badeof@24", false},
                                           WireFault{"badcode@23", false},
                                           WireFault{"short@1", true}, WireFault{"noreply@1", true},
                                           WireFault{"vanish@30", false}),
                         [](const auto& info) {
                             std::string name = info.param.faults;
                             std::replace(name.begin(), name.end(), '@', '_');
                             return name;
                         });

TEST_F(KernelBackend, UnpluggedDuringProgramming) {
    qxtest::SimClock clock;
    const int unit = AddUnit("QXSIM_FLASH=old;QXSIM_FAULTS=vanish@30");
    const Outcome run = Run();
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.lines.size(), 2U);
    EXPECT_EQ(run.lines.back(),
              "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***");
    EXPECT_EQ(run.lines[run.lines.size() - 2].rfind(ExpectedLog::kProgramming, 0), 0U);
    EXPECT_EQ(Requests(unit), 30U);
}

// Which backend reaches the unit, by what is installed and by QXFLASH_BACKEND. The simulator
// library's unit is out of date, the tty's unit up to date: the log tells which one was used.
struct Choice {
    const char* name;
    std::vector<std::string> environment; // besides the library unit's flash
    int status;
    bool libraryUnitUsed;
    bool ttyUnitUsed;
};

void PrintTo(const Choice& choice, std::ostream* out) {
    *out << choice.name;
}

class BackendChoice : public KernelBackend, public ::testing::WithParamInterface<Choice> {};

TEST_P(BackendChoice, ReachesTheExpectedUnit) {
    const Choice& choice = GetParam();
    const int unit = AddUnit("QXSIM_FLASH=current", {}, false);
    const qxtest::ScratchDir dir;
    const std::string libraryFlash = dir.File("flash.bin");
    std::vector<std::string> environment = choice.environment;
    environment.push_back("QXSIM_FLASH=old");
    environment.push_back("QXSIM_FLASH_FILE=" + libraryFlash);
    const Outcome run = RunQxflash(environment);
    EXPECT_EQ(run.status, choice.status);
    if (choice.libraryUnitUsed) {
        EXPECT_EQ(run.lines, UpdatedLog());
    }
    if (choice.ttyUnitUsed) {
        EXPECT_EQ(run.lines, VerifiedLog());
    }
    EXPECT_EQ(FileHoldsRelease(libraryFlash), choice.libraryUnitUsed);
    EXPECT_EQ(Requests(unit) > 0, choice.ttyUnitUsed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackendChoice,
    ::testing::Values(
        Choice{"LibraryFirst", {"QXFLASH_BACKEND=", "LD_LIBRARY_PATH=" QXSIM_DIR}, 0, true, false},
        Choice{"KernelWithoutLibrary",
               {"QXFLASH_BACKEND=", "LD_LIBRARY_PATH=/nonexistent"},
               0,
               false,
               true},
        // FTDI's library is there, but the unit is the kernel driver's: listed, not opened.
        Choice{"KernelWhenTheLibraryCannotOpenIt",
               {"QXFLASH_BACKEND=", "LD_LIBRARY_PATH=" QXSIM_DIR, "QXSIM_DEVICES=FT232R USB UART"},
               0,
               false,
               true},
        Choice{"KernelWhenTheLibraryListsNothing",
               {"QXFLASH_BACKEND=", "LD_LIBRARY_PATH=" QXSIM_DIR, "QXSIM_DEVICES=none"},
               0,
               false,
               true},
        Choice{"ForcedKernel",
               {"QXFLASH_BACKEND=kernel", "LD_LIBRARY_PATH=" QXSIM_DIR},
               0,
               false,
               true},
        Choice{"ForcedLibraryMissing",
               {"QXFLASH_BACKEND=d2xx", "LD_LIBRARY_PATH=/nonexistent"},
               1,
               false,
               false}),
    [](const auto& info) { return std::string(info.param.name); });

// The device list as FTDI's library fills it, and the tty of each record.
TEST_F(KernelBackend, ListsEveryFtdiBridgeInDevicePathOrder) {
    qxsim::BridgeSetup second;
    second.description = "Quellordan Orvo REDU2-QX2";
    second.serial = "QXS00002";
    second.product = "6015";
    second.bcdDevice = "1000"; // FT-X series
    qxsim::BridgeSetup foreign;
    foreign.vendor = "067b";
    qxsim::BridgeSetup dual;
    dual.description = "Dual RS232-HS";
    dual.serial = "FT1234";
    dual.product = "6010";
    dual.bcdDevice = "0700"; // FT2232H
    dual.ports = 2;
    AddUnit("QXSIM_FLASH=old");
    AddUnit("QXSIM_FLASH=old", second);
    AddUnit("QXSIM_FLASH=old", foreign);
    AddUnit("QXSIM_FLASH=old", dual); // /dev/ttyUSB3 and 4

    const plat::LibraryHandle module = plat::LoadLibraryA(plat::DriverFileName());
    ASSERT_NE(module, nullptr);
    const auto create = reinterpret_cast<PFT_CreateDeviceInfoList>(
        plat::GetProcAddress(module, "FT_CreateDeviceInfoList"));
    const auto list = reinterpret_cast<PFT_GetDeviceInfoList>(
        plat::GetProcAddress(module, "FT_GetDeviceInfoList"));
    d2xx::Extension* extension = plat::DriverExtension(module);
    ASSERT_TRUE(create != nullptr && list != nullptr && extension != nullptr);
    const auto deviceNode = [extension](FT_DWORD index, char* node, FT_DWORD size) {
        return extension->DeviceNode(index, node, size);
    };

    FT_DWORD count = 0;
    ASSERT_EQ(create(&count), FT_OK);
    ASSERT_EQ(count, 4U);
    FT_DEVICE_LIST_INFO_NODE records[4] = {};
    ASSERT_EQ(list(records, &count), FT_OK);
    EXPECT_STREQ(records[0].Description, "KVR Vantor Voro");
    EXPECT_STREQ(records[0].SerialNumber, "QXS00001");
    EXPECT_EQ(records[0].Type, 5U); // FT232R
    EXPECT_EQ(records[0].ID, 0x04036001U);
    EXPECT_EQ(records[0].LocId, 0x12U); // bus 1, port 2
    EXPECT_EQ(records[0].Flags, 0U);
    EXPECT_STREQ(records[1].Description, "Quellordan Orvo REDU2-QX2");
    EXPECT_EQ(records[1].Type, 9U);
    EXPECT_EQ(records[1].ID, 0x04036015U);
    EXPECT_EQ(records[1].LocId, 0x13U);
    // A chip with two ports: a letter after the description and the serial number.
    EXPECT_STREQ(records[2].Description, "Dual RS232-HS A");
    EXPECT_STREQ(records[2].SerialNumber, "FT1234A");
    EXPECT_STREQ(records[3].Description, "Dual RS232-HS B");
    EXPECT_STREQ(records[3].SerialNumber, "FT1234B");
    EXPECT_EQ(records[3].Type, 6U);
    EXPECT_EQ(records[2].LocId, 0x151U); // bus 1, port 5, interface A
    EXPECT_EQ(records[3].LocId, 0x152U);

    char node[32] = {};
    EXPECT_EQ(deviceNode(1, node, sizeof node), FT_OK);
    EXPECT_STREQ(node, "/dev/ttyUSB1");
    EXPECT_EQ(deviceNode(3, node, sizeof node), FT_OK);
    EXPECT_STREQ(node, "/dev/ttyUSB4");
    EXPECT_EQ(deviceNode(4, node, sizeof node), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(deviceNode(0, node, 4), FT_INSUFFICIENT_RESOURCES);
    plat::FreeLibrary(module);
}

// The port's list carries each record's tty from the backend's extension.
TEST_F(KernelBackend, ThePortListsEachUnitWithItsTty) {
    qxsim::BridgeSetup second;
    second.serial = "QXS00002";
    AddUnit("QXSIM_FLASH=old");
    AddUnit("QXSIM_FLASH=old", second);

    CUSBFport port;
    std::vector<CUSBFport::ListedDevice> devices;
    ASSERT_EQ(port.ListDevices(devices), 1) << port.ErrorText();
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_STREQ(devices[0].info.SerialNumber, "QXS00001");
    EXPECT_EQ(devices[0].node, "/dev/ttyUSB0");
    EXPECT_STREQ(devices[1].info.SerialNumber, "QXS00002");
    EXPECT_EQ(devices[1].node, "/dev/ttyUSB1");
    EXPECT_EQ(devices[1].info.Flags & FT_FLAGS_OPENED, 0U);
}

// A serial number longer than the record's field: listed and opened whole, so that an open does
// not take another unit that shares its first 15 bytes (the field's part names none).
TEST_F(KernelBackend, ALongSerialNumberIsListedAndOpenedWhole) {
    qxtest::SimClock clock;
    qxsim::BridgeSetup first;
    first.serial = "QX-LONG-SERIAL-0001-A";
    qxsim::BridgeSetup second;
    second.serial = "QX-LONG-SERIAL-0001-B";
    const int a = AddUnit("QXSIM_FLASH=old", first, false);
    const int b = AddUnit("QXSIM_FLASH=old", second, false);
    CUSBFport port;
    std::vector<CUSBFport::ListedDevice> devices;
    ASSERT_EQ(port.ListDevices(devices), 1) << port.ErrorText();
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_EQ(devices[0].serial, first.serial);
    EXPECT_EQ(devices[1].serial, second.serial);
    EXPECT_STREQ(devices[1].info.SerialNumber, "QX-LONG-SERIAL-");
    port.Close();
    qxcli::RunConfig config;
    config.mode = qxcli::RunMode::Program;
    for (const char* serial : {"QX-LONG-SERIAL-0001-B", "QX-LONG-SERIAL-"}) {
        config.serial = serial;
        EXPECT_EQ(qxcli::RunUpdate(config), config.serial == second.serial ? 0 : 1) << serial;
    }
    EXPECT_TRUE(UnitHoldsRelease(b));
    EXPECT_EQ(Requests(a), 0U);
}

TEST_F(KernelBackend, ForcedLibraryMissingSaysSo) {
    AddUnit("QXSIM_FLASH=old");
    const Outcome run = RunQxflash({"QXFLASH_BACKEND=d2xx", "LD_LIBRARY_PATH=/nonexistent"});
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             kOpenFailed,
                             "*** Error (USB) *** : Unable to open FTDI DLL 'libftd2xx.so' *** "}));
}

} // namespace
