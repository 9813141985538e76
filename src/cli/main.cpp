// qxflash: the command-line front end for scripts, service benches and headless machines.
// It runs one firmware update against the attached device and prints the log to standard
// output; questions and notes go to standard error. --list shows the devices, --serial picks
// one unit, --all updates every unit at once, and --json writes a record per unit.
#include "CUSB_Flash.h"
#include "Cuqxport.h"
#include "backend_variable.h"
#include "cli_host.h"
#include "cli_options.h"
#include "list.h"
#include "os.h"
#include "per_unit_path.h"
#include "progress_line.h"
#include "report.h"
#include "runner.h"
#include "serial_match.h"
#include "watch.h"
#include "watch_devices.h"
#include "worker_process.h"
#include "worker_pump.h"
#include "worker_stream.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::FILE* gLogStream = stdout; // where the human log goes (stderr when JSON takes stdout)

// The stop request: set by the first Ctrl+C, SIGTERM or console close; the run ends at the next
// request boundary. A second one ends the program at once.
std::atomic<bool> gStopRequest{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
// Set by SIGHUP (a closed terminal): no stop; a station takes no new unit.
std::atomic<bool> gHungUp{false};

void WriteOut(const std::string& piece) {
    std::fwrite(piece.data(), 1, piece.size(), gLogStream);
    std::fflush(gLogStream); // the progress dots show while a step runs
}

void WriteNote(const std::string& note) {
    std::fprintf(stderr, "%s\n", note.c_str());
}

void WriteError(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// One message of a worker of --all, in one write so that it stays whole in the runner's pipe.
void WriteMessage(const std::string& message) {
    const std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool AskLine(const std::string& question) {
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

bool AskOnTerminal() {
    return AskLine("Continue with the firmware update? [y/N] ");
}

// Sets QXFLASH_RECORD for this process before the first device access.
void SetRecordingFile(const std::string& file) {
    plat::os::SetEnvironment("QXFLASH_RECORD", file.c_str());
}

// Sends JSON lines to --report FILE or standard output.
class RecordSink {
  public:
    explicit RecordSink(const std::string& file) {
        if (!file.empty()) {
            file_.open(file, std::ios::binary | std::ios::app); // JSON Lines: appended
            ok_ = static_cast<bool>(file_);
        }
    }
    bool Ok() const { return ok_; }
    // False when the line could not be written whole (a full disk, a closed pipe).
    bool Write(const std::string& line) {
        if (file_.is_open()) {
            file_ << line << '\n';
            file_.flush();
            ok_ = ok_ && static_cast<bool>(file_);
        } else {
            const std::string whole = line + "\n";
            ok_ = ok_ && std::fwrite(whole.data(), 1, whole.size(), stdout) == whole.size();
            ok_ = std::fflush(stdout) == 0 && ok_;
        }
        return ok_;
    }

  private:
    std::ofstream file_;
    bool ok_ = true;
};

// Whether a file can be created at `path` and written: it is opened for appending (and created,
// and removed again when it did not exist before). A new file, and a device that is not a
// terminal (/dev/full), takes one byte as a trial, so that a full disk shows here; an existing
// file, a terminal and a pipe are left as they are. `error` then says why not.
bool Creatable(const std::string& path, std::string& error) {
    std::error_code ignored;
    const bool existed = std::filesystem::exists(path, ignored);
    const bool device = std::filesystem::is_character_file(path, ignored);
    errno = 0;
    std::FILE* probe = std::fopen(path.c_str(), "ab");
    if (probe == nullptr) {
        error = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    int writeError = 0;
    if (!existed || (device && !plat::os::IsTerminal(probe))) {
        errno = 0;
        if (std::fputc('\n', probe) == EOF || std::fflush(probe) != 0) {
            writeError = errno != 0 ? errno : EIO;
        }
    }
    std::fclose(probe);
    if (!existed) {
        std::filesystem::remove(path, ignored);
    }
    if (writeError != 0) {
        error = std::strerror(writeError);
        return false;
    }
    return true;
}

void CannotCreate(const char* what, const std::string& path, const std::string& error) {
    std::fprintf(stderr, "qxflash: cannot write the %s '%s': %s; nothing was done\n", what,
                 path.c_str(), error.c_str());
}

// Opens the --report file (empty: standard output) before any device is touched. Null after saying
// why it cannot be written.
std::unique_ptr<RecordSink> OpenReport(const std::string& report) {
    errno = 0;
    auto sink = std::make_unique<RecordSink>(report);
    if (!sink->Ok()) {
        CannotCreate("report", report, errno != 0 ? std::strerror(errno) : "cannot be opened");
        return nullptr;
    }
    return sink;
}

void ReportWriteFailed(const std::string& report) {
    std::fprintf(stderr, "qxflash: cannot write the report '%s': %s; the unit's update stands\n",
                 report.empty() ? "(standard output)" : report.c_str(),
                 errno != 0 ? std::strerror(errno) : "write error");
}

// The --record file (with --all: one per unit, beside it) must be creatable before the device is
// touched.
bool RecordingFileCreatable(const qxcli::Options& options) {
    if (options.recording.empty()) {
        return true;
    }
    // The runners record their own device lists there, and each worker beside it.
    std::vector<std::string> paths;
    if (options.all || options.watch) {
        paths.push_back(qxshared::PerUnitPath(options.recording, "probe"));
    }
    paths.push_back(options.recording);
    for (const std::string& path : paths) {
        std::string error;
        if (!Creatable(path, error)) {
            CannotCreate("recording", path, error);
            return false;
        }
    }
    return true;
}

// What the driver's loading and its recording said beside the port's result, as notes for the
// user: an unwritable recording with the system's reason, a recording that stopped being
// written, a second driver module left unrecorded.
std::vector<std::string> RecordingNotes(const CUSBFport& port) {
    std::vector<std::string> notes;
    const plat::LoadError& load = port.LastLoadError();
    if (load.trouble == plat::LoadTrouble::RecordingUnwritable) {
        notes.push_back("qxflash: cannot record into '" + load.path +
                        "': " + std::strerror(load.error) + "; the driver is not loaded");
    } else if (load.trouble == plat::LoadTrouble::SecondModuleUnrecorded) {
        notes.push_back("qxflash: a driver module is already being recorded; '" + load.path +
                        "' is not");
    }
    if (const plat::LoadError written = plat::RecordingTrouble();
        written.trouble == plat::LoadTrouble::RecordingWriteFailed) {
        notes.push_back("qxflash: writing the recording '" + written.path +
                        "' failed: " + std::strerror(written.error));
    }
    return notes;
}

// For a run or a list that could not load FTDI's driver: where to get it, on the OS that needs
// it; "" otherwise.
std::string DriverAdvice(Failure failure) {
    return failure == Failure::NoDriverLibrary ? plat::os::MissingDriverAdvice() : "";
}

int RunList(const qxcli::Options& options) {
    std::vector<qxcli::DeviceInfo> devices;
    std::string error;
    CUQXport port;
    const bool listed = qxcli::ListDevices(port, devices, error);
    for (const std::string& note : RecordingNotes(port)) {
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    if (!listed) {
        std::fprintf(stderr, "%s\n", error.c_str());
        const std::string advice = DriverAdvice(port.LastFailure());
        if (!advice.empty()) {
            std::fprintf(stderr, "qxflash: %s\n", advice.c_str());
        }
        return qxcli::kExitFailed;
    }
    if (options.versions) {
        for (qxcli::DeviceInfo& device : devices) {
            if (device.isUnit) {
                qxcli::ReadVersion(port, device);
            }
        }
    }
    const std::string text = options.json ? qxcli::DevicesToJson(devices, options.versions)
                                          : qxcli::FormatDeviceTable(devices, options.versions);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return qxcli::kExitCompleted;
}

// For a run that found no unit with the serial number asked for while units are connected:
// which ones, and the close match. "" otherwise (the usual advice applies).
std::string SerialAdvice(CUQXport& port, const std::string& serial, const RunResult& result) {
    if (!NoUnitFound(result)) {
        return "";
    }
    std::vector<qxcli::DeviceInfo> devices;
    std::string error;
    if (!qxcli::ListDevices(port, devices, error)) {
        return "";
    }
    std::vector<std::string> units;
    for (const qxcli::DeviceInfo& device : devices) {
        if (device.isUnit) {
            units.push_back(device.serial);
        }
    }
    return qxcli::SerialNotFoundAdvice(serial, units);
}

int RunOne(const qxcli::Options& options) {
    qxcli::RunConfig config;
    config.mode = qxcli::ModeOf(options);
    config.allowDowngrade = options.allowDowngrade;
    config.serial = options.serial;
    config.location = options.location;
    if (plat::os::IsTerminal(stdin)) {
        config.ask = AskOnTerminal;
    }
    config.out = WriteOut;
    config.note = WriteNote;
    config.stopRequest = &gStopRequest;
    // Every output file is open before the device is touched.
    std::unique_ptr<RecordSink> sink;
    if (options.json && !options.report.empty()) {
        sink = OpenReport(options.report);
        if (!sink) {
            return qxcli::kExitCannotCreate;
        }
    }
    std::unique_ptr<qxcli::ProgressLine> progress;
    if (options.worker) {
        config.out = [](const std::string& piece) { WriteMessage(qxcli::LogMessage(piece)); };
        config.note = [](const std::string& note) { WriteMessage(qxcli::NoteMessage(note)); };
        config.progress = [](const ProgressEvent& event) {
            WriteMessage(qxcli::ProgressMessage(event));
        };
    } else if (plat::os::CanDrawLiveStatus(stderr)) {
        // Standard output keeps the exact log; the line goes beside it on the terminal.
        const bool shared = gLogStream == stderr || plat::os::IsTerminal(stdout);
        progress = std::make_unique<qxcli::ProgressLine>(WriteError, shared, SteadyMs,
                                                         plat::os::TerminalWidth(stderr));
        qxcli::ProgressLine& line = *progress;
        config.out = [&line](const std::string& piece) {
            line.BeforeLog();
            WriteOut(piece);
            line.AfterLog(piece);
        };
        config.note = [&line](const std::string& note) {
            line.Erase();
            WriteNote(note);
        };
        if (config.ask) {
            config.ask = [&line] {
                line.Erase();
                return AskOnTerminal();
            };
        }
        plat::os::WatchTerminalSize();
        config.progress =
            [&line, width = plat::os::TerminalWidth(stderr)](const ProgressEvent& event) mutable {
                if (plat::os::TerminalResized(stderr, width)) {
                    line.Resize(width);
                }
                line.Progress(event);
            };
    }

    qxcli::UnitRecord record;
    record.serial = options.serial;
    std::string serialAdvice;
    std::vector<std::string> recordingNotes;
    config.afterRun = [&options, &record, &serialAdvice, &recordingNotes](CUQXport& port,
                                                                          const RunResult& ended) {
        recordingNotes = RecordingNotes(port);
        // The record names the unit that the run opened, as the port took it from the list.
        if (const DeviceEntry* opened = port.OpenedEntry(); opened != nullptr) {
            record.serial = opened->serial;
            record.description = opened->description;
        }
        if (!options.serial.empty()) {
            serialAdvice = SerialAdvice(port, options.serial, ended);
        }
    };
    const auto startWall = std::chrono::system_clock::now();
    const auto startSteady = std::chrono::steady_clock::now();
    RunResult result;
    const int status = qxcli::RunUpdate(config, &result);
    if (progress) {
        progress->Erase();
    }
    for (const std::string& note : recordingNotes) {
        config.note(note);
    }
    if (const std::string note = EndNote(result); !note.empty()) {
        config.note("qxflash: " + note);
    }
    const std::string advice =
        !serialAdvice.empty()
            ? serialAdvice
            : AdviceFor(result, !config.ask && config.mode == qxcli::RunMode::Ask);
    if (!advice.empty()) {
        config.note("qxflash: " + advice);
    }
    const std::string driverAdvice =
        result.outcome == RunOutcome::Failed ? DriverAdvice(result.failure) : "";
    if (!driverAdvice.empty()) {
        config.note("qxflash: " + driverAdvice);
    }
    if (!options.json) {
        return status;
    }
    qxcli::FillRecord(record, result);
    record.start = qxcli::UtcTimestamp(startWall);
    record.end = qxcli::UtcTimestamp(std::chrono::system_clock::now());
    record.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - startSteady)
                            .count();
    if (!sink) {
        sink = std::make_unique<RecordSink>("");
    }
    const std::string json = qxcli::RecordToJson(record, QXFLASH_VERSION);
    if (options.worker) {
        WriteMessage(qxcli::ResultMessage({result, record.serial, record.description, record.start,
                                           record.end, record.durationMs}));
    }
    if (!options.worker || !options.report.empty()) { // a worker's standard output is its stream
        errno = 0;
        if (!sink->Write(json)) {
            ReportWriteFailed(options.report);
            return status == qxcli::kExitInterrupted ? status : qxcli::kExitFailed;
        }
    }
    return status;
}

// The settings that --all and --watch share, then `run` with the records going to their sink.
template <typename Config, typename Run>
int RunWorkers(const qxcli::Options& options, const char* argv0, Config& config, Run run) {
    config.options = options;
    config.program = qxcli::SelfExecutable(argv0);
    config.toolVersion = QXFLASH_VERSION;
    config.hungUp = [] { return gHungUp.load(); };
    config.human = options.json && options.report.empty() ? stderr : stdout;
    config.live = plat::os::CanDrawLiveStatus(config.human);
    config.width = plat::os::TerminalWidth(config.human);
    config.height = plat::os::TerminalHeight(config.human);
    if (plat::os::IsTerminal(stdin)) {
        config.ask = AskLine;
    }
    std::unique_ptr<RecordSink> sink;
    if (options.json) {
        // A report inside a new log folder: the folder is made first.
        const std::filesystem::path folder = std::filesystem::path(options.report).parent_path();
        if (!options.logDir.empty() && !folder.empty() &&
            folder.lexically_normal() == std::filesystem::path(options.logDir).lexically_normal() &&
            !qxcli::CreateLogDir(options.logDir)) {
            return qxcli::kExitCannotCreate;
        }
        // A station runs for hours: a report on a full device is refused before it starts.
        std::string why;
        if (!options.report.empty() && !Creatable(options.report, why)) {
            CannotCreate("report", options.report, why);
            return qxcli::kExitCannotCreate;
        }
        sink = OpenReport(options.report);
        if (!sink) {
            return qxcli::kExitCannotCreate;
        }
        config.record = [&sink](const std::string& line) { return sink->Write(line); };
    }
    const int status = run(config);
    // The runner said so when the write failed, with its reason.
    if (sink && !sink->Ok()) {
        return status == qxcli::kExitInterrupted ? status : qxcli::kExitFailed;
    }
    return status;
}

int RunEvery(const qxcli::Options& options, const char* argv0) {
    qxcli::AllConfig config;
    config.stopRequested = [] { return gStopRequest.load(); };
    return RunWorkers(options, argv0, config,
                      [](const qxcli::AllConfig& all) { return qxcli::RunAll(all); });
}

int RunStation(const qxcli::Options& options, const char* argv0) {
    qxcli::WatchConfig config;
    return RunWorkers(options, argv0, config, [](qxcli::WatchConfig& station) {
        plat::SteadyWatchClock clock;
        if (station.options.pollMs != 0) {
            station.timing.pollMs = station.options.pollMs;
        }
        const auto watch =
            qxcli::MakeDeviceWatch(clock, station.timing, [](const std::string& error) {
                std::fprintf(stderr, "%s\n", error.c_str());
            });
        station.watch = watch.get();
        station.isUnit = ::IsUnitDescription;
        station.stopRequested = [] { return gStopRequest.load(); };
        return qxcli::RunWatch(station);
    });
}

} // namespace

int main(int argc, char** argv) {
    // Log lines end in '\n' as on the other platforms: no CR is added on Windows.
    plat::os::UseBinaryStandardStreams();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const qxcli::Options options = qxcli::ParseOptions(args);
    if (!options.error.empty()) {
        std::fprintf(stderr, "qxflash: %s\n%s\n", options.error.c_str(), qxcli::kUsage);
        return qxcli::kExitUsage;
    }
    if (options.help) {
        const std::string help = qxcli::HelpText();
        std::fwrite(help.data(), 1, help.size(), stdout);
        return qxcli::kExitCompleted;
    }
    if (options.version) {
        std::printf("qxflash %s (firmware %s, %s)\n", QXFLASH_VERSION, FW_VERSION_TEXT,
                    FW_DATE_TEXT);
        return qxcli::kExitCompleted;
    }
    std::string backendError;
    if (!plat::BackendVariableAccepted(std::getenv("QXFLASH_BACKEND"), backendError)) {
        std::fprintf(stderr, "qxflash: %s\n", backendError.c_str());
        return qxcli::kExitUsage;
    }
    if (!RecordingFileCreatable(options)) {
        return qxcli::kExitCannotCreate;
    }
    if (!options.recording.empty()) {
        SetRecordingFile(options.recording);
    }
    plat::os::CatchStopRequests(gStopRequest, &gHungUp);
    if (options.list) {
        return RunList(options);
    }
    if (options.all) {
        return RunEvery(options, argc > 0 ? argv[0] : nullptr);
    }
    if (options.watch) {
        return RunStation(options, argc > 0 ? argv[0] : nullptr);
    }
    if (options.json && options.report.empty()) {
        gLogStream = stderr; // standard output carries the record
    }
    return RunOne(options);
}
