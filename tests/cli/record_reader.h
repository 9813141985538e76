// Reads a unit's record back for the tests, through the same field table that writes it.
#pragma once

#include "record_json.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qxcli {

// False if the line is not a whole record of this tool.
inline bool RecordFromJson(const std::string& line, UnitRecord& record) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || object.value("tool", "") != "qxflash" ||
        !object.contains("result")) {
        return false;
    }
    return fields::ReadAll(object, kRecordFields, record);
}

} // namespace qxcli
