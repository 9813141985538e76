// The run's result as JSON: one to_json/from_json pair over one table of its fields
// (run_json.cpp), for the workers' result messages and everything rendered from them. A field
// of RunResult that travels is one line of that table.
#pragma once

#include "run_result.h"

#include <nlohmann/json.hpp>

// Writes every travelling field of `result` into `object`.
void to_json(nlohmann::ordered_json& object, const RunResult& result);
// Reads them back; false when a required field is missing or wrong. The error area follows from
// the failure.
bool from_json(const nlohmann::json& object, RunResult& result);
