// A run's result and its progress events, as the controller reports them beside the log: one
// table of whole runs against the simulated device (up to date, updated, stopped at Continue, an
// error of each area, a verification that differs), each with the whole result it must give and
// the progress it must report, step by step; and one table with a row per failure code, each
// brought about through the simulated device or the port, with its area, reason and name.
#include "golden.h"
#include "run_harness.h"

#include "d2xx_provider.h"
#include "os.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>
#include <ostream>

namespace {
// Set by a case that needs the read-back buffer's allocation to fail.
bool gFailImageBuffer = false;
} // namespace

// The nothrow array form is what the verification takes its buffer with; every other allocation
// goes to the ordinary operator, so the sanitizers still see matching pairs.
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    if (gFailImageBuffer && size == FW_IMAGE_SIZE) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

void PrintTo(const RunResult& r, std::ostream* out) {
    *out << "{version " << (r.versionBefore ? std::to_string(*r.versionBefore) : "none")
         << ", programmed " << r.programmed << ", verified " << r.verified << ", outcome "
         << static_cast<int>(r.outcome) << ", " << FailureName(r.failure) << ", area "
         << static_cast<int>(r.errorArea) << ", \"" << r.errorText << "\", requests " << r.requests
         << ", incomplete " << r.imageIncomplete << "}";
}

namespace qxtest {
namespace {

const std::string kEnd = golden::ClosingLine();
const std::string kTimeout = "*** Error (USB) *** : Timeout during USB Read action *** ";
const std::string kNoDevice = "*** Error (USB) *** : No USB device(s) connected *** ";
const std::string kIoError =
    "*** Error (UDR) *** : I/O error detected. Device been disconnected ? ***";
const std::string kNack = "*** Error (UQX) *** : NACK Response received (Erc=x) ***";
const std::string kNoMemory = "*** Error *** : Unable to allocate MEMORY !!! ***";

RunResult Result(std::optional<std::uint16_t> version, bool programmed, bool verified,
                 RunOutcome outcome, Failure failure, ErrorArea area, const std::string& text,
                 std::uint32_t requests) {
    RunResult r;
    r.versionBefore = version;
    r.programmed = programmed;
    // No case programs more than once.
    r.programmingPasses = programmed ? 1 : 0;
    r.verified = verified;
    r.outcome = outcome;
    r.failure = failure;
    r.errorArea = area;
    r.errorText = text;
    r.requests = requests;
    return r;
}

// A result whose run erased the unit without verifying an image since.
RunResult Incomplete(RunResult r) {
    r.imageIncomplete = true;
    return r;
}

// A result whose last verification found the image different.
RunResult Differing(RunResult r, std::uint32_t firstDifference, std::uint32_t blocks) {
    r.firstDifference = firstDifference;
    r.differingBlocks = blocks;
    return r;
}

const char* StageText(RunStage stage) {
    return stage == RunStage::Check ? "check" : stage == RunStage::Program ? "program" : "verify";
}

// The events grouped by step line: "program 5: 2..666/666" is step line 5 of the programming,
// reported from 2 to 666 units done of 666. Within a stage each event is the one before it or
// one unit further; a break of that rule is reported as its own entry.
std::vector<std::string> Summary(const std::vector<ProgressEvent>& events) {
    std::vector<std::string> groups;
    const ProgressEvent* first = nullptr;
    const ProgressEvent* last = nullptr;
    const auto close = [&] {
        if (first != nullptr) {
            groups.push_back(std::string(StageText(first->stage)) + " " +
                             std::to_string(first->step) + ": " + std::to_string(first->done) +
                             ".." + std::to_string(last->done) + "/" + std::to_string(last->total));
        }
    };
    for (const ProgressEvent& event : events) {
        const bool sameStage = last != nullptr && event.stage == last->stage;
        if (sameStage && (event.total != last->total || event.done < last->done ||
                          event.done > last->done + 1)) {
            groups.push_back("jump to " + std::to_string(event.done));
        }
        if (last == nullptr || event.stage != last->stage || event.step != last->step) {
            close();
            first = &event;
        }
        last = &event;
    }
    close();
    return groups;
}

struct ResultCase {
    const char* name;
    const char* device;
    int continues; // Continue presses answered
    bool failAllocation;
    RunResult expected;
    std::vector<std::string> progress; // Summary() of the events
    std::string lastLine;
};

const std::vector<std::string> kCheckOk = {"check 1: 0..1/22", "check 2: 1..2/22",
                                           "check 3: 2..22/22"};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class RunResultTable : public ::testing::TestWithParam<ResultCase> {
  protected:
    void TearDown() override { gFailImageBuffer = false; }
};

TEST_P(RunResultTable, GivesTheResultAndTheProgressOfTheRun) {
    const ResultCase& c = GetParam();
    ResetDevice(c.device);
    gFailImageBuffer = c.failAllocation;
    RunHarness run;
    std::vector<ProgressEvent> events;
    run.controller->SetProgressSink([&events](const ProgressEvent& e) { events.push_back(e); });
    ASSERT_TRUE(run.Start());
    for (int press = 0; press < c.continues; ++press) {
        ASSERT_TRUE(run.Continue());
    }
    EXPECT_EQ(run.controller->Result(), c.expected);
    EXPECT_EQ(Summary(events), c.progress);
    // The result describes the log it came with.
    ASSERT_FALSE(run.Lines().empty());
    EXPECT_EQ(run.Lines().back(), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunResultTable,
    ::testing::Values(
        ResultCase{"UpToDate", "QXSIM_FLASH=current", 0, false,
                   Result(0x0120, false, true, RunOutcome::Done, Failure::None, ErrorArea::None, "",
                          21 + 661),
                   With(kCheckOk, {"verify 4: 0..661/661"}), kEnd},
        ResultCase{
            "Updated", "QXSIM_FLASH=old", 1, false,
            Result(0x0110, true, true, RunOutcome::Done, Failure::None, ErrorArea::None, "", 1348),
            With(kCheckOk,
                 {"program 4: 0..2/666", "program 5: 2..666/666", "verify 6: 0..661/661"}),
            kEnd},
        ResultCase{"StoppedAtContinue", "QXSIM_FLASH=old", 0, false,
                   Result(0x0110, false, false, RunOutcome::Paused, Failure::None, ErrorArea::None,
                          "", 21),
                   kCheckOk, ""},
        ResultCase{"VerifyDiffers", "QXSIM_FLASH=mismatch", 0, false,
                   Differing(Result(0x0120, false, false, RunOutcome::Paused, Failure::None,
                                    ErrorArea::None, "", 682),
                             0x294FF, 1),
                   With(kCheckOk, {"verify 4: 0..661/661"}), ""},
        ResultCase{"StillDiffersAfterProgramming", "QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF", 1, false,
                   Differing(Incomplete(Result(0x0110, true, false, RunOutcome::Paused,
                                               Failure::None, ErrorArea::None, "", 1348)),
                             4, 1),
                   With(kCheckOk,
                        {"program 4: 0..2/666", "program 5: 2..666/666", "verify 6: 0..661/661"}),
                   ""},
        ResultCase{"UsbNoDevice",
                   "QXSIM_DEVICES=none",
                   0,
                   false,
                   Result(std::nullopt, false, false, RunOutcome::Failed, Failure::NoDevices,
                          ErrorArea::Usb, kNoDevice, 0),
                   {"check 1: 0..0/22"},
                   kNoDevice},
        ResultCase{"UsbTimeoutAtTheLinkCheck",
                   "QXSIM_FAULTS=noreply@1",
                   0,
                   false,
                   Result(std::nullopt, false, false, RunOutcome::Failed, Failure::ReadTimeout,
                          ErrorArea::Usb, kTimeout, 1),
                   {"check 1: 0..1/22", "check 2: 1..1/22"},
                   kTimeout},
        ResultCase{"UdrIoErrorAtAVersionRead",
                   "QXSIM_FAULTS=readfail@5",
                   0,
                   false,
                   Result(std::nullopt, false, false, RunOutcome::Failed, Failure::IoError,
                          ErrorArea::Udr, kIoError, 5),
                   {"check 1: 0..1/22", "check 2: 1..2/22", "check 3: 2..5/22"},
                   kIoError},
        ResultCase{"UqxNackWhileProgramming", "QXSIM_FLASH=old;QXSIM_FAULTS=nack@300", 1, false,
                   Incomplete(Result(0x0110, false, false, RunOutcome::Failed, Failure::Nack,
                                     ErrorArea::Uqx, kNack, 300)),
                   With(kCheckOk, {"program 4: 0..2/666", "program 5: 2..278/666"}), kNack},
        ResultCase{"UqxNackAtTheLastBlockRead", "QXSIM_FLASH=current;QXSIM_FAULTS=nack@682", 0,
                   false,
                   Result(0x0120, false, false, RunOutcome::Failed, Failure::Nack, ErrorArea::Uqx,
                          kNack, 682),
                   With(kCheckOk, {"verify 4: 0..660/661"}), kNack},
        ResultCase{"NoMemoryForTheReadBack", "QXSIM_FLASH=current", 0, true,
                   Result(0x0120, false, false, RunOutcome::Failed, Failure::NoMemory,
                          ErrorArea::Memory, kNoMemory, 21),
                   With(kCheckOk, {"verify 4: 0..0/661"}), kNoMemory}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunResult, AnIllegalPhaseIsAFlashError) {
    ResetDevice("QXSIM_FLASH=current");
    RunHarness run;
    Phase = 1; // only a corrupted program reaches it; the phase is the program's own variable
    run.controller->SetState(stRun);
    ASSERT_TRUE(run.RunUntilRest());
    EXPECT_EQ(run.controller->Result(),
              Result(std::nullopt, false, false, RunOutcome::Failed, Failure::IllegalState,
                     ErrorArea::Flash, "*** Error (FLASH) *** : Illegal program state entered *** ",
                     0));
}

TEST(RunResult, StartBeginsANewResultAndContinueResumesTheRun) {
    ResetDevice("QXSIM_FLASH=old;QXSIM_FAULTS=nack@1");
    RunHarness run;
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.controller->Result().outcome, RunOutcome::Failed);

    // A second run on the same controller: nothing of the first run's error is left, and the
    // request count is the second run's own.
    ResetDevice("QXSIM_FLASH=old");
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.controller->Result(), Result(0x0110, false, false, RunOutcome::Paused,
                                               Failure::None, ErrorArea::None, "", 21));
    run.controller->SetState(stContinue);
    bool done = true;
    run.controller->OnAppIdle(nullptr, done);
    EXPECT_EQ(run.controller->Result().outcome, RunOutcome::Running);
    ASSERT_TRUE(run.RunUntilRest());
    EXPECT_EQ(run.controller->Result().outcome, RunOutcome::Done);
    EXPECT_EQ(run.controller->Result().requests, 1348U);
}

// ---- one row per failure code --------------------------------------------------------------

// How a row brings its failure about.
enum class Produce : std::uint8_t {
    Run,          // a run against the simulated device with the row's settings
    RunHeld,      // the same, with the unit held open by another handle
    RunBySerial,  // a run that asks for a serial number no unit has
    IllegalPhase, // a run from a corrupted phase
    NoMemory,     // a run whose read-back buffer can't be had
    GiveUp,       // a run whose front end allows no further attempt at Continue
    Port,         // the port alone (a failure no run of the controller reaches)
};

struct FailureCase {
    Failure failure;
    const char* name;
    ErrorArea area;
    const char* reason; // the error line's plain words
    bool noUnit;        // a run that ends on it found no unit
    Produce produce;
    const char* device;                    // simulator settings
    int (*port)(CUQXport& port) = nullptr; // for Produce::Port: the call that fails
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.name;
}

#if defined(_WIN32)
constexpr const char* kForeignLibrary = "kernel32.dll";
#else
constexpr const char* kForeignLibrary = "libm.so.6";
#endif

const std::vector<FailureCase> kFailureCases = {
    {Failure::None, "none", ErrorArea::None, "", false, Produce::Run, "QXSIM_FLASH=current"},
    {Failure::NoDriverLibrary, "no_driver_library", ErrorArea::Usb,
     "Unable to open FTDI DLL '/nonexistent/libftd2xx.so'", false, Produce::Port, "",
     [](CUQXport& p) { return p.LoadDriver("/nonexistent/libftd2xx.so"); }},
    {Failure::DriverEntriesMissing, "driver_entries_missing", ErrorArea::Usb,
     "Unable to load all DLL functions !!!", false, Produce::Port, "",
     [](CUQXport& p) { return p.LoadDriver(kForeignLibrary); }},
    {Failure::NoDevices, "no_devices", ErrorArea::Usb, "No USB device(s) connected", true,
     Produce::Run, "QXSIM_DEVICES=none"},
    {Failure::NoPortSpecified, "no_port_specified", ErrorArea::Usb,
     "No USB Port (0,1,2 or 3) specified", false, Produce::Port, "",
     [](CUQXport& p) {
         const std::uint32_t count = 1;
         return p.Write("x", count);
     }},
    {Failure::ReadTimeout, "read_timeout", ErrorArea::Usb, "Timeout during USB Read action", false,
     Produce::Run, "QXSIM_FAULTS=noreply@1"},
    {Failure::ShortRead, "short_read", ErrorArea::Usb, "Unsufficient nmb of Bytes Read", false,
     Produce::Run, "QXSIM_FAULTS=short@1"},
    {Failure::AlreadyOpen, "already_open", ErrorArea::Usb, "USB device already open", false,
     Produce::Port, "",
     [](CUQXport& p) { return p.Open(kDeviceDescriptions[0]) == 0 ? 1 : p.Open("any"); }},
    {Failure::NoMemory, "no_memory", ErrorArea::Memory, "Unable to allocate MEMORY !!!", false,
     Produce::NoMemory, "QXSIM_FLASH=current"},
    {Failure::RecordingUnwritable, "recording_unwritable", ErrorArea::Usb,
     "Unable to write the recording '/nonexistent/qxflash-test.rec'", false, Produce::Port, "",
     [](CUQXport& p) {
         plat::os::SetEnvironment("QXFLASH_RECORD", "/nonexistent/qxflash-test.rec");
         const int loaded = p.LoadDriver(plat::DriverFileName());
         plat::os::SetEnvironment("QXFLASH_RECORD", "");
         return loaded;
     }},
    {Failure::DescriptionNotFound, "description_not_found", ErrorArea::Udr,
     "USB Device(s) found, but no 'Quellordan Orvo REDU2-QX2' connected", true, Produce::Run,
     "QXSIM_DEVICES=USB Serial Cable"},
    {Failure::SerialNotFound, "serial_not_found", ErrorArea::Udr,
     "USB Device(s) found, but none with serial number 'QXS99999'", true, Produce::RunBySerial, ""},
    {Failure::SerialInUse, "serial_in_use", ErrorArea::Udr,
     "USB Device 'QXS00001' is in use by another program", false, Produce::RunHeld, ""},
    {Failure::InvalidHandle, "invalid_handle", ErrorArea::Udr,
     "Invalid handle. Device already in use ?", false, Produce::Run, "QXSIM_FAULTS=readfail:1@1"},
    {Failure::DeviceNotOpened, "device_not_opened", ErrorArea::Udr, "Cannot open Device", false,
     Produce::Run, "QXSIM_FAULTS=readfail:3@1"},
    {Failure::IoError, "io_error", ErrorArea::Udr, "I/O error detected. Device been disconnected ?",
     false, Produce::Run, "QXSIM_FAULTS=vanish@2"},
    {Failure::InsufficientResources, "insufficient_resources", ErrorArea::Udr,
     "Insufficient resources", false, Produce::Run, "QXSIM_FAULTS=readfail:5@1"},
    {Failure::InvalidParameter, "invalid_parameter", ErrorArea::Udr, "Invalid parameter specified",
     false, Produce::Run, "QXSIM_FAULTS=readfail:6@1"},
    {Failure::InvalidBaudRate, "invalid_baud_rate", ErrorArea::Udr, "Invalid Baudrate specified",
     false, Produce::Run, "QXSIM_FAULTS=readfail:7@1"},
    {Failure::WriteFailed, "write_failed", ErrorArea::Udr, "Unable to Write to Device", false,
     Produce::Run, "QXSIM_FAULTS=writefail:10@1"},
    {Failure::EepromReadFailed, "eeprom_read_failed", ErrorArea::Udr, "EEProm read error", false,
     Produce::Run, "QXSIM_FAULTS=readfail:11@1"},
    {Failure::EepromWriteFailed, "eeprom_write_failed", ErrorArea::Udr, "EEProm write error", false,
     Produce::Run, "QXSIM_FAULTS=readfail:13@1"},
    {Failure::EepromNotPresent, "eeprom_not_present", ErrorArea::Udr, "EEProm not found", false,
     Produce::Run, "QXSIM_FAULTS=readfail:14@1"},
    {Failure::EepromNotProgrammed, "eeprom_not_programmed", ErrorArea::Udr, "EEProm not programmed",
     false, Produce::Run, "QXSIM_FAULTS=readfail:15@1"},
    {Failure::UndocumentedStatus, "undocumented_status", ErrorArea::Udr, "Undocumented Error code",
     false, Produce::Run, "QXSIM_FAULTS=readfail:18@1"},
    {Failure::UnknownDeviceType, "unknown_device_type", ErrorArea::Uqx, "Unknown UQX Device Type",
     false, Produce::Port, "", [](CUQXport& p) { return p.OpenDevice(DEVTYPE_MADI + 1); }},
    {Failure::NoStartOfFrame, "no_start_of_frame", ErrorArea::Uqx,
     "USB Message sychronisation (no SOF found)", false, Produce::Run, "QXSIM_FAULTS=badsof@1"},
    {Failure::NoEndOfFrame, "no_end_of_frame", ErrorArea::Uqx,
     "USB Message sychronisation (no EOF found)", false, Produce::Run, "QXSIM_FAULTS=badeof@1"},
    {Failure::Nack, "nack", ErrorArea::Uqx, "NACK Response received (Erc=x)", false, Produce::Run,
     "QXSIM_FAULTS=nack@1"},
    {Failure::InvalidResponse, "invalid_response", ErrorArea::Uqx,
     "Invalid Command response received", false, Produce::Run, "QXSIM_FAULTS=badcode@1"},
    {Failure::OversizedReply, "oversized_reply", ErrorArea::Uqx,
     "USB Message sychronisation (length too large)", false, Produce::Run,
     "QXSIM_FAULTS=oversize@1"},
    {Failure::ReadLength, "read_length", ErrorArea::Uqx, "Invalid nmb of Bytes in Read response",
     false, Produce::Run, "QXSIM_FAULTS=readshort@2"},
    {Failure::TransferSize, "transfer_size", ErrorArea::Uqx,
     "Invalid nmb of Bytes for one frame (1..256)", false, Produce::Port, "",
     [](CUQXport& p) {
         std::uint8_t block[CUQXport::kMaxTransfer + 1] = {};
         return p.WriteFlash(0, sizeof block, block);
     }},
    {Failure::IllegalState, "illegal_state", ErrorArea::Flash, "Illegal program state entered",
     false, Produce::IllegalPhase, "QXSIM_FLASH=current"},
    {Failure::ImageDiffers, "image_differs", ErrorArea::Flash,
     "Please REPROGRAM the Firmware again !!", false, Produce::GiveUp,
     "QXSIM_FLASH=old;QXSIM_STUCK=4:0xFF"},
};

class FailureTable : public ::testing::TestWithParam<FailureCase> {
  protected:
    void TearDown() override { gFailImageBuffer = false; }

    // Runs the controller as the row says; the run's failure and error line.
    static RunResult RunFor(const FailureCase& c, std::vector<std::string>& log) {
        RunHarness run;
        FT_HANDLE holder = nullptr;
        switch (c.produce) {
        case Produce::RunHeld:
            EXPECT_EQ(FT_OpenEx(const_cast<char*>("QXS00001"), FT_OPEN_BY_SERIAL_NUMBER, &holder),
                      FT_OK);
            break;
        case Produce::RunBySerial:
            std::snprintf(run.controller->Port.SerialNumber,
                          sizeof run.controller->Port.SerialNumber, "%s", "QXS99999");
            break;
        case Produce::NoMemory:
            gFailImageBuffer = true;
            break;
        default:
            break;
        }
        if (c.produce == Produce::IllegalPhase) {
            Phase = 1;
            run.controller->SetState(stRun);
            EXPECT_TRUE(run.RunUntilRest());
        } else {
            EXPECT_TRUE(run.Start());
        }
        if (c.produce == Produce::GiveUp) {
            EXPECT_TRUE(run.Continue());
            EXPECT_EQ(run.controller->Result().outcome, RunOutcome::Paused);
            run.controller->FailAtRest();
        }
        if (holder != nullptr) {
            FT_Close(holder);
        }
        log = run.Lines();
        return run.controller->Result();
    }
};

TEST_P(FailureTable, EachCodeHasItsAreaReasonAndName) {
    const FailureCase& c = GetParam();
    ResetDevice(c.device);
    Failure failure = Failure::None;
    std::string line;
    if (c.produce == Produce::Port) {
        SimClock clock;
        CUQXport port;
        EXPECT_EQ(c.port(port), 0);
        failure = port.LastFailure();
        line = port.ErrorText();
    } else {
        std::vector<std::string> log;
        const RunResult result = RunFor(c, log);
        failure = result.failure;
        line = result.errorText;
        EXPECT_EQ(result.outcome,
                  c.failure == Failure::None ? RunOutcome::Done : RunOutcome::Failed);
        EXPECT_EQ(result.errorArea, c.area);
        EXPECT_EQ(NoUnitFound(result), c.noUnit);
        if (c.produce != Produce::GiveUp) {
            // The log's last line is the error line the result carries.
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(c.failure == Failure::None ? std::string() : log.back(), line);
        }
    }
    EXPECT_EQ(failure, c.failure) << FailureName(failure);
    EXPECT_EQ(AreaOf(c.failure), c.area);
    EXPECT_EQ(IsNoUnitFound(c.failure), c.noUnit);
    EXPECT_EQ(PlainText(line), c.reason);
    EXPECT_STREQ(FailureName(c.failure), c.name);
    Failure named = Failure::None;
    ASSERT_TRUE(FailureFromName(c.name, named));
    EXPECT_EQ(named, c.failure);
}

INSTANTIATE_TEST_SUITE_P(Codes, FailureTable, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FailureTable, HasOneRowPerCode) {
    constexpr Failure kAll[] = {
#define QX_TEST_FAILURE(id, name, area) Failure::id,
        QX_FAILURES(QX_TEST_FAILURE)
#undef QX_TEST_FAILURE
    };
    // Brought about elsewhere: only a backend that opens device nodes itself reports the first
    // two, and the kernel backend's tests bring them about (tests/linux); only the scripted fake
    // driver takes part of a write, or reports a device count beyond any machine's
    // (tests/unit).
    const Failure producedElsewhere[] = {Failure::PermissionDenied, Failure::NodeInUse,
                                         Failure::WriteTimeout, Failure::TooManyDevices};
    std::vector<Failure> rows;
    for (const FailureCase& c : kFailureCases) {
        rows.push_back(c.failure);
    }
    rows.insert(rows.end(), std::begin(producedElsewhere), std::end(producedElsewhere));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, std::vector<Failure>(std::begin(kAll), std::end(kAll)));
    Failure unknown = Failure::None;
    EXPECT_FALSE(FailureFromName("no_such_failure", unknown));
    EXPECT_FALSE(FailureFromName(nullptr, unknown));
}

} // namespace
} // namespace qxtest
