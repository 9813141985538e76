// The update controller and its three procedure steps.
#include "CUSB_Flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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
constexpr std::uint32_t kBlockSize = 256;
constexpr std::uint32_t kImageSectors[] = {0x00000, 0x10000, 0x20000};
constexpr std::uint32_t kProgramParts = 14;
constexpr std::uint32_t kVerifyParts = 13;
constexpr int kVersionReads = 20;
constexpr int kCheckDots = 3;
constexpr std::uint32_t kCheckDotPauseMs = 130;
constexpr std::uint32_t kImageBlocks = (FW_IMAGE_SIZE + kBlockSize - 1) / kBlockSize;
// Units of work of each stage: the open, the link check and the version reads; the record's
// erase and write, the sector erases and the block writes; the block reads.
constexpr std::uint32_t kCheckWork = 2 + kVersionReads;
constexpr std::uint32_t kProgramWork =
    2 + static_cast<std::uint32_t>(std::size(kImageSectors)) + kImageBlocks;
constexpr std::uint32_t kVerifyWork = kImageBlocks;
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
        break;
    case stContinue:
        Post(WM_FLASH_BUSY);
        State = stRun;
        if (result_.outcome == RunOutcome::Stopped) {
            result_.outcome = RunOutcome::Running;
        }
        break;
    case stRun:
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
            State = RunFailed(flashtext::kIllegalState);
            break;
        }
        result_.requests = Port.Requests - requestsAtStart_;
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
    return RunFailed(Port.ErrorText());
}

int CKorvalind::RunFailed(const char* text) {
    result_.outcome = RunOutcome::Failed;
    result_.errorArea = ErrorAreaOf(text);
    result_.errorText = text;
    return stStop;
}

void CKorvalind::BeginStage(RunStage stage, std::uint32_t total) {
    progress_.stage = stage;
    progress_.done = 0;
    progress_.total = total;
}

void CKorvalind::Advance() {
    ++progress_.done;
    Notify();
}

void CKorvalind::Notify() {
    if (sink_) {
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
    BeginStage(RunStage::Check, kCheckWork);
    StepLine("--STEP%d--: Looking for 'Orvo REDU2-QX2' USB device ");
    if (Port.OpenDevice(DEVTYPE_MADI) == 0) {
        Report(". . . ", rmAppend);
        return PortFailure();
    }
    Advance();
    CTickTimer timer;
    for (int dot = 0; dot < kCheckDots; ++dot) {
        timer.Wait(kCheckDotPauseMs);
        Report(". ", rmAppend);
    }
    Report(kOk, rmAppend);

    StepLine("--STEP%d--: Checking USB data communication . . . . . . . ");
    std::uint8_t link[3] = {};
    if (Port.CheckLink(link[0], link[1], link[2]) == 0) {
        return PortFailure();
    }
    Advance();
    Report(kOk, rmAppend);

    StepLine("--STEP%d--: Checking Firmware Version . . . . . . . . . . ");
    for (int read = 0; read < kVersionReads; ++read) {
        if (Port.ReadFlash(FW_VERSION_ADDR, 4, DataBuf) == 0) {
            return PortFailure();
        }
        Advance();
    }
    Report(kOk, rmAppend);

    std::snprintf(LineBuf, sizeof LineBuf, "           > Version = v%d.%02X ",
                  static_cast<unsigned>(DataBuf[2]), static_cast<unsigned>(DataBuf[3]));
    Report(LineBuf, rmLine);

    const auto version = static_cast<std::uint16_t>(DataBuf[2] * 256 + DataBuf[3]);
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
    result_.outcome = RunOutcome::Stopped;
    return stPause;
}

int CKorvalind::StepProgram(std::int32_t* phase) {
    BeginStage(RunStage::Program, kProgramWork);
    StepLine("--STEP%d--: Programming Firmware Version. . . ");
    if (Port.EraseSector(FW_VERSION_ADDR) == 0) {
        return PortFailure();
    }
    Advance();
    Report(". . . ", rmAppend);
    for (std::uint32_t i = 0; i < 4; ++i) {
        DataBuf[i] = FW_VERSION_RECORD[i];
    }
    if (Port.WriteFlash(FW_VERSION_ADDR, 4, DataBuf) == 0) {
        return PortFailure();
    }
    Advance();
    Report(". . . ", rmAppend);
    Report(kOk, rmAppend);

    StepLine("--STEP%d--: Programming Flash Image ");
    Report("           > Erasing Flash . . . ", rmLine);
    for (const std::uint32_t sector : kImageSectors) {
        if (Port.EraseSector(sector) == 0) {
            return PortFailure();
        }
        Advance();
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
        Advance();
        offset += kBlockSize;
        ShowProgress(offset, threshold, FW_IMAGE_SIZE, kProgramParts);
    }
    Report(kOk, rmAppend);
    Programmed = 1;
    result_.programmed = true;
    *phase = phVerify;
    return stRun;
}

int CKorvalind::StepVerify(std::int32_t* phase) {
    BeginStage(RunStage::Verify, kVerifyWork);
    StepLine("--STEP%d--: Verifying Flash Image ");
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[FW_IMAGE_SIZE]);
    if (!buffer) {
        Report(kError, rmAppend);
        Report(usbmsg::kNoMemory, rmLine);
        return RunFailed(usbmsg::kNoMemory);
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
        Advance();
        offset += kBlockSize;
        ShowProgress(offset, threshold, FW_IMAGE_SIZE, kVerifyParts);
    }

    // From the first byte on; only whether a byte differs counts, not where.
    const bool equal = std::memcmp(buffer.get(), FW_IMAGE, FW_IMAGE_SIZE) == 0;
    buffer.reset();

    if (!equal) {
        Report(kError, rmAppend);
        Report(Programmed != 0 ? "           > Please REPROGRAM the Firmware again !!      "
                               : "           > Mismatch between Version nmb and Firmware   ",
               rmLine);
        Report(kContinueLine, rmLine);
        Report("", rmLine);
        *phase = phProgram;
        result_.outcome = RunOutcome::Stopped;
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
    return stStop;
}
