// The whole run's progress and time left, from the work the procedure is known to do: the bytes
// each request and reply put on the wire at the link's rate, the flash's erase and program
// times, and the procedure's own waits, refined with the time the run has measured so far.
//
// The run is planned from the stage it is in: a device check plans a whole update (check,
// program, verify), since updating is what the tool is for; a programming plans itself and a
// verification; a verification plans itself. Whenever a stage begins, the fraction reached so far
// is kept and the rest of the plan fills what is left up to 1, so the fraction never goes back,
// whether the plan turned out shorter (an up-to-date unit) or longer (a second attempt).
#pragma once

#include "run_result.h"

#include <cstdint>

// The procedure's fixed amounts of work, shared by the controller and the estimate.
namespace procedure {
inline constexpr std::uint32_t kVersionReads = 20;
inline constexpr int kCheckDots = 3;
inline constexpr std::uint32_t kCheckDotPauseMs = 130;
inline constexpr std::uint32_t kImageSectors = 3;
// The image's blocks (the last one may be shorter).
std::uint32_t ImageBlocks();
// Units of work of each stage when it succeeds: the open, the link check and the version reads;
// the record's erase and write, the sector erases and the block writes; the block reads.
std::uint32_t StageUnits(RunStage stage);
} // namespace procedure

class RunEstimate {
  public:
    // A new run: nothing done, a whole update planned.
    void Start();
    // A stage begins: the rest of the run is planned from it.
    void EnterStage(RunStage stage);
    // `done` units of the current stage are done, and the run has spent `measuredSeconds` in its
    // steps so far (not counting a rest at a Continue request).
    void Update(std::uint32_t done, double measuredSeconds);
    // The run reached its closing line.
    void Finish();

    double Overall() const { return overall_; }
    double SecondsLeft() const { return secondsLeft_; }

    // The expected seconds of the first `units` units of `stage`.
    static double ExpectedSeconds(RunStage stage, std::uint32_t units);
    // The expected seconds of a whole run planned from the start of `stage`, up to its closing
    // line.
    static double PlannedSeconds(RunStage stage);

  private:
    RunStage stage_ = RunStage::Check;
    double reached_ = 0.0;         // the fraction reached when the current stage began
    double planSeconds_ = 0.0;     // the expected seconds from the current stage's start to the end
    double stageSeconds_ = 0.0;    // expected seconds of the current stage's work done
    double doneBeforeStage_ = 0.0; // expected seconds of the work of earlier stages
    double overall_ = 0.0;
    double secondsLeft_ = -1.0;
};
