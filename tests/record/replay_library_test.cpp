// The replay inside the simulator library, through its exports in-process: QxSim_Reset switches
// between the model and a recording, refuses an unusable recording without changing anything, and
// QxSim_LastError names the first differing request.
#include "d2xx_provider.h"
#include "qxsim.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Chosen to differ from what the model would do: two devices, a read that returns 3 of 4 bytes,
// and a close that fails with status 4 (FT_IO_ERROR). A test that sees these values knows that
// they came from the recording.
constexpr const char* kRecording = "# qxflash-record 1 qxflash 1.0.0\n"
                                   "1 0 0 FT_CreateDeviceInfoList -> 0 n=2\n"
                                   "2 0 0 FT_OpenEx arg=\"QXS00002\" flags=1 -> 0 h=1\n"
                                   "3 0 0 FT_Write h=1 n=3 data=020304 -> 0 written=3\n"
                                   "4 0 0 FT_Read h=1 n=4 -> 0 got=3 data=0e0f10\n"
                                   "5 0 0 FT_Close h=1 -> 4\n";

// The library keeps its state for the whole process, and QXSIM_REPLAY is an environment variable,
// so both outlive a test. Each test gets a fresh folder with the recording in it.
class ReplayLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("recording.rec");
        std::ofstream(path_, std::ios::binary) << kRecording;
    }
    // The variable must go first. With it still set, the reset would choose the recording again
    // and leave the replay active for the next test.
    void TearDown() override {
        unsetenv("QXSIM_REPLAY");
        EXPECT_EQ(QxSim_Reset(nullptr), 1);
    }
    // Sets the environment and no more; the choice takes effect at the next QxSim_Reset.
    void UseRecording(const std::string& path) { setenv("QXSIM_REPLAY", path.c_str(), 1); }

    qxtest::ScratchDir dir_;
    std::string path_;
};

TEST_F(ReplayLibrary, TheRecordingAnswersInsteadOfTheModel) {
    UseRecording(path_);
    ASSERT_EQ(QxSim_Reset("QXSIM_DEVICES=A"), 1) << QxSim_LastError();
    FT_DWORD count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 2U) << "the recorded list, not the one device of the settings";
    FT_HANDLE handle = nullptr;
    char serial[] = "QXS00002";
    ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    std::uint8_t request[] = {0x02, 0x03, 0x04};
    FT_DWORD written = 0;
    EXPECT_EQ(FT_Write(handle, request, 3, &written), FT_OK);
    EXPECT_EQ(written, 3U);
    // The filler shows which bytes the replay touches. The recording has three, so the fourth must
    // still be 0xAA after a read that asked for four.
    std::uint8_t reply[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    FT_DWORD got = 0;
    EXPECT_EQ(FT_Read(handle, reply, 4, &got), FT_OK);
    EXPECT_EQ(got, 3U);
    EXPECT_EQ(reply[0], 0x0E);
    EXPECT_EQ(reply[2], 0x10);
    EXPECT_EQ(reply[3], 0xAA);
    EXPECT_EQ(FT_Close(handle), FT_IO_ERROR) << "the recorded status";
    EXPECT_STREQ(QxSim_LastError(), "");
}

TEST_F(ReplayLibrary, TheFirstDifferenceFailsEveryCallFromThereOn) {
    UseRecording(path_);
    ASSERT_EQ(QxSim_Reset(nullptr), 1);
    FT_DWORD count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    FT_HANDLE handle = nullptr;
    char description[] = "KVR Vantor Voro";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &handle), FT_OTHER_ERROR);
    // This request was answered a moment ago and would be fine on its own, but it fails now
    // because the replay has already left the recording. It adds no second message, and
    // QxSim_LastError keeps naming request 2.
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OTHER_ERROR);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "qxsim: replay: request 2 differs: FT_OpenEx arg=\"KVR Vantor Voro\", recorded "
              "arg=\"QXS00002\"\n");
    EXPECT_STREQ(QxSim_LastError(), "request 2 differs: FT_OpenEx arg=\"KVR Vantor Voro\", "
                                    "recorded arg=\"QXS00002\"");
}

TEST_F(ReplayLibrary, SetCharsIsReplayedWhereTheRecordingHasIt) {
    const std::string path = dir_.File("chars.rec");
    // Calls 2 and 3 are the same request with different statuses, so the answers must be taken by
    // position; a lookup by request would give 0 twice.
    std::ofstream(path, std::ios::binary)
        << "# qxflash-record 1 qxflash 1.0.0\n"
           "1 0 0 FT_OpenEx arg=\"A\" flags=2 -> 0 h=1\n"
           "2 0 0 FT_SetChars h=1 event=3 event_on=1 error=0 error_on=0 -> 0\n"
           "3 0 0 FT_SetChars h=1 event=3 event_on=1 error=0 error_on=0 -> 17\n"
           "4 0 0 FT_Close h=1 -> 0\n";
    UseRecording(path);
    ASSERT_EQ(QxSim_Reset(nullptr), 1) << QxSim_LastError();
    FT_HANDLE handle = nullptr;
    char description[] = "A";
    ASSERT_EQ(FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);
    EXPECT_EQ(FT_SetChars(handle, 0x03, 1, 0, 0), FT_OK);
    EXPECT_EQ(FT_SetChars(handle, 0x03, 1, 0, 0), FT_NOT_SUPPORTED) << "the recorded status";
    EXPECT_EQ(FT_Close(handle), FT_OK);
    EXPECT_STREQ(QxSim_LastError(), "");

    // A different character is a difference like any other.
    ASSERT_EQ(QxSim_Reset(nullptr), 1);
    // The reset went back to the start of the recording, since QXSIM_REPLAY is still set, so the
    // open matches call 1 again.
    ASSERT_EQ(FT_OpenEx(description, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);
    ::testing::internal::CaptureStderr();
    // 0x0D is reported as event=13 against the recorded event=3. The message names the differing
    // field and leaves out those that agree.
    EXPECT_EQ(FT_SetChars(handle, 0x0D, 1, 0, 0), FT_OTHER_ERROR);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "qxsim: replay: request 2 differs: FT_SetChars event=13, recorded event=3\n");
}

TEST_F(ReplayLibrary, ARecordingWithoutSetCharsAnswersItAndGoesOn) {
    // Made by a tool or a library without the entry: the call uses up no recorded call.
    UseRecording(path_);
    ASSERT_EQ(QxSim_Reset(nullptr), 1);
    FT_DWORD count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    FT_HANDLE handle = nullptr;
    char serial[] = "QXS00002";
    ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_EQ(FT_SetChars(handle, 0x03, 1, 0, 0), FT_NOT_SUPPORTED);
    std::uint8_t request[] = {0x02, 0x03, 0x04};
    FT_DWORD written = 0;
    // Succeeds because the write is still compared with recorded call 3. Had FT_SetChars taken
    // that place, this request would have been the first difference.
    EXPECT_EQ(FT_Write(handle, request, 3, &written), FT_OK);
    EXPECT_STREQ(QxSim_LastError(), "");
}

TEST_F(ReplayLibrary, AnUnusableRecordingIsRefusedAndNothingChanges) {
    // Sets up a state that can be recognised afterwards: two devices. The refused reset asks for
    // one, so a count of 2 later proves that its settings weren't applied either.
    ASSERT_EQ(QxSim_Reset("QXSIM_DEVICES=A,B"), 1);
    const std::string missing = dir_.File("no_such.rec");
    UseRecording(missing);
    EXPECT_EQ(QxSim_Reset("QXSIM_DEVICES=C"), 0);
    EXPECT_EQ(QxSim_LastError(), "cannot read '" + missing + "'");
    FT_DWORD count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 2U) << "still the model with its two devices";

    // An empty value counts as no recording. The reset goes on to the settings and refuses those
    // instead, so the error has to name QXSIM_FLASH and not a file.
    UseRecording("");
    EXPECT_EQ(QxSim_Reset("QXSIM_FLASH=nonsense"), 0);
    EXPECT_NE(std::string(QxSim_LastError()).find("QXSIM_FLASH"), std::string::npos)
        << QxSim_LastError();
}

} // namespace
