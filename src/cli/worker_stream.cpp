// The workers' message stream with nlohmann-json.
#include "worker_stream.h"

#include "run_words.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <optional>
#include <type_traits>

namespace qxcli {

namespace {

constexpr const char* kStageNames[] = {"check", "program", "verify"};

std::string Dump(const nlohmann::ordered_json& message) {
    // Replace invalid UTF-8 (a device could report any bytes) instead of throwing.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool StageOf(const std::string& name, RunStage& stage) {
    for (std::size_t i = 0; i < std::size(kStageNames); ++i) {
        if (name == kStageNames[i]) {
            stage = static_cast<RunStage>(i);
            return true;
        }
    }
    return false;
}

template <typename T> bool Number(const nlohmann::json& object, const char* key, T& value) {
    const auto it = object.find(key);
    // A negative count is no count.
    if (it == object.end() || !it->is_number_integer() ||
        (std::is_unsigned_v<T> && !it->is_number_unsigned())) {
        return false;
    }
    value = it->get<T>();
    return true;
}

template <typename T> bool Real(const nlohmann::json& object, const char* key, T& value) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return false;
    }
    value = it->get<T>();
    return true;
}

bool ParseProgress(const nlohmann::json& object, ProgressEvent& event) {
    const auto stage = object.find("stage");
    const bool whole = object.is_object() && stage != object.end() && stage->is_string() &&
                       StageOf(stage->get<std::string>(), event.stage) &&
                       Number(object, "step", event.step) && Number(object, "done", event.done) &&
                       Number(object, "total", event.total);
    // The whole run's figures are optional: a stage's progress stands without them.
    Real(object, "overall", event.overall);
    Real(object, "seconds_left", event.secondsLeft);
    return whole;
}

bool OutcomeOf(const std::string& word, RunOutcome& outcome) {
    for (const RunOutcome known :
         {RunOutcome::Running, RunOutcome::Done, RunOutcome::Paused, RunOutcome::Failed,
          RunOutcome::Interrupted, RunOutcome::Refused}) {
        if (word == OutcomeWord(known)) {
            outcome = known;
            return true;
        }
    }
    return false;
}

bool Flag(const nlohmann::json& object, const char* key, bool& value) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) {
        return false;
    }
    value = it->get<bool>();
    return true;
}

std::string Text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <typename T>
bool Optional(const nlohmann::json& object, const char* key, std::optional<T>& value) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return false;
    }
    if (it->is_null()) {
        value.reset();
        return true;
    }
    if (!it->is_number_unsigned()) {
        return false;
    }
    value = it->get<T>();
    return true;
}

template <typename T> nlohmann::ordered_json OrNull(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

bool ParseResult(const nlohmann::json& object, WorkerResult& result) {
    RunResult& run = result.run;
    const auto outcome = object.find("outcome");
    const auto failure = object.find("failure");
    if (!object.is_object() || outcome == object.end() || !outcome->is_string() ||
        !OutcomeOf(outcome->get<std::string>(), run.outcome) || failure == object.end() ||
        !failure->is_string() ||
        !FailureFromName(failure->get<std::string>().c_str(), run.failure) ||
        !Flag(object, "programmed", run.programmed) || !Flag(object, "verified", run.verified) ||
        !Flag(object, "image_incomplete", run.imageIncomplete) ||
        !Optional(object, "version_before", run.versionBefore) ||
        !Optional(object, "first_difference", run.firstDifference) ||
        !Number(object, "differing_blocks", run.differingBlocks) ||
        !Number(object, "requests", run.requests) ||
        !Number(object, "duration_ms", result.durationMs)) {
        return false;
    }
    run.errorArea = AreaOf(run.failure);
    run.errorText = Text(object, "error");
    result.serial = Text(object, "serial");
    result.description = Text(object, "description");
    result.start = Text(object, "start");
    result.end = Text(object, "end");
    return true;
}

} // namespace

std::string LogMessage(const std::string& piece) {
    return Dump({{"log", piece}});
}

std::string NoteMessage(const std::string& note) {
    return Dump({{"note", note}});
}

std::string ProgressMessage(const ProgressEvent& event) {
    nlohmann::ordered_json progress;
    progress["stage"] = kStageNames[static_cast<std::size_t>(event.stage)];
    progress["step"] = event.step;
    progress["done"] = event.done;
    progress["total"] = event.total;
    progress["overall"] = event.overall;
    progress["seconds_left"] = event.secondsLeft;
    return Dump({{"progress", progress}});
}

std::string ResultMessage(const WorkerResult& result) {
    const RunResult& run = result.run;
    nlohmann::ordered_json fields;
    fields["outcome"] = OutcomeWord(run.outcome);
    fields["failure"] = FailureName(run.failure);
    fields["programmed"] = run.programmed;
    fields["verified"] = run.verified;
    fields["image_incomplete"] = run.imageIncomplete;
    fields["version_before"] = OrNull(run.versionBefore);
    fields["first_difference"] = OrNull(run.firstDifference);
    fields["differing_blocks"] = run.differingBlocks;
    fields["requests"] = run.requests;
    fields["error"] = run.errorText;
    fields["serial"] = result.serial;
    fields["description"] = result.description;
    fields["start"] = result.start;
    fields["end"] = result.end;
    fields["duration_ms"] = result.durationMs;
    return Dump({{"result", fields}});
}

UnitRecord RecordOf(const WorkerResult& result) {
    UnitRecord record;
    record.serial = result.serial;
    record.description = result.description;
    FillRecord(record, result.run);
    record.start = result.start;
    record.end = result.end;
    record.durationMs = result.durationMs;
    return record;
}

WorkerMessage ParseWorkerLine(const std::string& line) {
    WorkerMessage message;
    message.text = line;
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || object.size() != 1) {
        return message;
    }
    const auto only = object.begin();
    const std::string& key = only.key();
    const nlohmann::json& value = only.value();
    if ((key == "log" || key == "note") && value.is_string()) {
        message.kind = key == "log" ? WorkerMessage::Kind::Log : WorkerMessage::Kind::Note;
        message.text = value.get<std::string>();
    } else if (key == "progress" && ParseProgress(value, message.progress)) {
        message.kind = WorkerMessage::Kind::Progress;
        message.text.clear();
    } else if (key == "result" && ParseResult(value, message.result)) {
        message.kind = WorkerMessage::Kind::Result;
        message.text.clear();
    }
    return message;
}

} // namespace qxcli
