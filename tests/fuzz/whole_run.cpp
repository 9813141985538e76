// Drives and checks one whole run (see whole_run.h).
#include "whole_run.h"

#include "CUSB_Flash.h"
#include "kept_buffer.h"
#include "log_check.h"
#include "message.h"
#include "scripted_link.h"
#include "text_memo.h"

namespace qxfuzz {

namespace {

constexpr int kMaxIdleCalls = 40;
constexpr int kMaxContinues = 3;
constexpr std::uint32_t kImageBlocks = (FW_IMAGE_SIZE + kBlockSize - 1) / kBlockSize;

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

RunOutcome RunWhole(const std::uint8_t* script, std::size_t size) {
    ResetProgramState();
    plat::TextMemo memo;
    plat::MessageQueue queue;
    Link& link = TheLink();
    RunOutcome outcome;
    {
        CKorvalind controller(&memo, queue.Handle());
        Link::Bind(controller.Port);
        link.Begin(script, size, controller.Port.FrameBuf, sizeof controller.Port.FrameBuf);

        controller.SetState(stStart);
        outcome.rests = RunUntilRest(controller, queue, outcome.paused);
        for (int answer = 0; outcome.rests && outcome.paused && answer < kMaxContinues; ++answer) {
            controller.SetState(stContinue);
            outcome.rests = RunUntilRest(controller, queue, outcome.paused);
        }
        outcome.openAtRest = controller.Port.DevHandle != kNoDevice;
    }
    link.End();
    outcome.lines = memo.Lines();
    return outcome;
}

void CheckOutcome(const RunOutcome& outcome) {
    const Link& link = TheLink();
    if (!outcome.rests) {
        Violation("the controller never came to rest");
    }
    // Waiting for a fourth Continue the device stays open; otherwise the run has closed it.
    if (outcome.openAtRest && !outcome.paused) {
        Violation("the run ended with the device open");
    }
    if (link.OpenDevices() != 0) {
        Violation("the device is still open after the controller is gone");
    }
    if (KeptBufferInUse()) {
        Violation("the read-back buffer was not given back");
    }
    const std::string fault = CheckLog(outcome.lines);
    if (!fault.empty()) {
        Violation("log: " + fault);
    }
    const bool closed = !outcome.lines.empty() && outcome.lines.back() == flashtext::kEndLine;
    if (closed && link.GoodBlocksInRow() != kImageBlocks) {
        Violation("closing line after " + std::to_string(link.GoodBlocksInRow()) +
                  " equal blocks in a row, not " + std::to_string(kImageBlocks));
    }
}

} // namespace qxfuzz
