// The update controller and its three procedure steps.
#include "CUSB_Flash.h"

#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>

std::int32_t Phase = phCheck;

void ResetProgramState() {
    Phase = phCheck;
    ReportPos = 0;
    ReportTail = 0;
}

namespace {
constexpr const char* kOk = "OK    ";
constexpr const char* kError = "ERROR ";
constexpr const char* kContinueLine = "           > Press 'Continue' to start Firmware update   ";
constexpr std::uint32_t kBlockSize = kImageBlockSize;
constexpr std::uint32_t kImageSectors[] = {0x00000, 0x10000, 0x20000};
static_assert(std::size(kImageSectors) == procedure::kImageSectors, "the sectors the image needs");
constexpr std::uint32_t kProgramParts = 14;
constexpr std::uint32_t kVerifyParts = 13;
} // namespace

CKorvalind::CKorvalind(TMemo* memo, plat::WindowHandle formHandle)
    : CReport(memo), FormHandle(formHandle), Programmed(0), State(stIdle), StepNmb(1), LineBuf{},
      Port(), DataBuf{} {}

CKorvalind::~CKorvalind() {
    Port.Close();
}

void CKorvalind::Post(std::uint32_t message) {
    if (FormHandle != nullptr) {
        plat::PostMessage(FormHandle, message, 0, 0);
    }
}

void CKorvalind::OnAppIdle(void* /*Sender*/, bool& Done) {
    Done = false;
    switch (State) {
    case stIdle:
        Done = true;
        break;
    case stStart:
        Post(WM_FLASH_BUSY);
        StepNmb = 1;
        Phase = phCheck;
        State = stRun;
        result_ = RunResult{};
        requestsAtStart_ = Port.Requests;
        erased_ = false;
        stepMs_ = 0;
        estimate_.Start();
        break;
    case stContinue:
        Post(WM_FLASH_BUSY);
        State = stRun;
        if (result_.outcome == RunOutcome::Paused) {
            result_.outcome = RunOutcome::Running;
        }
        break;
    case stRun:
        stepStartTick_ = Tick();
        switch (Phase) {
        case phCheck:
            State = StepCheck(&Phase);
            break;
        case phVerify:
            State = StepVerify(&Phase);
            break;
        case phProgram:
            State = StepProgram(&Phase);
            break;
        default:
            Report(flashtext::kIllegalState, rmLine);
            State = RunFailed(Failure::IllegalState, flashtext::kIllegalState);
            break;
        }
        stepMs_ += Tick() - stepStartTick_;
        result_.requests = Port.Requests - requestsAtStart_;
        result_.imageIncomplete = erased_ && !result_.verified;
        break;
    case stPause:
        Post(WM_FLASH_CONTINUE);
        State = stIdle;
        break;
    case stStop:
        Post(WM_FLASH_READY);
        Port.Close();
        State = stIdle;
        break;
    default:
        State = stIdle;
        break;
    }
}

void CKorvalind::StepLine(const char* format) {
    std::snprintf(LineBuf, sizeof LineBuf, format, StepNmb);
    progress_.step = StepNmb;
    ++StepNmb;
    Report(LineBuf, rmLine);
    Notify();
}

int CKorvalind::PortFailure() {
    Report(kError, rmAppend);
    Report(Port.ErrorText(), rmLine);
    return RunFailed(Port.LastFailure(), Port.ErrorText());
}

int CKorvalind::RunFailed(Failure failure, const char* text) {
    result_.outcome = RunOutcome::Failed;
    result_.failure = failure;
    result_.errorArea = AreaOf(failure);
    result_.errorText = text;
    return stStop;
}

void CKorvalind::BeginStage(RunStage stage) {
    progress_.stage = stage;
    progress_.done = 0;
    progress_.total = procedure::StageUnits(stage);
    estimate_.EnterStage(stage);
}

std::uint32_t CKorvalind::Tick() const {
    // Read only for a listener, so that a run nobody watches reads the clock as it always has.
    return sink_ ? plat::GetTickCount() : 0;
}

bool CKorvalind::Advance() {
    ++progress_.done;
    Notify();
    return !InterruptRequested();
}

bool CKorvalind::InterruptRequested() const {
    return stopRequest_ != nullptr && stopRequest_->load();
}

int CKorvalind::Interrupt() {
    // Once the version record's erase has been sent, the image on the unit is no longer whole.
    const bool incomplete = progress_.stage == RunStage::Program && progress_.done > 0;
    const char* line = incomplete ? flashtext::kInterruptedIncomplete : flashtext::kInterrupted;
    Report("", rmLine);
    Report(line, rmLine);
    result_.outcome = RunOutcome::Interrupted;
    result_.failure = Failure::None;
    result_.errorArea = ErrorArea::None;
    result_.errorText = line;
    result_.imageIncomplete = erased_ && !result_.verified;
    return stStop;
}

void CKorvalind::InterruptAtRest() {
    if (State == stIdle && result_.outcome == RunOutcome::Paused) {
        progress_.done = 0; // nothing of the next step was sent
        State = Interrupt();
    }
}

void CKorvalind::FailAtRest() {
    if (State == stIdle && result_.outcome == RunOutcome::Paused) {
        State = RunFailed(Failure::ImageDiffers, flashtext::kReprogram);
        result_.imageIncomplete = erased_ && !result_.verified;
    }
}

void CKorvalind::RefuseAtRest() {
    if (State == stIdle && result_.outcome == RunOutcome::Paused &&
        ContinueInstallsOlder(result_)) {
        result_.outcome = RunOutcome::Refused;
        State = stStop;
    }
}

void CKorvalind::Notify() {
    if (sink_) {
        const std::uint32_t elapsedMs = stepMs_ + (Tick() - stepStartTick_);
        estimate_.Update(progress_.done, elapsedMs / 1000.0);
        progress_.overall = estimate_.Overall();
        progress_.secondsLeft = estimate_.SecondsLeft();
        sink_(progress_);
    }
}

void CKorvalind::NotifyClosingLine() {
    estimate_.Finish();
    if (sink_) {
        progress_.overall = estimate_.Overall();
        progress_.secondsLeft = estimate_.SecondsLeft();
        sink_(progress_);
    }
}

void CKorvalind::ShowProgress(std::uint32_t position, std::uint32_t& threshold, std::uint32_t total,
                              std::uint32_t parts) {
    if (position >= threshold) {
        Report(". ", rmAppend);
        threshold += total / parts;
    }
}

int CKorvalind::StepCheck(std::int32_t* phase) {
    BeginStage(RunStage::Check);
    StepLine("--STEP%d--: Looking for 'Orvo REDU2-QX2' USB device ");
    if (Port.OpenDevice(DEVTYPE_MADI) == 0) {
        Report(". . . ", rmAppend);
        return PortFailure();
    }
    if (!Advance()) {
        return Interrupt();
    }
    CTickTimer timer;
    for (int dot = 0; dot < procedure::kCheckDots; ++dot) {
        timer.Wait(procedure::kCheckDotPauseMs);
        Report(". ", rmAppend);
    }
    Report(kOk, rmAppend);

    StepLine("--STEP%d--: Checking USB data communication . . . . . . . ");
    std::uint8_t link[3] = {};
    if (Port.CheckLink(link[0], link[1], link[2]) == 0) {
        return PortFailure();
    }
    if (!Advance()) {
        return Interrupt();
    }
    Report(kOk, rmAppend);

    StepLine("--STEP%d--: Checking Firmware Version . . . . . . . . . . ");
    for (std::uint32_t read = 0; read < procedure::kVersionReads; ++read) {
        if (Port.ReadFlash(FW_VERSION_ADDR, 4, DataBuf) == 0) {
            return PortFailure();
        }
        if (!Advance()) {
            return Interrupt();
        }
    }
    Report(kOk, rmAppend);

    std::snprintf(LineBuf, sizeof LineBuf, "           > Version = v%d.%02X ",
                  static_cast<unsigned>(DataBuf[2]), static_cast<unsigned>(DataBuf[3]));
    Report(LineBuf, rmLine);

    const std::uint16_t version = qxversion::VersionOf(DataBuf);
    result_.versionBefore = version;
    if (version == FW_VERSION) {
        Report("           > Current Firmware is up-to-date              ", rmLine);
        *phase = phVerify;
        return stRun;
    }
    Report("           > Current Firmware is not up-to-date !        ", rmLine);
    Report(kContinueLine, rmLine);
    Report("", rmLine);
    Report("##WARNING##: Do NOT switch off the unit during programming !", rmLine);
    Report("", rmLine);
    *phase = phProgram;
    result_.outcome = RunOutcome::Paused;
    return stPause;
}

UnitVersion ReadUnitVersion(CUQXport& port, const char* serial) {
    UnitVersion read;
    std::uint8_t link[3] = {};
    std::uint8_t record[qxversion::kVersionSize] = {};
    if (port.OpenBySerial(serial) == 0 || port.CheckLink(link[0], link[1], link[2]) == 0 ||
        port.ReadFlash(FW_VERSION_ADDR, sizeof record, record) == 0) {
        read.failure = port.LastFailure();
        read.errorText = port.ErrorText();
    } else {
        read.version = qxversion::VersionOf(record);
    }
    port.Close();
    return read;
}

int CKorvalind::StepProgram(std::int32_t* phase) {
    BeginStage(RunStage::Program);
    if (InterruptRequested()) {
        return Interrupt();
    }
    StepLine("--STEP%d--: Programming Firmware Version. . . ");
    // From the first erase on, the unit holds no whole image until one verifies; a unit that
    // refused the erase, or never received it, still has its image.
    const int erasedRecord = Port.EraseSector(FW_VERSION_ADDR);
    erased_ = erased_ || erasedRecord != 0 ||
              (Port.LastRequestSent() && Port.LastFailure() != Failure::Nack);
    if (erasedRecord == 0) {
        return PortFailure();
    }
    if (!Advance()) {
        return Interrupt();
    }
    Report(". . . ", rmAppend);
    for (std::uint32_t i = 0; i < 4; ++i) {
        DataBuf[i] = FW_VERSION_RECORD[i];
    }
    if (Port.WriteFlash(FW_VERSION_ADDR, 4, DataBuf) == 0) {
        return PortFailure();
    }
    if (!Advance()) {
        return Interrupt();
    }
    Report(". . . ", rmAppend);
    Report(kOk, rmAppend);

    StepLine("--STEP%d--: Programming Flash Image ");
    Report("           > Erasing Flash . . . ", rmLine);
    for (const std::uint32_t sector : kImageSectors) {
        if (Port.EraseSector(sector) == 0) {
            return PortFailure();
        }
        if (!Advance()) {
            return Interrupt();
        }
        Report(". . . . ", rmAppend);
    }
    Report(kOk, rmAppend);
    Report("           > Programming image ", rmLine);

    std::uint32_t offset = 0;
    std::uint32_t threshold = FW_IMAGE_SIZE / kProgramParts;
    for (;;) {
        if (offset + kBlockSize >= FW_IMAGE_SIZE) {
            if (Port.WriteFlash(offset, FW_IMAGE_SIZE - offset, FW_IMAGE + offset) == 0) {
                return PortFailure();
            }
            Advance();
            break;
        }
        if (Port.WriteFlash(offset, kBlockSize, FW_IMAGE + offset) == 0) {
            return PortFailure();
        }
        if (!Advance()) {
            return Interrupt();
        }
        offset += kBlockSize;
        ShowProgress(offset, threshold, FW_IMAGE_SIZE, kProgramParts);
    }
    Report(kOk, rmAppend);
    Programmed = 1;
    result_.programmed = true;
    ++result_.programmingPasses;
    *phase = phVerify;
    return stRun;
}

int CKorvalind::StepVerify(std::int32_t* phase) {
    BeginStage(RunStage::Verify);
    if (InterruptRequested()) {
        return Interrupt();
    }
    StepLine("--STEP%d--: Verifying Flash Image ");
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[FW_IMAGE_SIZE]);
    if (!buffer) {
        Report(kError, rmAppend);
        Report(usbmsg::kNoMemory, rmLine);
        return RunFailed(Failure::NoMemory, usbmsg::kNoMemory);
    }
    // Start from the image's complement: any byte that the device does not deliver can then
    // never pass for a matching one, whatever the heap held before.
    std::transform(FW_IMAGE, FW_IMAGE + FW_IMAGE_SIZE, buffer.get(),
                   [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });

    std::uint32_t offset = 0;
    std::uint32_t threshold = FW_IMAGE_SIZE / kVerifyParts;
    for (;;) {
        if (offset + kBlockSize >= FW_IMAGE_SIZE) {
            if (Port.ReadFlash(offset, FW_IMAGE_SIZE - offset, buffer.get() + offset) == 0) {
                return PortFailure();
            }
            Advance();
            break;
        }
        if (Port.ReadFlash(offset, kBlockSize, buffer.get() + offset) == 0) {
            return PortFailure();
        }
        if (!Advance()) {
            return Interrupt();
        }
        offset += kBlockSize;
        ShowProgress(offset, threshold, FW_IMAGE_SIZE, kVerifyParts);
    }

    // The log only says whether a byte differs; the result also says where and how much.
    result_.firstDifference.reset();
    result_.differingBlocks = 0;
    for (std::uint32_t start = 0; start < FW_IMAGE_SIZE; start += kImageBlockSize) {
        const std::uint32_t length = std::min(kImageBlockSize, FW_IMAGE_SIZE - start);
        const std::uint8_t* read = buffer.get() + start;
        const auto differ = std::mismatch(read, read + length, FW_IMAGE + start);
        if (differ.first != read + length) {
            ++result_.differingBlocks;
            if (!result_.firstDifference) {
                result_.firstDifference = start + static_cast<std::uint32_t>(differ.first - read);
            }
        }
    }
    const bool equal = result_.differingBlocks == 0;
    buffer.reset();

    if (!equal) {
        Report(kError, rmAppend);
        Report(Programmed != 0 ? flashtext::kReprogram
                               : "           > Mismatch between Version nmb and Firmware   ",
               rmLine);
        Report(kContinueLine, rmLine);
        Report("", rmLine);
        *phase = phProgram;
        result_.outcome = RunOutcome::Paused;
        return stPause;
    }
    result_.verified = true;
    Report(kOk, rmAppend);
    Report("", rmLine);
    if (Programmed != 0) {
        Report("##INFO###: The update is only affective after powering down/up !", rmLine);
        Report("", rmLine);
    }
    Report(flashtext::kEndLine, rmLine);
    result_.outcome = RunOutcome::Done;
    NotifyClosingLine();
    return stStop;
}
