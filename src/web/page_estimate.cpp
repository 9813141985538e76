// The page's time left: the core's planned seconds for the work still to come, plus what each
// remaining exchange has been measured to cost beyond that plan.
#include "page_estimate.h"

#include "run_estimate.h"

#include <algorithm>

namespace {

// The units of each stage that are one plain exchange each: not the open and the check's dots
// (the first two units of the check), nor the erases (the first five of programming), whose
// time is the unit's own.
bool PlainExchange(RunStage stage, std::uint32_t unit) {
    switch (stage) {
    case RunStage::Check:
        return unit > 2;
    case RunStage::Program:
        return unit > 2 + procedure::kImageSectors;
    case RunStage::Verify:
        break;
    }
    return true;
}

RunStage Next(RunStage stage) {
    return stage == RunStage::Check ? RunStage::Program : RunStage::Verify;
}

} // namespace

void PageEstimate::Start() {
    *this = PageEstimate{};
}

double PageEstimate::ExtraPerExchange() const {
    return samples_ == 0 ? 0.0 : std::max(0.0, extraSum_ / samples_);
}

double PageEstimate::Update(const ProgressEvent& event, double nowSeconds) {
    // One more unit of the same stage since the last event: its measured time against its
    // planned time. A rest at a Continue request starts another stage, so it is never measured.
    if (havePrevious_ && event.stage == previous_.stage && event.done == previous_.done + 1 &&
        PlainExchange(event.stage, event.done)) {
        const double planned = RunEstimate::ExpectedSeconds(event.stage, event.done) -
                               RunEstimate::ExpectedSeconds(event.stage, previous_.done);
        extraSum_ += (nowSeconds - previousSeconds_) - planned;
        ++samples_;
    }
    havePrevious_ = true;
    previous_ = event;
    previousSeconds_ = nowSeconds;
    if (samples_ < kMinSamples) {
        return -1.0;
    }

    // The rest of the run as the core plans it from this stage (a check plans a whole update).
    const std::uint32_t total = procedure::StageUnits(event.stage);
    const std::uint32_t done = std::min(event.done, total);
    double seconds = RunEstimate::ExpectedSeconds(event.stage, total) -
                     RunEstimate::ExpectedSeconds(event.stage, done);
    std::uint32_t exchanges = total - done;
    for (RunStage stage = event.stage; stage != RunStage::Verify;) {
        stage = Next(stage);
        const std::uint32_t units = procedure::StageUnits(stage);
        seconds += RunEstimate::ExpectedSeconds(stage, units);
        exchanges += units;
    }
    return seconds + exchanges * ExtraPerExchange();
}
