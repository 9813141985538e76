// The page's words for a run under way and the advice after one that failed.
#include "page_words.h"

#include "run_words.h"

namespace qxweb {

namespace {

constexpr const char* kCheckCable = "Check the USB cable and the unit's power";

bool FramesFailed(Failure failure) {
    return AreaOf(failure) == ErrorArea::Uqx;
}

} // namespace

const char* RunningWords(RunStage stage) {
    switch (stage) {
    case RunStage::Check:
        return "Checking the unit: keep it connected";
    case RunStage::Program:
        return "Programming: keep the unit connected and this tab open";
    case RunStage::Verify:
        break;
    }
    return "Verifying: keep the unit connected and this tab open";
}

std::string RestingWords(const RunResult& result) {
    if (result.outcome == RunOutcome::Paused) {
        return result.programmed
                   ? "Waiting for Continue: the image still differs; Continue programs it again"
                   : "Waiting for Continue: the unit needs programming; Continue programs it";
    }
    return StatusLine(result);
}

std::string Advice(const RunResult& result, const BrowserTraits& browser) {
    const std::string access =
        browser.linux ? "; on Linux, check the udev rule of the qxflash package or membership of "
                        "the group dialout"
                      : "";
    const std::string addOn =
        browser.firefox ? " In Firefox, check that the Web Serial add-on allows this site." : "";
    std::string advice;
    if (result.outcome == RunOutcome::Interrupted) {
        advice = result.imageIncomplete ? "Start the update again before the unit is used."
                                        : "Nothing was written. Start runs the update again.";
        return advice;
    }
    if (result.outcome != RunOutcome::Failed) {
        return "";
    }
    if (IsNoUnitFound(result.failure)) {
        advice =
            std::string(kCheckCable) + ", then Connect… and pick the unit" + access + "." + addOn;
    } else if (IsUnitInUse(result.failure) || result.failure == Failure::PermissionDenied ||
               result.failure == Failure::DeviceNotOpened) {
        // A browser tells neither a held port from a denied one.
        advice = "Another program may hold the port (a terminal, qxflash, another tab of this "
                 "page): close it, then Start again" +
                 access + "." + addOn;
    } else if (FramesFailed(result.failure) && !result.versionBefore) {
        advice = "The device did not answer as a MADI-QX: check that the port you picked is the "
                 "unit's, reconnect it, then Start again.";
    } else {
        advice = std::string(kCheckCable) + ", unplug the unit and plug it in again, then Start "
                                            "again.";
    }
    return advice;
}

} // namespace qxweb
