// A run of the update controller as data: what the run found and did (RunResult), and how far the
// work of its current step has come (ProgressEvent). The controller fills both beside the log,
// which it writes as always; front ends render them (records, exit status, progress lines)
// instead of reading the log's text back.
//
// Progress events arrive at request boundaries: at each step line and after each device command
// that succeeded, on the controller's thread, from inside the idle call that runs the step.
#pragma once

#include "failure.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// How a run ended, or that it has not.
enum class RunOutcome : std::uint8_t {
    Running,     // started and not ended (or never started)
    Done,        // the image verified and the closing line was written
    Paused,      // resting at a Continue request (the record and the user read "stopped")
    Failed,      // ended on an error; the result names it
    Interrupted, // ended at a request boundary because the front end asked it to stop
    // Ended at the Continue request without a write: the unit has a newer version than the
    // release, and the front end answers Continue by itself (it installs no older one unasked).
    Refused,
};

// How the unit's version stands to the release's. An erased record (FFFF) or 0000 is no version.
enum class VersionStanding : std::uint8_t { NoVersion, Older, Equal, Newer };

// The standing of `version`, as a unit's version record states it.
VersionStanding StandingOf(std::uint16_t version);

// The image's blocks as the verification compares them.
inline constexpr std::uint32_t kImageBlockSize = 256;

struct RunResult {
    std::optional<std::uint16_t> versionBefore; // the device's version, once the check read it
    bool programmed = false;                    // this run wrote the whole image
    bool verified = false;                      // the read-back equalled the release's image
    RunOutcome outcome = RunOutcome::Running;
    Failure failure = Failure::None;       // what failed; None unless the run failed
    ErrorArea errorArea = ErrorArea::None; // AreaOf(failure)
    std::string errorText;                 // the error line exactly as the log shows it
    std::uint32_t requests = 0;            // device requests sent in this run
    // The last verification that found the image different: the address of its first differing
    // byte and how many of the image's 256-byte blocks differ (0: none differed).
    std::optional<std::uint32_t> firstDifference;
    std::uint32_t differingBlocks = 0;
    // How many times this run wrote the whole image (a Continue after a verification that still
    // found it different starts one more).
    std::uint32_t programmingPasses = 0;
    // The run erased the unit and no image has verified since: the unit's image is incomplete
    // (a failure or an interruption after the first erase, or a rest at Continue after one).
    bool imageIncomplete = false;

    bool operator==(const RunResult& other) const {
        return versionBefore == other.versionBefore && programmed == other.programmed &&
               verified == other.verified && outcome == other.outcome && failure == other.failure &&
               errorArea == other.errorArea && errorText == other.errorText &&
               requests == other.requests && firstDifference == other.firstDifference &&
               differingBlocks == other.differingBlocks &&
               programmingPasses == other.programmingPasses &&
               imageIncomplete == other.imageIncomplete;
    }
    bool operator!=(const RunResult& other) const { return !(*this == other); }
};

// The three kinds of work a run does, in the order of an update.
enum class RunStage : std::uint8_t { Check, Program, Verify };
// Each stage's name where a program reads it (the workers' stream, the page), in the order above.
inline constexpr const char* kStageNames[] = {"check", "program", "verify"};
static_assert(sizeof kStageNames / sizeof kStageNames[0] ==
              static_cast<std::size_t>(RunStage::Verify) + 1);

struct ProgressEvent {
    RunStage stage = RunStage::Check;
    std::int32_t step = 0;   // the number of the step line the work belongs to
    std::uint32_t done = 0;  // units of work of the stage done (device commands; the open counts)
    std::uint32_t total = 0; // units of work the stage does when it succeeds
    // The whole run: the fraction of its expected work done, from 0 to 1, with the stages
    // weighted by their expected time (a second programming attempt included). It never goes
    // back within a run.
    double overall = 0.0;
    // The estimated seconds the whole run still takes; negative while unknown.
    double secondsLeft = -1.0;

    double Fraction() const { return total == 0 ? 0.0 : static_cast<double>(done) / total; }
    bool operator==(const ProgressEvent& other) const {
        return stage == other.stage && step == other.step && done == other.done &&
               total == other.total;
    }
};

using ProgressSink = std::function<void(const ProgressEvent&)>;

// Whether the run found a unit newer than the release and has not programmed it: Continue would
// install an older version.
inline bool ContinueInstallsOlder(const RunResult& result) {
    return result.versionBefore && StandingOf(*result.versionBefore) == VersionStanding::Newer &&
           !result.programmed;
}

// A log line without its decoration: "*** Error (USB) *** : No USB device(s) connected *** "
// gives "No USB device(s) connected"; leading blanks and '>', trailing blanks and '*' go too.
std::string PlainText(const std::string& line);

// The run failed because no unit could be found (not because one was held or misbehaved).
bool NoUnitFound(const RunResult& result);

// After this many passes that still left the image different, the status line says that the
// unit may be faulty (Continue still programs again).
inline constexpr std::uint32_t kPassesBeforeSuspect = 3;
