// The fields of a unit's record (--json) and of a station's additions to it, declared once, in
// the documented order: RecordToJson writes them through these tables, and whatever reads a
// record reads it through the same tables. A new field of the record is one line here (and its
// member in report.h).
#pragma once

#include "json_fields.h"
#include "report.h"

namespace qxcli {

// After "tool", "tool_version", "release" and "release_date", which every record starts with.
inline constexpr fields::Field<UnitRecord> kRecordFields[] = {
    fields::Of<&UnitRecord::serial, fields::TextOrNull>("serial"),
    fields::Of<&UnitRecord::description, fields::TextOrNull>("description"),
    fields::Of<&UnitRecord::versionBefore, fields::TextOrNull>("version_before"),
    fields::Of<&UnitRecord::versionAfter, fields::TextOrNull>("version_after"),
    fields::Of<&UnitRecord::result>("result"),
    fields::Of<&UnitRecord::error>("error"),
    fields::Of<&UnitRecord::reason>("reason"),
    fields::Of<&UnitRecord::failure, fields::TextOrNull>("failure"),
    fields::Of<&UnitRecord::firstDifference, fields::TextOrNull>("first_difference"),
    fields::Of<&UnitRecord::differingBlocks>("differing_blocks"),
    fields::Of<&UnitRecord::imageIncomplete>("image_incomplete"),
    fields::Of<&UnitRecord::start>("start"),
    fields::Of<&UnitRecord::end>("end"),
    fields::Of<&UnitRecord::requests>("requests"),
    fields::Of<&UnitRecord::durationMs>("duration_ms"),
};

// A station's record carries these after the unit's fields.
inline constexpr fields::Field<StationFields> kStationFields[] = {
    fields::Of<&StationFields::location>("location"),
    fields::Of<&StationFields::plugIn>("plug_in"),
    fields::Of<&StationFields::run>("run"),
    fields::Of<&StationFields::after, fields::TextOrNull>("after"),
    fields::Of<&StationFields::advice, fields::TextOrNull>("advice"),
};

} // namespace qxcli
