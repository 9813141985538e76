// qxflash recorded against the simulator and replayed from the recording, as processes: a replay
// gives the same log, exit status and calls as the recorded run; a run that leaves the recording
// fails on the first differing request with one line that names the difference; a recording that
// can't be read leaves no device; a recording that can't be written stops the run at step 1. The
// recordings kept in recordings/ replay to their logs: they are regression tests of their own.
#include "qxflash_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What qxflash adds on standard error when it finds no unit.
const std::string kNoUnitAdvice = "qxflash: no unit found: check cable and power, then qxflash "
                                  "--list; on Linux, check the udev rule or membership of the "
                                  "group dialout\n";

using qxtest::Result;
using qxtest::RunQxflash;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held, so a test can reuse one path for several cases. The stream is a
// temporary and closes at the end of the statement, before the caller starts a process that reads
// the file.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Scratch files in this test's own folder, removed when the process ends.
std::string Temp(const std::string& name) {
    static const qxtest::ScratchDir dir;
    return dir.File(name);
}

// The line break at the end of the text doesn't produce an extra empty line, but a blank last line
// does count: "a\n" gives one line and "a\n\n" gives two.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The call lines of a recording without their time columns: what two runs must share.
std::vector<std::string> Calls(const std::string& recording) {
    std::vector<std::string> calls;
    for (const std::string& line : Lines(recording)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Cuts out the second and third columns: "12 40 3 FT_Read h=1" has its first three spaces
        // at 2, 5 and 7, so "12" and " FT_Read h=1" are joined. The number stays, so a skipped
        // call shows up. The line must have all three spaces.
        const std::size_t seqEnd = line.find(' ');
        const std::size_t timeEnd = line.find(' ', seqEnd + 1);
        const std::size_t durationEnd = line.find(' ', timeEnd + 1);
        calls.push_back(line.substr(0, seqEnd) + line.substr(durationEnd));
    }
    return calls;
}

// Gives an empty string both for no output and for output that ends in a blank line. The case "the
// run ends early" below expects exactly that.
std::string LastLine(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    return lines.empty() ? std::string() : lines.back();
}

// ---- record, then replay ---------------------------------------------------------------------

struct RoundTripCase {
    // Names the scratch files as well as the generated test, so it must be unique and keep to
    // characters allowed in a test name.
    const char* name;
    const char* device; // QXSIM_* settings of the recorded run
    const char* args;
    int status;
};

class RecordAndReplay : public ::testing::TestWithParam<RoundTripCase> {};

// Runs the tool twice: first against the model with the recorder on, then against that recording,
// again with the recorder on. The second recording makes the requests and replies of the two runs
// comparable line by line.
TEST_P(RecordAndReplay, TheReplayGivesTheSameLogStatusAndCalls) {
    const RoundTripCase& c = GetParam();
    const std::string recorded = Temp(std::string(c.name) + ".rec");
    const std::string replayed = Temp(std::string(c.name) + "-again.rec");
    const Result original =
        RunQxflash(std::string(c.device) + " QXFLASH_RECORD=" + recorded, c.args);
    // Stops the test here because a first run that ended differently would make the comparisons
    // below meaningless.
    ASSERT_EQ(original.status, c.status) << original.out << original.err;

    // The device's settings are left out: the recording alone is the device now.
    const Result replay =
        RunQxflash("QXSIM_REPLAY=" + recorded + " QXFLASH_RECORD=" + replayed, c.args);
    EXPECT_EQ(replay.status, original.status);
    EXPECT_EQ(replay.out, original.out);
    EXPECT_EQ(replay.err, original.err) << "no replay note: every recorded call was made";
    const std::vector<std::string> calls = Calls(ReadFile(recorded));
    // Guards the next comparison: if neither file were written, both lists would be empty and
    // therefore equal.
    EXPECT_GT(calls.size(), 10U);
    EXPECT_EQ(Calls(ReadFile(replayed)), calls);
    std::remove(recorded.c_str());
    std::remove(replayed.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RecordAndReplay,
    ::testing::Values(RoundTripCase{"FullUpdateOfAnOldUnit", "QXSIM_FLASH=old", "--yes", 0},
                      RoundTripCase{"VerificationOfAnUpToDateUnit", "QXSIM_FLASH=current", "", 0},
                      RoundTripCase{"CheckOfAnOldUnit", "QXSIM_FLASH=old", "--check", 2},
                      RoundTripCase{"NackWhileProgramming", "QXSIM_FAULTS=nack@30", "--yes", 1},
                      RoundTripCase{"ShortReadOfTheVersion", "QXSIM_FAULTS=readshort@3", "--yes",
                                    1},
                      RoundTripCase{"FailedVerification", "QXSIM_FLASH=mismatch", "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the recordings kept in the tree ---------------------------------------------------------

struct KeptCase {
    const char* name; // recordings/<name>.rec replays to recordings/<name>.log
    const char* args;
    int status;
};

class KeptRecording : public ::testing::TestWithParam<KeptCase> {};

// Compares standard output with the kept log in full. Standard error is only searched for a replay
// note, since a failing run may have other things to say there.
TEST_P(KeptRecording, ReplaysToItsLog) {
    const KeptCase& c = GetParam();
    const std::string base = std::string(QXFLASH_RECORDINGS) + "/" + c.name;
    const Result r = RunQxflash("QXSIM_REPLAY=" + base + ".rec", c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, ReadFile(base + ".log"));
    EXPECT_EQ(r.err.find("qxsim: replay:"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Tree, KeptRecording,
                         ::testing::Values(KeptCase{"check-out-of-date", "--check", 2},
                                           KeptCase{"nack-at-erase", "--yes", 1},
                                           KeptCase{"no-reply-to-link-check", "--yes", 1}),
                         [](const auto& info) {
                             // A test name can't contain a hyphen, but the file names do, so
                             // "check-out-of-date" becomes "check_out_of_date" for the test alone.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return name;
                         });

// ---- a run that leaves the recording ---------------------------------------------------------

std::string KeptText(const char* name) {
    return ReadFile(std::string(QXFLASH_RECORDINGS) + "/" + name + ".rec");
}

// The recording with the first occurrence of `from` replaced by `to`.
std::string Edited(std::string text, const std::string& from, const std::string& to) {
    // A text that isn't found is reported and the recording goes back unchanged. Without the
    // report, a kept recording that was made anew could quietly turn an edited case into a plain
    // replay.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The recording up to (without) the line that starts with `seq`.
std::string CutBefore(const std::string& text, const std::string& seq) {
    // The line break and the space pin the number to a whole first column: "40" doesn't match 140
    // or 400. Keeping at + 1 characters retains the line break, so the line before stays complete.
    // If the number isn't found, the failure is reported and the result is empty.
    const std::size_t at = text.find("\n" + seq + " ");
    EXPECT_NE(at, std::string::npos) << seq;
    return text.substr(0, at + 1);
}

struct DivergenceCase {
    const char* name;
    // Holds its own text because most cases are altered copies of one kept recording.
    std::string recording;
    const char* args;
    // An empty text marks the run that stays within the recording to its end; the expected exit
    // status is derived from that too.
    const char* lastLogLine;
    const char* stderrLine;
};

TEST(ReplayDivergence, TheFirstDifferingRequestFailsAndIsNamed) {
    const std::string check = KeptText("check-out-of-date");
    // All cases start from one --check recording of 72 calls, the last of them the close. With
    // --yes the tool writes where that run closed, so request 72 differs. Bytes are counted from
    // 0: in 0204100403fffc0303 byte 6 is fc, against the edited fd. Cutting before 40 leaves 39
    // calls, and adding a 73rd leaves one unused.
    const DivergenceCase cases[] = {
        {"the tool goes on where the recorded run stopped", check, "--yes",
         "*** Error (UDR) *** : Undocumented Error code ***",
         "qxsim: replay: request 72 differs: FT_Write h=1 n=8 data=0205100303fffc03, recorded "
         "FT_Close h=1\n"},
        {"a byte of a request differs",
         Edited(check, "FT_Write h=1 n=9 data=0204100403fffc0303",
                "FT_Write h=1 n=9 data=0204100403fffd0303"),
         "--check", "*** Error (UDR) *** : Undocumented Error code ***",
         "qxsim: replay: request 12 differs: FT_Write data byte 6 is 0xfc, recorded 0xfd\n"},
        {"an argument differs",
         Edited(check, "FT_SetBaudRate h=1 baud=460800", "FT_SetBaudRate h=1 baud=115200"),
         "--check", "*** Error (UDR) *** : Undocumented Error code ***",
         "qxsim: replay: request 7 differs: FT_SetBaudRate baud=460800, recorded baud=115200\n"},
        {"the recording ends early", CutBefore(check, "40"), "--check",
         "*** Error (UDR) *** : Undocumented Error code ***",
         "qxsim: replay: request 40 differs: FT_Read h=1 n=4 after the recording's last call "
         "(39)\n"},
        {"the run ends early", check + "73 500 0 FT_Close h=1 -> 0\n", "--check", "",
         // The library is unloaded, and says so, before the tool's closing note.
         "qxsim: replay: the tool made 72 of the 73 recorded calls\n"
         "qxflash: stopped at the Continue request; nothing was programmed in this step\n"},
    };
    for (const DivergenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Temp("divergence.rec");
        WriteFile(path, c.recording);
        const Result r = RunQxflash("QXSIM_REPLAY=" + path, c.args);
        EXPECT_EQ(LastLine(r.out), c.lastLogLine) << r.out;
        // The run that merely stops before the recording's end keeps the normal result of a check
        // on an old unit, 2. The others lose their device midway and fail with 1.
        EXPECT_EQ(r.status, c.lastLogLine[0] == '\0' ? 2 : 1);
        // Full equality also shows that a difference is reported once, although the calls after it
        // fail as well.
        EXPECT_EQ(r.err, c.stderrLine);
        std::remove(path.c_str());
    }
}

// ---- recordings that can't be replayed or written --------------------------------------------

TEST(ReplayFile, AnUnusableRecordingLeavesNoDevice) {
    const std::string path = Temp("malformed.rec");
    const std::string header = "# qxflash-record 1 qxflash 1.0.0\n";
    const std::pair<std::string, std::string> cases[] = {
        {"", path + " line 1: the file is empty"},
        {"hello\n", path + " line 1: not a qxflash recording (no '# qxflash-record' header)"},
        {header + "1 0 0 FT_CreateDeviceInfoList -> 0 n=one\n",
         path + " request 1: n=one is not a number"},
        {header + "1 0 0 FT_Frobnicate -> 0\n",
         path + " request 1: unknown function 'FT_Frobnicate'"},
        {header + "1 0 0 FT_Read h=1 n=4 -> 0 got=4 data=0e0\n",
         path + " request 1: data is not hex bytes"},
        {header + "1 0 0 FT_GetDeviceInfoList n=1 -> 0 n=1 flags=0 type=5\n",
         path + " request 1: malformed device record"},
        {header + "1 0 0 FT_CreateDeviceInfoList n=1\n",
         path + " line 2: a call line is: seq time duration function fields -> status fields"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        WriteFile(path, text);
        const Result r = RunQxflash("QXSIM_REPLAY=" + path, "--yes");
        // To the tool a bad recording looks like an empty bus: it fails the ordinary way, and the
        // reason comes from the simulator on standard error, ahead of the tool's own advice.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(LastLine(r.out), "*** Error (USB) *** : No USB device(s) connected *** ");
        EXPECT_EQ(r.err, "qxsim: replay: " + reason + "; no device is connected\n" + kNoUnitAdvice);
    }
    std::remove(path.c_str());

    const std::string missing = Temp("missing.rec");
    // This file was never created. The message names the path without a line or request, as there
    // was nothing to read.
    const Result r = RunQxflash("QXSIM_REPLAY=" + missing, "--yes");
    EXPECT_EQ(r.err, "qxsim: replay: cannot read '" + missing + "'; no device is connected\n" +
                         kNoUnitAdvice);
}

// An unwritable recording is its own failure, named with its file: not a missing driver.
TEST(RecordFile, ARecordingThatCannotBeWrittenStopsTheRunAtStepOne) {
    const std::string path = Temp("no-such-folder/run.rec");
    const Result r = RunQxflash("QXSIM_FLASH=old QXFLASH_RECORD=" + path, "--yes");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_EQ(lines[0], "--STEP1--: Looking for 'Orvo REDU2-QX2' USB device . . . ERROR ");
    // A long path is shortened from the left, so that the line keeps the file's name.
    const std::string head = "*** Error (USB) *** : Unable to write the recording '";
    const std::string tail = "/no-such-folder/run.rec' *** ";
    EXPECT_EQ(lines[1].rfind(head, 0), 0U) << lines[1];
    EXPECT_GE(lines[1].size(), tail.size());
    EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
    EXPECT_LT(lines[1].size(), 120U);
    EXPECT_EQ(r.err, "qxflash: cannot record into '" + path +
                         "': No such file or directory; the driver is not loaded\n");

    const Result json = RunQxflash("QXSIM_FLASH=old QXFLASH_RECORD=" + path, "--yes --json");
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"failure\":\"recording_unwritable\""), std::string::npos) << json.out;
}

} // namespace
