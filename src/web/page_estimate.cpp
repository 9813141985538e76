// The page's time left from the measured time of its exchanges and the core's plan of the work
// still to come.
#include "page_estimate.h"

#include "run_estimate.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kPlainFromCheck = 3;   // after the open and the check's dots
constexpr std::uint32_t kPlainFromProgram = 6; // after the record's erase and write, the erases

// The units of each stage that are one plain exchange each: not the open and the check's dots
// (the first two units of the check), nor the erases and the record's write (the first five of
// programming), whose time is mostly the unit's own.
bool PlainExchange(RunStage stage, std::uint32_t unit) {
    switch (stage) {
    case RunStage::Check:
        return unit >= kPlainFromCheck;
    case RunStage::Program:
        return unit >= kPlainFromProgram;
    case RunStage::Verify:
        break;
    }
    return true;
}

double Planned(RunStage stage, std::uint32_t unit) {
    return RunEstimate::ExpectedSeconds(stage, unit) -
           RunEstimate::ExpectedSeconds(stage, unit - 1);
}

int Index(RunStage stage) {
    return static_cast<int>(stage);
}

} // namespace

void PageEstimate::Start() {
    *this = PageEstimate{};
}

double PageEstimate::Floor() const {
    return stages_[Index(RunStage::Check)].Mean();
}

double PageEstimate::Update(const ProgressEvent& event, double nowSeconds) {
    // One more unit of the same stage since the last event: its measured time. A rest at a
    // Continue request starts another stage, so it is never measured.
    if (havePrevious_ && event.stage == previous_.stage && event.done == previous_.done + 1 &&
        PlainExchange(event.stage, event.done)) {
        Measured& stage = stages_[Index(event.stage)];
        stage.seconds += nowSeconds - previousSeconds_;
        ++stage.count;
        ++samples_;
    }
    havePrevious_ = true;
    previous_ = event;
    previousSeconds_ = nowSeconds;
    if (samples_ < kMinSamples || stages_[Index(RunStage::Check)].count == 0) {
        return -1.0;
    }
    return Remaining(event);
}

double PageEstimate::Remaining(const ProgressEvent& event) const {
    const double floor = Floor();
    double seconds = 0.0;
    // The rest of the run as the core plans it from this stage (a check plans a whole update).
    for (RunStage stage = event.stage;;
         stage = stage == RunStage::Check ? RunStage::Program : RunStage::Verify) {
        const Measured& measured = stages_[Index(stage)];
        const bool current = stage == event.stage;
        const bool paced = current && measured.count >= kMinSamples;
        const std::uint32_t total = procedure::StageUnits(stage);
        for (std::uint32_t unit = current ? event.done + 1 : 1; unit <= total; ++unit) {
            const double planned = Planned(stage, unit);
            if (!PlainExchange(stage, unit)) {
                seconds += planned + floor;
            } else {
                seconds += paced ? measured.Mean() : std::max(planned, floor);
            }
        }
        if (stage == RunStage::Verify) {
            break;
        }
    }
    return seconds;
}
