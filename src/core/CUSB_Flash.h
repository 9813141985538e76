// The update controller: a six-state machine that runs the firmware update from the
// application's idle event, one transition per call. Its three steps (device check, programming,
// verification) each do all their device work inside one idle call and return the next state.
// It writes the log through its CReport base and tells the form about the run through three
// posted window messages. It also holds the version constants of the release.
//
// Ownership: the controller owns its port, and through it the driver library and the device
// handle; destroying the controller closes the device and releases the library. The memo and the
// window belong to the front end. One thread: the GUI thread.
//
// Beside the log, the controller keeps the current run's result and reports the progress of its
// steps as data (run_result.h); the log is written exactly as without them.
#pragma once

#include "Creport.h"
#include "Cuqxport.h"
#include "FwRelease.h"
#include "message.h"
#include "run_estimate.h"
#include "run_result.h"
#include "version_record.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Version record of the release, as written to the flash in address order (version_record.h).
constexpr std::uint32_t FW_VERSION_ADDR = qxversion::kVersionAddress;
constexpr std::uint16_t FW_VERSION = 0x0120;
constexpr std::uint8_t FW_VERSION_RECORD[4] = {
    qxversion::RecordOf(FW_VERSION).bytes[0], qxversion::RecordOf(FW_VERSION).bytes[1],
    qxversion::RecordOf(FW_VERSION).bytes[2], qxversion::RecordOf(FW_VERSION).bytes[3]};
inline constexpr const char* FW_VERSION_TEXT = "Version v1.20";

// Controller states.
constexpr std::int32_t stIdle = 0;
constexpr std::int32_t stStart = 1;
constexpr std::int32_t stContinue = 2;
constexpr std::int32_t stRun = 3;
constexpr std::int32_t stPause = 4;
constexpr std::int32_t stStop = 5;

// Procedure phases (there is no phase 1).
constexpr std::int32_t phCheck = 0;
constexpr std::int32_t phVerify = 2;
constexpr std::int32_t phProgram = 3;

// Window messages posted to the form, both parameters 0 (WM_USER + 100 .. 102).
constexpr std::uint32_t WM_FLASH_BUSY = 1124;
constexpr std::uint32_t WM_FLASH_CONTINUE = 1125;
constexpr std::uint32_t WM_FLASH_READY = 1126;

// The procedure phase, one for the whole program; phCheck at program start.
extern std::int32_t Phase;

// Puts the program-lifetime state (the procedure phase and the log's position) back to what the
// program starts with, for hosts that run many controllers in one process, such as tests.
void ResetProgramState();

// Texts of the procedure that callers outside the controller recognise.
namespace flashtext {
inline constexpr const char* kEndLine =
    "------------------------ End ------------------------------";
inline constexpr const char* kIllegalState =
    "*** Error (FLASH) *** : Illegal program state entered *** ";
// The verification's line when the image still differs after programming.
inline constexpr const char* kReprogram =
    "           > Please REPROGRAM the Firmware again !!      ";
// The last line of a run that a front end stopped; the second one when it stopped programming.
inline constexpr const char* kInterrupted = "##WARNING##: Update interrupted";
inline constexpr const char* kInterruptedIncomplete =
    "##WARNING##: Update interrupted: the firmware image is incomplete, update the unit again "
    "before use";
} // namespace flashtext

// A unit's version for a listing, read from its version record alone: the record is written before
// the image, so it shows the new version on a unit whose programming was cut short. Only a run's
// verification proves the image.
struct UnitVersion {
    std::optional<std::uint16_t> version; // the record's version, once it was read
    Failure failure = Failure::None;      // why it could not be read
    std::string errorText;                // the port's message line for it
};

// Opens the unit with USB serial number `serial` through `port`, checks the link, reads the
// version record once and closes the unit again. Nothing is written to it.
UnitVersion ReadUnitVersion(CUQXport& port, const char* serial);

class CKorvalind : public CReport {
  public:
    CKorvalind(TMemo* memo, plat::WindowHandle formHandle);
    ~CKorvalind();
    CKorvalind(const CKorvalind&) = delete;
    CKorvalind& operator=(const CKorvalind&) = delete;

    void SetState(std::int32_t state) { State = state; }
    // The idle handler: one transition. Leaves Done true only in stIdle.
    void OnAppIdle(void* Sender, bool& Done);

    int StepCheck(std::int32_t* phase);
    int StepProgram(std::int32_t* phase);
    int StepVerify(std::int32_t* phase);
    void ShowProgress(std::uint32_t position, std::uint32_t& threshold, std::uint32_t total,
                      std::uint32_t parts);

    // The current run's result, or the last one's once it has ended; Start begins a new one.
    const RunResult& Result() const { return result_; }
    // Receives the progress events of every run from now on; an empty sink receives none.
    void SetProgressSink(ProgressSink sink) { sink_ = std::move(sink); }
    // The stop request: a flag that a front end sets (from a signal handler too) to end the run at
    // the next request boundary; it then ends as RunOutcome::Interrupted and the device is closed.
    // Not owned.
    void SetStopRequest(const std::atomic<bool>* flag) { stopRequest_ = flag; }
    // Ends a run that rests at a Continue request as interrupted; the next idle call closes the
    // device. Nothing is written to the device.
    void InterruptAtRest();
    // Ends a run that rests at a Continue request after the last attempt its front end allows as
    // failed (Failure::ImageDiffers); the next idle call closes the device. Nothing is written to
    // the device or the log.
    void FailAtRest();
    // Ends a run that rests at its Continue request with a unit newer than the release, which a
    // front end that answers Continue by itself does not downgrade unasked, as
    // RunOutcome::Refused; the next idle call closes the device. Nothing is written to the device
    // or the log.
    void RefuseAtRest();

    plat::WindowHandle FormHandle;
    std::int32_t Programmed;
    std::int32_t State;
    std::int32_t StepNmb;
    char LineBuf[128];
    CUQXport Port;
    std::uint8_t DataBuf[256];

  private:
    void Post(std::uint32_t message);
    // Formats a step line with StepNmb, advances StepNmb and writes the line.
    void StepLine(const char* format);
    // Appends "ERROR " and writes the port's message below; returns stStop.
    int PortFailure();
    // Ends the run as failed with `failure` on the error line `text`, which the caller writes.
    int RunFailed(Failure failure, const char* text);
    // A stage's work begins: nothing of its units is done yet.
    void BeginStage(RunStage stage);
    // One unit of the stage's work is done: the request boundary where progress is reported, and
    // where a stop that a front end asks for would end the run as RunOutcome::Interrupted.
    // Returns false when a stop was requested: the caller then returns Interrupt().
    bool Advance();
    bool InterruptRequested() const;
    // Ends the run as interrupted with its last log line; returns stStop.
    int Interrupt();
    // Reports the progress, with the whole run's fraction and time left.
    void Notify();
    // The run reached its closing line: the whole run is done.
    void NotifyClosingLine();
    // The tick count while a progress sink listens, else 0.
    std::uint32_t Tick() const;

    RunResult result_;
    ProgressEvent progress_;
    ProgressSink sink_;
    const std::atomic<bool>* stopRequest_ = nullptr;
    std::uint32_t requestsAtStart_ = 0;
    // The run has erased the unit (or may have): until an image verifies, it holds none whole.
    bool erased_ = false;
    RunEstimate estimate_;
    std::uint32_t stepMs_ = 0;        // time spent in the run's steps before the current one
    std::uint32_t stepStartTick_ = 0; // when the current step began
};
