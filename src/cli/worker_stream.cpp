// The workers' message stream with nlohmann-json.
#include "worker_stream.h"

#include <nlohmann/json.hpp>

#include <iterator>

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
    if (it == object.end() || !it->is_number_integer()) {
        return false;
    }
    value = it->get<T>();
    return true;
}

bool ParseProgress(const nlohmann::json& object, ProgressEvent& event) {
    const auto stage = object.find("stage");
    return object.is_object() && stage != object.end() && stage->is_string() &&
           StageOf(stage->get<std::string>(), event.stage) && Number(object, "step", event.step) &&
           Number(object, "done", event.done) && Number(object, "total", event.total);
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
    return Dump({{"progress", progress}});
}

std::string RecordMessage(const std::string& recordJson) {
    return "{\"record\":" + recordJson + "}";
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
    } else if (key == "record" && RecordFromJson(value.dump(), message.record)) {
        message.kind = WorkerMessage::Kind::Record;
        message.text.clear();
    }
    return message;
}

} // namespace qxcli
