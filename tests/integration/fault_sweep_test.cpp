// The fault sweep: every request of an out-of-date update (device check, programming and
// verification) is hit by every fault kind of the simulator in turn. Each faulted run must end
// on "ERROR " and the port's message and never on the closing line; a following run that
// answers Continue by itself, against the same flash, must bring the device to v1.20 with a
// verified image.
#include "golden.h"
#include "run_harness.h"

#include <cstring>
#include <iostream>
#include <map>
#include <sstream>

namespace qxtest {
namespace {

// Requests of an out-of-date update: 1 link check, 2..21 version reads, 22..687 programming,
// 688..1348 verification reads.
constexpr std::uint32_t kRequests = 1 + 20 + 2 + 3 + 661 + 661;

bool IsReadRequest(std::uint32_t n) {
    return (n >= 2 && n <= 21) || n >= 688;
}

const std::string kIoError =
    "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***";

// The port's message that each fault kind must produce.
const std::map<std::string, std::string>& ExpectedMessages() {
    static const std::map<std::string, std::string> messages = {
        {"nack", "*** Error (UQX) *** : NACK Response received (Erc=x) ***"},
        {"badcode", "*** Error (UQX) *** : Invalid Command response received ***"},
        {"badsof", "*** Error (UQX) *** : USB Message sychronisation (no SOF found) ***"},
        {"badeof", "*** Error (UQX) *** : USB Message sychronisation (no EOF found) ***"},
        {"short", "*** Error (USB) *** : Unsufficient nmb of Bytes Read *** "},
        {"noreply", "*** Error (USB) *** : Timeout during USB Read action *** "},
        {"oversize", "*** Error (UQX) *** : USB Message sychronisation (length too large) ***"},
        {"readshort", "*** Error (UQX) *** : Invalid nmb of Bytes in Read response ***"},
        {"readlong", "*** Error (UQX) *** : Invalid nmb of Bytes in Read response ***"},
        {"writefail", kIoError},
        {"readfail", kIoError},
        {"vanish", kIoError},
    };
    return messages;
}

std::vector<std::string> SimulatorFaultKinds() {
    std::vector<std::string> kinds;
    std::stringstream list(QxSim_FaultKinds());
    for (std::string kind; std::getline(list, kind, ',');) {
        kinds.push_back(kind);
    }
    return kinds;
}

bool DeviceHoldsRelease() {
    std::vector<std::uint8_t> flash(FW_IMAGE_SIZE);
    std::uint8_t record[4] = {};
    return QxSim_PeekFlash(0, FW_IMAGE_SIZE, flash.data()) == 1 &&
           QxSim_PeekFlash(FW_VERSION_ADDR, 4, record) == 1 &&
           std::memcmp(flash.data(), FW_IMAGE, FW_IMAGE_SIZE) == 0 &&
           std::memcmp(record, FW_VERSION_RECORD, 4) == 0;
}

TEST(FaultSweep, TheSimulatorsKindsAreAllKnownHere) {
    const std::vector<std::string> kinds = SimulatorFaultKinds();
    EXPECT_EQ(kinds.size(), ExpectedMessages().size());
    for (const std::string& kind : kinds) {
        EXPECT_EQ(ExpectedMessages().count(kind), 1U) << kind;
    }
}

TEST(FaultSweep, AnOutOfDateUpdateMakesTheCountedRequests) {
    ResetDevice("QXSIM_FLASH=old");
    RunHarness run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Continue());
    ASSERT_EQ(run.Lines().back(), golden::ClosingLine());
    EXPECT_EQ(QxSim_RequestCount(), kRequests);
}

class FaultSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultSweep, EveryPositionFailsCleanlyAndRecovers) {
    const std::string& kind = GetParam();
    const std::string& message = ExpectedMessages().at(kind);
    const bool readsOnly = QxSim_FaultAppliesToReadsOnly(kind.c_str()) != 0;
    std::uint32_t tried = 0;
    std::uint32_t recovered = 0;

    for (std::uint32_t n = 1; n <= kRequests; ++n) {
        if (readsOnly && !IsReadRequest(n)) {
            continue;
        }
        SCOPED_TRACE(kind + "@" + std::to_string(n));
        ResetDevice("QXSIM_FLASH=old;QXSIM_FAULTS=" + kind + "@" + std::to_string(n));
        ++tried;
        {
            RunHarness run;
            ASSERT_TRUE(run.Start());
            if (run.controller->State == stIdle && Phase == phProgram) {
                ASSERT_TRUE(run.Continue());
            }
            const std::vector<std::string> lines = run.Lines();
            ASSERT_GE(lines.size(), 2U);
            const std::string& failed = lines[lines.size() - 2];
            ASSERT_GE(failed.size(), 6U);
            EXPECT_EQ(failed.substr(failed.size() - 6), "ERROR ");
            EXPECT_EQ(lines.back(), message);
            for (const std::string& line : lines) {
                ASSERT_NE(line, golden::ClosingLine());
            }
            EXPECT_EQ(run.controller->Port.DevHandle, kNoDevice);
        }

        ASSERT_EQ(QxSim_SetFaults(""), 1);
        RunHarness recovery;
        ASSERT_TRUE(recovery.Start());
        for (int answer = 0; answer < 3 && recovery.controller->State == stIdle &&
                             Phase == phProgram && recovery.Lines().back().empty();
             ++answer) {
            ASSERT_TRUE(recovery.Continue());
        }
        ASSERT_EQ(recovery.Lines().back(), golden::ClosingLine());
        ASSERT_TRUE(DeviceHoldsRelease());
        ++recovered;
    }
    std::cout << "[ sweep    ] " << kind << ": " << tried << " positions tried, " << recovered
              << " recovered\n";
    EXPECT_EQ(tried, recovered);
    EXPECT_EQ(tried, readsOnly ? 681U : kRequests);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, FaultSweep, ::testing::ValuesIn(SimulatorFaultKinds()),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace qxtest
