// The fuzz targets' log check against the expected logs it takes its texts from: every expected
// log is well formed, a step cut short by its error is too, and each kind of malformed line is
// named.
#include "golden.h"
#include "log_check.h"

#include <gtest/gtest.h>

namespace {

const std::string kNack = "*** Error (UQX) *** : NACK Response received (Erc=x) ***";

TEST(LogCheck, EveryExpectedLogIsWellFormed) {
    for (const golden::File& file : golden::kFiles) {
        // CheckLog returns an empty string for a well-formed log and otherwise a text that names
        // what is wrong.
        EXPECT_EQ(qxfuzz::CheckLog(golden::SplitLines(file.text)), "") << file.name;
    }
}

TEST(LogCheck, AStepCutShortByItsErrorIsWellFormed) {
    // The second log's STEP7 line carries no result of its own, since the indented line below it
    // does. The third starts in the middle of a procedure and breaks off before its first dot, and
    // both must pass.
    const std::vector<std::vector<std::string>> logs = {
        {"--STEP1--: Looking for 'Orvo REDU2-QX2' USB device . . . OK    ",
         "--STEP2--: Checking USB data communication . . . . . . . ERROR ", kNack},
        {"--STEP7--: Programming Flash Image ", "           > Erasing Flash . . . . . ERROR ",
         kNack},
        {"           > Programming image ERROR ", kNack},
    };
    for (const auto& log : logs) {
        EXPECT_EQ(qxfuzz::CheckLog(log), "") << log.back();
    }
}

TEST(LogCheck, NamesTheLineThatIsWrong) {
    const std::string end = golden::Log("updated").back();
    // Each case holds a log and a part of the complaint it must draw. For example, the STEP2 line
    // has seven dots before its result in the accepted log above but only three here, too few for
    // an OK. The last two cases break the pairing from either side: ERROR with no message after
    // it, and a message with no ERROR before it.
    const struct {
        const char* name;
        std::vector<std::string> log;
        const char* fault;
    } cases[] = {
        {"an unknown line", {"--STEP1--: Looking for the unit . . . OK    "}, "not one of"},
        {"OK on a step cut short",
         {"--STEP2--: Checking USB data communication . . . OK    "},
         "not one of"},
        {"more dots than the step has",
         {"--STEP4--: Verifying Flash Image . . . . . . . . . . . . . . ERROR ", kNack},
         "not one of"},
        {"a changed blank",
         {"           > Current Firmware is up-to-date             "},
         "not one of"},
        {"the closing line before others", {end, ""}, "closing line is not the last"},
        {"ERROR without its reason",
         {"--STEP3--: Checking Firmware Version . . . . . . . . . . ERROR ", ""},
         "ERROR without its reason"},
        {"a message without ERROR", {"", kNack}, "message without ERROR"},
    };
    for (const auto& c : cases) {
        const std::string fault = qxfuzz::CheckLog(c.log);
        // A log that is wrongly accepted fails here too, because none of the expected parts can be
        // found in an empty string.
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
}

} // namespace
