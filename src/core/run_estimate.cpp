// The expected time of each unit of the procedure's work, and the whole run's fraction and time
// left from it.
#include "run_estimate.h"

#include "FwRelease.h"
#include "ftdi_link.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr double kByteSeconds = double{d2xx::kLinkBitsPerByte} / d2xx::kLinkBaud;
// What each exchange costs beyond its bytes: about one USB frame for the request and its reply.
constexpr double kTurnaroundSeconds = 0.001;
// The device's flash: a 64 KiB sector erase, and the programming of one 256-byte page.
constexpr double kSectorEraseSeconds = 0.4;
constexpr double kPageProgramSeconds = 0.0005;
// Opening the device: the driver's list and open, and the link settings' pause of 10 ms.
constexpr double kOpenSeconds = 0.02;
// Comparing the image that was read back, before the closing line.
constexpr double kCompareSeconds = 0.005;
// The measured pace is trusted as much as this many seconds of expected work at the expected
// pace: early measurements move the estimate little, later ones more and more.
constexpr double kPriorSeconds = 1.0;

// Frames: start, code, two length bytes, payload, end.
constexpr std::uint32_t kFrameBytes = 5;
constexpr std::uint32_t kAddressBytes = 3;
constexpr std::uint32_t kBlockBytes = 256;

constexpr double Exchange(std::uint32_t requestPayload, std::uint32_t replyPayload) {
    return (kFrameBytes * 2 + requestPayload + replyPayload) * kByteSeconds + kTurnaroundSeconds;
}

constexpr double kLinkCheck = Exchange(0, 3);
constexpr double kVersionRead = Exchange(kAddressBytes + 1, 4);
constexpr double kErase = Exchange(kAddressBytes, 0) + kSectorEraseSeconds;
constexpr double kRecordWrite = Exchange(kAddressBytes + 1 + 4, 0) + kPageProgramSeconds;
constexpr double kBlockWrite = Exchange(kAddressBytes + 1 + kBlockBytes, 0) + kPageProgramSeconds;
constexpr double kBlockRead = Exchange(kAddressBytes + 1, kBlockBytes);
constexpr double kCheckDotsSeconds = procedure::kCheckDots * procedure::kCheckDotPauseMs / 1000.0;

// The units [0, units) of a stage are a run of groups, each of `count` units of `seconds`.
struct Group {
    std::uint32_t count;
    double seconds;
};

double Sum(const Group* groups, std::size_t size, std::uint32_t units) {
    double total = 0.0;
    for (std::size_t i = 0; i < size && units > 0; ++i) {
        const std::uint32_t taken = std::min(units, groups[i].count);
        total += taken * groups[i].seconds;
        units -= taken;
    }
    return total;
}

} // namespace

namespace procedure {

std::uint32_t ImageBlocks() {
    return (FW_IMAGE_SIZE + kBlockBytes - 1) / kBlockBytes;
}

std::uint32_t StageUnits(RunStage stage) {
    switch (stage) {
    case RunStage::Check:
        return 2 + kVersionReads;
    case RunStage::Program:
        return 2 + kImageSectors + ImageBlocks();
    case RunStage::Verify:
        break;
    }
    return ImageBlocks();
}

} // namespace procedure

double RunEstimate::ExpectedSeconds(RunStage stage, std::uint32_t units) {
    switch (stage) {
    case RunStage::Check: {
        // The dots' pauses come between the open and the link check.
        const Group groups[] = {{1, kOpenSeconds},
                                {1, kCheckDotsSeconds + kLinkCheck},
                                {procedure::kVersionReads, kVersionRead}};
        return Sum(groups, std::size(groups), units);
    }
    case RunStage::Program: {
        const Group groups[] = {{1, kErase},
                                {1, kRecordWrite},
                                {procedure::kImageSectors, kErase},
                                {procedure::ImageBlocks(), kBlockWrite}};
        return Sum(groups, std::size(groups), units);
    }
    case RunStage::Verify:
        break;
    }
    const Group groups[] = {{procedure::ImageBlocks(), kBlockRead}};
    return Sum(groups, std::size(groups), units);
}

double RunEstimate::PlannedSeconds(RunStage stage) {
    const auto whole = [](RunStage s) { return ExpectedSeconds(s, procedure::StageUnits(s)); };
    double seconds = whole(RunStage::Verify) + kCompareSeconds;
    if (stage != RunStage::Verify) {
        seconds += whole(RunStage::Program);
    }
    if (stage == RunStage::Check) {
        seconds += whole(RunStage::Check);
    }
    return seconds;
}

void RunEstimate::Start() {
    *this = RunEstimate{};
    EnterStage(RunStage::Check);
}

void RunEstimate::EnterStage(RunStage stage) {
    doneBeforeStage_ += stageSeconds_;
    stageSeconds_ = 0.0;
    stage_ = stage;
    reached_ = overall_;
    planSeconds_ = PlannedSeconds(stage);
}

void RunEstimate::Update(std::uint32_t done, double measuredSeconds) {
    stageSeconds_ = ExpectedSeconds(stage_, done);
    const double share = std::min(1.0, stageSeconds_ / planSeconds_);
    overall_ = std::max(overall_, reached_ + (1.0 - reached_) * share);
    // The pace so far, measured against expected, leaning on the expected pace while little is
    // measured.
    const double expectedDone = doneBeforeStage_ + stageSeconds_;
    const double pace =
        (std::max(0.0, measuredSeconds) + kPriorSeconds) / (expectedDone + kPriorSeconds);
    secondsLeft_ = std::max(0.0, planSeconds_ - stageSeconds_) * pace;
}

void RunEstimate::Finish() {
    overall_ = 1.0;
    secondsLeft_ = 0.0;
}
