// The words a person reads about how a run ended, written once here for every front end (the
// command line, the windows, the station's summary and the records): the four outcome words,
// what a run that found no unit should check, what a run that left an incomplete image asks for,
// and the details that go after an outcome word.
#pragma once

#include "run_result.h"

#include <cstdint>
#include <string>

// Advice for every run that ended after the first erase without a verified image.
inline constexpr const char* kIncompleteImageAdvice =
    "the firmware image is incomplete, update the unit again before use";

// What to check when no unit was found: cable, power, the device list, and this OS's access
// to the device (on Linux the udev rule or the group dialout).
std::string NoUnitHint();

// The outcome as the README's table of outcomes names it: "done", "failed", "stopped",
// "interrupted" ("running" while a run goes on).
const char* OutcomeWord(RunOutcome outcome);

// What a stopped run found: the unit needs programming, or the image still differs after
// programming (the record's error of a stopped run).
inline constexpr const char* kStoppedNeedsProgramming =
    "stopped at the Continue request: the unit needs programming";
inline constexpr const char* kStoppedStillDiffers =
    "stopped: the image still differs after programming";
inline constexpr const char* kStoppedDiffersFromRecord =
    "stopped at the Continue request: the image differs from the release and its version record";

// Why a station ended a run itself rather than the worker's run ending it.
inline constexpr const char* kUnpluggedDuringRun = "the unit was unplugged during the run";
inline constexpr const char* kUpdateAgainWhenBack = "update again when it is back";
inline constexpr const char* kLeftAlone = "left alone: connected at the start";

// A unit with a newer version than the release: "v2.00" for 0x0200, the reason a run that
// answers Continue by itself leaves it alone ("the unit has v2.00, newer than the release v1.20;
// --allow-downgrade installs v1.20"), and the windows' status line at that Continue request.
std::string VersionWords(std::uint16_t version);
std::string NewerOnUnitReason(std::uint16_t unitVersion);
std::string NewerOnUnitStatus(std::uint16_t unitVersion);

// The short words after the outcome word for a summary or a status: "updated", "up to date",
// "needs programming", "the image still differs", the advice for an incomplete image, or ""
// (the caller adds a failure's reason).
std::string OutcomeDetail(const RunResult& result);

// "done: updated", "interrupted: the firmware image is incomplete, ...", "failed: <reason>":
// the outcome word and, where there is one, its detail; `reason` is a failure's plain reason.
std::string OutcomeLine(const RunResult& result, const std::string& reason);
