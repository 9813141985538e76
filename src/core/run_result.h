// A run of the update controller as data: what the run found and did (RunResult), and how far the
// work of its current step has come (ProgressEvent). The controller fills both beside the log,
// which it writes as always; front ends render them (records, exit status, progress lines)
// instead of reading the log's text back.
//
// Progress events arrive at request boundaries: at each step line and after each device command
// that succeeded, on the controller's thread, from inside the idle call that runs the step.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// How a run ended, or that it has not.
enum class RunOutcome : std::uint8_t {
    Running,     // started and not ended (or never started)
    Done,        // the image verified and the closing line was written
    Stopped,     // resting at a Continue request
    Failed,      // ended on an error; the result names it
    Interrupted, // ended at a request boundary because the front end asked it to stop
};

// Where an error came from, as the area of its message names it.
enum class ErrorArea : std::uint8_t {
    None,
    Usb,    // the port and the driver binding
    Udr,    // status codes of the driver
    Uqx,    // command frames
    Flash,  // the controller
    Memory, // no memory
    Other,  // a message without an area this program knows
};

struct RunResult {
    std::optional<std::uint16_t> versionBefore; // the device's version, once the check read it
    bool programmed = false;                    // this run wrote the whole image
    bool verified = false;                      // the read-back equalled the release's image
    RunOutcome outcome = RunOutcome::Running;
    ErrorArea errorArea = ErrorArea::None;
    std::string errorText;      // the error line exactly as the log shows it
    std::uint32_t requests = 0; // device requests sent in this run

    bool operator==(const RunResult& other) const {
        return versionBefore == other.versionBefore && programmed == other.programmed &&
               verified == other.verified && outcome == other.outcome &&
               errorArea == other.errorArea && errorText == other.errorText &&
               requests == other.requests;
    }
    bool operator!=(const RunResult& other) const { return !(*this == other); }
};

// The three kinds of work a run does, in the order of an update.
enum class RunStage : std::uint8_t { Check, Program, Verify };

struct ProgressEvent {
    RunStage stage = RunStage::Check;
    std::int32_t step = 0;   // the number of the step line the work belongs to
    std::uint32_t done = 0;  // units of work of the stage done (device commands; the open counts)
    std::uint32_t total = 0; // units of work the stage does when it succeeds

    double Fraction() const { return total == 0 ? 0.0 : static_cast<double>(done) / total; }
    bool operator==(const ProgressEvent& other) const {
        return stage == other.stage && step == other.step && done == other.done &&
               total == other.total;
    }
};

using ProgressSink = std::function<void(const ProgressEvent&)>;

// The area that a message of the shape "*** Error (AREA) *** : ..." names; "*** Error *** : ..."
// is the memory message.
ErrorArea ErrorAreaOf(const char* message);
