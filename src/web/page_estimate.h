// The page's own time left. The core plans each exchange at a desktop driver's pace (about a
// millisecond of turnaround), but a browser leaves the bridge at the operating system's default
// latency (16 ms): a reply then waits for the bridge's latency timer, so every exchange takes at
// least one timer period, however short its frames. The page measures what its exchanges take
// and plans the rest of the run with that: an exchange of the stage under way as that stage's
// exchanges have taken so far, one of a later stage as its planned time or the shortest
// exchanges' measured time, whichever is longer, and an erase as planned plus that time.
#pragma once

#include "run_result.h"

#include <cstdint>

class PageEstimate {
  public:
    // A new run: nothing measured yet.
    void Start();
    // A progress event of the run at `nowSeconds` on the page's clock. Returns the seconds the
    // run still takes, or a negative value while too little has been measured.
    double Update(const ProgressEvent& event, double nowSeconds);

    // The measured time of the shortest exchanges (the version reads): the least an exchange
    // takes on this link (0 until measured).
    double Floor() const;
    // How many exchanges the estimate has measured.
    std::uint32_t Samples() const { return samples_; }

    // Exchanges measured before the page shows a time left.
    static constexpr std::uint32_t kMinSamples = 8;

  private:
    struct Measured {
        double seconds = 0.0;
        std::uint32_t count = 0;
        double Mean() const { return count == 0 ? 0.0 : seconds / count; }
    };
    double Remaining(const ProgressEvent& event) const;

    bool havePrevious_ = false;
    ProgressEvent previous_;
    double previousSeconds_ = 0.0;
    Measured stages_[3];
    std::uint32_t samples_ = 0;
};
