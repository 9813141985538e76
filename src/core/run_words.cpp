// The words of a run's end that every front end shows.
#include "run_words.h"

#include "CUSB_Flash.h"
#include "os.h"
#include "shown_figures.h"

#include <cstdio>

std::string VersionWords(std::uint16_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "v%u.%02X", static_cast<unsigned>(version >> 8),
                  static_cast<unsigned>(version & 0xFF));
    return text;
}

std::string NewerOnUnitReason(std::uint16_t unitVersion) {
    return "the unit has " + VersionWords(unitVersion) + ", newer than the release " +
           VersionWords(FW_VERSION) + "; --allow-downgrade installs " + VersionWords(FW_VERSION);
}

std::string NewerOnUnit(std::uint16_t unitVersion) {
    return "the unit has " + VersionWords(unitVersion) + ", newer than this release; " +
           "Continue installs the older " + VersionWords(FW_VERSION);
}

std::string NewerOnUnitStatus(std::uint16_t unitVersion) {
    return "Waiting for Continue: " + NewerOnUnit(unitVersion);
}

std::string NoUnitHint() {
    return std::string("check cable and power, then qxflash --list") + plat::os::DeviceAccessHint();
}

const char* OutcomeWord(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Done:
        return "done";
    case RunOutcome::Paused:
        return "stopped";
    case RunOutcome::Interrupted:
        return "interrupted";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::Refused:
        return "refused";
    case RunOutcome::Running:
        break;
    }
    return "running";
}

std::string OutcomeDetail(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Done:
        return result.programmed ? "updated" : "up to date";
    case RunOutcome::Paused:
        return result.programmed ? "the image still differs" : "needs programming";
    case RunOutcome::Interrupted:
    case RunOutcome::Failed:
        return result.imageIncomplete ? kIncompleteImageAdvice : "";
    case RunOutcome::Refused:
        return result.versionBefore ? NewerOnUnitReason(*result.versionBefore) : "";
    case RunOutcome::Running:
        break;
    }
    return "";
}

std::string OutcomeLine(const RunResult& result, const std::string& reason) {
    std::string line = OutcomeWord(result.outcome);
    std::string detail = result.outcome == RunOutcome::Failed ? reason : OutcomeDetail(result);
    if (result.outcome == RunOutcome::Failed && result.imageIncomplete) {
        detail += (detail.empty() ? "" : "; ") + std::string(kIncompleteImageAdvice);
    }
    return detail.empty() ? line : line + ": " + detail;
}

const char* ResultWord(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Done:
        return result.programmed ? kResultUpdated : kResultUpToDate;
    case RunOutcome::Paused:
        return kResultPaused;
    case RunOutcome::Interrupted:
        return kResultInterrupted;
    case RunOutcome::Refused:
        return kResultRefused;
    case RunOutcome::Failed:
        return kResultFailed;
    case RunOutcome::Running:
        break;
    }
    return "";
}

const char* PausedWhy(const RunResult& result) {
    if (result.outcome != RunOutcome::Paused) {
        return "";
    }
    if (result.programmed) {
        return kPausedStillDiffers;
    }
    return result.firstDifference ? kPausedDiffersFromRecord : kPausedNeedsProgramming;
}

std::string ErrorOf(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Paused:
        return PausedWhy(result);
    case RunOutcome::Refused:
        return OutcomeDetail(result);
    case RunOutcome::Interrupted:
    case RunOutcome::Failed:
        return result.errorText;
    case RunOutcome::Done:
    case RunOutcome::Running:
        break;
    }
    return "";
}

std::string ReasonOf(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Done:
    case RunOutcome::Running:
        return "";
    case RunOutcome::Paused:
        return PausedWhy(result);
    case RunOutcome::Interrupted:
        return OutcomeLine(result, "");
    case RunOutcome::Refused:
        return OutcomeDetail(result);
    case RunOutcome::Failed:
        break;
    }
    // --yes gave up after its last attempt: the image still differed.
    if (result.failure == Failure::ImageDiffers && result.firstDifference) {
        return "no verified image after " + std::to_string(kMaxAutoAnswers) +
               " programming attempts: first difference at " +
               AddressText(*result.firstDifference) + ", " +
               std::to_string(result.differingBlocks) + " of " +
               std::to_string((FW_IMAGE_SIZE + kImageBlockSize - 1) / kImageBlockSize) +
               " blocks differ";
    }
    return PlainText(result.errorText);
}

std::string AdviceFor(const RunResult& result, bool noOneToAsk) {
    if (result.outcome == RunOutcome::Paused && noOneToAsk) {
        return "no terminal to ask: --yes programs, --check only verifies";
    }
    if (result.imageIncomplete && result.outcome == RunOutcome::Failed) {
        return kIncompleteImageAdvice;
    }
    if (!NoUnitFound(result)) {
        return "";
    }
    return "no unit found: " + NoUnitHint();
}

std::string EndNote(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Paused:
        return "stopped at the Continue request; nothing was programmed in this step";
    case RunOutcome::Interrupted:
        return ReasonOf(result);
    case RunOutcome::Refused:
        return OutcomeLine(result, "") + "; nothing was written";
    case RunOutcome::Failed:
        return result.firstDifference ? "failed: " + ReasonOf(result) : "";
    case RunOutcome::Done:
    case RunOutcome::Running:
        break;
    }
    return "";
}

namespace {

// The rest at a Continue request, as the person reads it: what is waiting, where the image
// differs and, after programming, how many passes so far.
std::string PausedLine(const RunResult& result) {
    const std::string waiting = "Waiting for Continue: ";
    if (!result.firstDifference) {
        return waiting + "the unit needs programming; Continue programs it";
    }
    const std::string at = AddressText(*result.firstDifference);
    if (!result.programmed) {
        return waiting + "the image differs from the release at " + at + "; Continue programs it";
    }
    const std::uint32_t passes = result.programmingPasses;
    std::string line = waiting + "the image still differs at " + at + " after " +
                       std::to_string(passes) + (passes == 1 ? " attempt" : " attempts");
    if (passes >= kPassesBeforeSuspect) {
        line += "; the unit may be faulty";
    }
    return line + "; Continue programs again";
}

} // namespace

std::string StatusLine(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::Running:
        return "";
    case RunOutcome::Done:
        return result.programmed ? "Done: updated; power the unit down and up"
                                 : "Done: the firmware is up to date";
    case RunOutcome::Paused:
        if (ContinueInstallsOlder(result)) {
            return NewerOnUnitStatus(*result.versionBefore);
        }
        return PausedLine(result);
    case RunOutcome::Refused:
        return "Refused: " + OutcomeDetail(result);
    case RunOutcome::Interrupted:
        return result.imageIncomplete ? std::string("Interrupted: ") + kIncompleteImageAdvice
                                      : "Interrupted";
    case RunOutcome::Failed:
        break;
    }
    std::string line = "Failed: " + PlainText(result.errorText);
    if (result.imageIncomplete) {
        line += std::string("; ") + kIncompleteImageAdvice;
    }
    return line;
}
