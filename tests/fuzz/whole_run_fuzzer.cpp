// Whole runs: the fuzzer's input is what the device sends back (see scripted_link.h for the
// script). Each input drives a fresh controller from Start, answering Continue up to three times
// as `qxflash --yes` does, until it rests. Besides crashes and sanitizer reports it checks that
// the run ends, the log is well formed, the closing line appears only when every image block that
// the tool read back last equals FW_IMAGE, and the device is closed at the end.
#include "CUSB_Flash.h"
#include "kept_buffer.h"
#include "log_check.h"
#include "message.h"
#include "scripted_link.h"
#include "text_memo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kMaxIdleCalls = 40;
constexpr int kMaxContinues = 3;
constexpr std::uint32_t kImageBlocks =
    (FW_IMAGE_SIZE + qxfuzz::kBlockSize - 1) / qxfuzz::kBlockSize;

// Idle calls until the controller rests; false if it never does.
bool RunUntilRest(CKorvalind& controller, plat::MessageQueue& queue, bool& pausedForContinue) {
    pausedForContinue = false;
    for (int call = 0; call < kMaxIdleCalls; ++call) {
        bool done = true;
        controller.OnAppIdle(nullptr, done);
        std::uint32_t message = 0;
        while (queue.Take(message)) {
            pausedForContinue = message == WM_FLASH_CONTINUE;
        }
        if (done) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReportPos = 0;
    ReportTail = 0;
    Phase = phCheck;
    plat::TextMemo memo;
    plat::MessageQueue queue;
    qxfuzz::Link& link = qxfuzz::TheLink();
    bool rests = false;
    bool paused = false;
    bool openAtRest = false;
    {
        CKorvalind controller(&memo, queue.Handle());
        qxfuzz::Link::Bind(controller.Port);
        link.Begin(data, size, controller.Port.FrameBuf, sizeof controller.Port.FrameBuf);

        controller.SetState(stStart);
        rests = RunUntilRest(controller, queue, paused);
        for (int answer = 0; rests && paused && answer < kMaxContinues; ++answer) {
            controller.SetState(stContinue);
            rests = RunUntilRest(controller, queue, paused);
        }
        // Waiting for a fourth Continue the device stays open; otherwise the run has closed it.
        openAtRest = controller.Port.DevHandle != kNoDevice;
    }
    link.End();

    const std::vector<std::string> lines = memo.Lines();
    // QXFUZZ_SHOW_LOG=1 prints each run's log, for looking at a corpus file or a finding.
    static const bool show = std::getenv("QXFUZZ_SHOW_LOG") != nullptr;
    if (show) {
        for (const std::string& line : lines) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fprintf(stderr, "-- %u requests, %zu of %zu script bytes used%s\n", link.Requests(),
                     link.ScriptUsed(), size, paused ? ", left waiting for Continue" : "");
    }
    if (!rests) {
        qxfuzz::Violation("the controller never came to rest");
    }
    if (openAtRest && !paused) {
        qxfuzz::Violation("the run ended with the device open");
    }
    if (link.OpenDevices() != 0) {
        qxfuzz::Violation("the device is still open after the controller is gone");
    }
    if (qxfuzz::KeptBufferInUse()) {
        qxfuzz::Violation("the read-back buffer was not given back");
    }
    const std::string fault = qxfuzz::CheckLog(lines);
    if (!fault.empty()) {
        qxfuzz::Violation("log: " + fault);
    }
    const bool closed = !lines.empty() && lines.back() == flashtext::kEndLine;
    if (closed && link.GoodBlocksInRow() != kImageBlocks) {
        qxfuzz::Violation("closing line after " + std::to_string(link.GoodBlocksInRow()) +
                          " equal blocks in a row, not " + std::to_string(kImageBlocks));
    }
    return 0;
}
