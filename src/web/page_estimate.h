// The page's own time left. The core plans each exchange at a desktop driver's pace (about a
// millisecond of turnaround), but a browser leaves the bridge at the operating system's default
// latency, so each exchange takes far longer there. The page measures what its exchanges
// actually cost beyond the core's plan and plans the rest of the run with that.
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

    // The mean extra seconds an exchange has taken beyond the plan (0 until measured).
    double ExtraPerExchange() const;
    // How many exchanges the estimate has measured.
    std::uint32_t Samples() const { return samples_; }

    // Exchanges measured before the page shows a time left.
    static constexpr std::uint32_t kMinSamples = 8;

  private:
    bool havePrevious_ = false;
    ProgressEvent previous_;
    double previousSeconds_ = 0.0;
    double extraSum_ = 0.0;
    std::uint32_t samples_ = 0;
};
