// Drives the update controller the way a window does, against the simulated device loaded
// in-process, in simulated time: idle calls until the controller rests, with the posted messages
// collected and the log held in a text memo.
#pragma once

#include "CUSB_Flash.h"
#include "message.h"
#include "qxsim.h"
#include "sim_clock.h"
#include "text_memo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qxtest {

class RunHarness {
  public:
    explicit RunHarness(bool withWindow = true) {
        ResetProgramState();
        controller = std::make_unique<CKorvalind>(&memo, withWindow ? queue.Handle() : nullptr);
    }

    // Idle calls until one leaves Done true; false if the controller never rests.
    bool RunUntilRest(int maxCalls = 100) {
        for (int call = 0; call < maxCalls; ++call) {
            bool done = true;
            controller->OnAppIdle(nullptr, done);
            Drain();
            if (done) {
                return true;
            }
        }
        return false;
    }

    // What the Start button does, then the idle calls that follow.
    bool Start() {
        memo.Clear();
        controller->SetState(stStart);
        return RunUntilRest();
    }

    bool Continue() {
        controller->SetState(stContinue);
        return RunUntilRest();
    }

    void Drain() {
        std::uint32_t message = 0;
        while (queue.Take(message)) {
            posted.push_back(message);
        }
    }

    std::vector<std::string> Lines() const { return memo.Lines(); }

    SimClock clock;
    plat::TextMemo memo;
    plat::MessageQueue queue;
    std::vector<std::uint32_t> posted;
    std::unique_ptr<CKorvalind> controller;
};

// Resets the simulated device with `settings` (QXSIM_* names, ';'-separated).
inline void ResetDevice(const std::string& settings) {
    ASSERT_EQ(QxSim_Reset(settings.c_str()), 1) << settings;
}

inline std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// The procedure's step lines up to their progress, by step number, for runs cut short at a
// step; whole runs compare with the expected logs in tests/golden.
struct ExpectedLog {
    static std::string OpenLine(int step) {
        return "--STEP" + std::to_string(step) + "--: Looking for 'Orvo REDU2-QX2' USB device ";
    }
    static std::string LinkLine(int step) {
        return "--STEP" + std::to_string(step) +
               "--: Checking USB data communication . . . . . . . ";
    }
    static std::string VersionLine(int step) {
        return "--STEP" + std::to_string(step) +
               "--: Checking Firmware Version . . . . . . . . . . ";
    }
    static std::string RecordLine(int step) {
        return "--STEP" + std::to_string(step) + "--: Programming Firmware Version. . . ";
    }
    static std::string ImageLine(int step) {
        return "--STEP" + std::to_string(step) + "--: Programming Flash Image ";
    }
    static std::string VerifyLine(int step) {
        return "--STEP" + std::to_string(step) + "--: Verifying Flash Image ";
    }
    static constexpr const char* kErasing = "           > Erasing Flash . . . ";
    static constexpr const char* kProgramming = "           > Programming image ";
};

} // namespace qxtest
