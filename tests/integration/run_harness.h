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

// The exact log lines of the procedure, by step number.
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

    static std::vector<std::string> CheckOk(const std::string& version, bool upToDate) {
        std::vector<std::string> lines = {
            OpenLine(1) + ". . . OK    ",
            LinkLine(2) + "OK    ",
            VersionLine(3) + "OK    ",
            "           > Version = " + version + " ",
        };
        if (upToDate) {
            lines.push_back("           > Current Firmware is up-to-date              ");
        } else {
            lines.push_back("           > Current Firmware is not up-to-date !        ");
            lines.push_back("           > Press 'Continue' to start Firmware update   ");
            lines.push_back("");
            lines.push_back("##WARNING##: Do NOT switch off the unit during programming !");
            lines.push_back("");
        }
        return lines;
    }

    static std::vector<std::string> ProgramOk(int firstStep) {
        return {
            RecordLine(firstStep) + ". . . . . . OK    ",
            ImageLine(firstStep + 1),
            std::string(kErasing) + Repeat(". . . . ", 3) + "OK    ",
            std::string(kProgramming) + Repeat(". ", 13) + "OK    ",
        };
    }

    static std::vector<std::string> VerifyOk(int step, bool programmed) {
        std::vector<std::string> lines = {VerifyLine(step) + Repeat(". ", 12) + "OK    ", ""};
        if (programmed) {
            lines.push_back("##INFO###: The update is only affective after powering down/up !");
            lines.push_back("");
        }
        lines.push_back("------------------------ End ------------------------------");
        return lines;
    }

    static std::vector<std::string> VerifyDiffers(int step, bool programmed) {
        return {
            VerifyLine(step) + Repeat(". ", 12) + "ERROR ",
            programmed ? "           > Please REPROGRAM the Firmware again !!      "
                       : "           > Mismatch between Version nmb and Firmware   ",
            "           > Press 'Continue' to start Firmware update   ",
            "",
        };
    }
};

inline std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

} // namespace qxtest
