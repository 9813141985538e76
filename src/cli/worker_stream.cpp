// The workers' message stream with nlohmann-json.
#include "worker_stream.h"

#include "json_fields.h"
#include "run_json.h"

#include <nlohmann/json.hpp>

#include <iterator>

namespace qxcli {

namespace {

using fields::Dump;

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
    return fields::Codec<T>::Read(object, key, value);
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

// What a worker adds to its run's result.
constexpr fields::Field<WorkerResult> kWorkerFields[] = {
    fields::Of<&WorkerResult::serial>("serial"),
    fields::Of<&WorkerResult::description>("description"),
    fields::Of<&WorkerResult::start>("start"),
    fields::Of<&WorkerResult::end>("end"),
    fields::Of<&WorkerResult::durationMs>("duration_ms"),
};

bool ParseResult(const nlohmann::json& object, WorkerResult& result) {
    return ::from_json(object, result.run) && fields::ReadAll(object, kWorkerFields, result);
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
    nlohmann::ordered_json message;
    ::to_json(message, result.run);
    fields::WriteAll(message, kWorkerFields, result);
    return Dump({{"result", message}});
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
