// The fields of a run's result on the wire.
#include "run_json.h"

#include "json_fields.h"

namespace {

using qxcli::fields::Field;
using qxcli::fields::Of;

// In the order the messages carry them.
constexpr Field<RunResult> kRunFields[] = {
    Of<&RunResult::outcome>("outcome"),
    Of<&RunResult::failure>("failure"),
    Of<&RunResult::programmed>("programmed"),
    Of<&RunResult::verified>("verified"),
    Of<&RunResult::imageIncomplete>("image_incomplete"),
    Of<&RunResult::versionBefore>("version_before"),
    Of<&RunResult::firstDifference>("first_difference"),
    Of<&RunResult::differingBlocks>("differing_blocks"),
    Of<&RunResult::requests>("requests"),
    Of<&RunResult::errorText>("error"),
};

} // namespace

// Goes through the same table as from_json, so the keys written are the keys read back. errorArea
// has no entry in that table and does not travel.
void to_json(nlohmann::ordered_json& object, const RunResult& result) {
    qxcli::fields::WriteAll(object, kRunFields, result);
}

bool from_json(const nlohmann::json& object, RunResult& result) {
    // On false, errorArea is left as the caller passed it in.
    if (!qxcli::fields::ReadAll(object, kRunFields, result)) {
        return false;
    }
    // Has to follow ReadAll, which fills in the failure that the area is derived from.
    result.errorArea = AreaOf(result.failure);
    return true;
}
