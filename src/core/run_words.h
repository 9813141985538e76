// The words a person reads about how a run ended, derived once here from the run's result for
// every front end (the command line's notes and records, the windows' and the page's status line,
// the station's summary): the outcome word, the record's error and its plain reason, the advice,
// the status line, what a run that found no unit should check and what a run that left an
// incomplete image asks for. Front ends render these; none words an outcome itself.
#pragma once

#include "run_result.h"

#include <cstdint>
#include <string>

// How many times --yes answers a Continue request in one run before the unit counts as failed.
inline constexpr int kMaxAutoAnswers = 3;

// Advice for every run that ended after the first erase without a verified image.
inline constexpr const char* kIncompleteImageAdvice =
    "the firmware image is incomplete, update the unit again before use";

// What to check when no unit was found: cable, power, the device list, and this OS's access
// to the device (on Linux the udev rule or the group dialout).
std::string NoUnitHint();

// The outcome as the README's table of outcomes names it: "done", "failed", "stopped",
// "interrupted" ("running" while a run goes on).
const char* OutcomeWord(RunOutcome outcome);

// Results as the record names them.
inline constexpr const char* kResultUpdated = "updated";         // programmed and verified
inline constexpr const char* kResultUpToDate = "up-to-date";     // verified, nothing programmed
inline constexpr const char* kResultFailed = "failed";           // ended on an error
inline constexpr const char* kResultPaused = "stopped";          // paused at a Continue request
inline constexpr const char* kResultInterrupted = "interrupted"; // Ctrl+C, SIGTERM, a close
inline constexpr const char* kResultRefused = "refused"; // newer than the release, left alone

// The record's result of a run that ended so: one of the kResult words ("" while it runs).
const char* ResultWord(const RunResult& result);

// What a paused run found (users read it as "stopped"): the unit needs programming, its image
// differs under a current version record, or the image still differs after programming.
inline constexpr const char* kPausedNeedsProgramming =
    "stopped at the Continue request: the unit needs programming";
inline constexpr const char* kPausedStillDiffers =
    "stopped: the image still differs after programming";
inline constexpr const char* kPausedDiffersFromRecord =
    "stopped at the Continue request: the image differs from the release and its version record";

// Why a station ended a run itself rather than the worker's run ending it.
inline constexpr const char* kUnpluggedDuringRun = "the unit was unplugged during the run";
inline constexpr const char* kUpdateAgainWhenBack = "update again when it is back";
inline constexpr const char* kLeftAlone = "left alone: connected at the start";

// Why a run rests at a Continue request, in the one wording that the record's error and reason,
// the notes and the summaries share: kPausedStillDiffers, kPausedDiffersFromRecord or
// kPausedNeedsProgramming. "" for a run that does not rest there.
const char* PausedWhy(const RunResult& result);

// The record's error: the log's error line of a failed or interrupted run, why a paused run
// rests, "" otherwise.
std::string ErrorOf(const RunResult& result);

// Why a run did not end on its closing line, in plain words; "" for a run that did.
std::string ReasonOf(const RunResult& result);

// One line of advice for a run that ended so, or "": what to look at next (an interruption's
// reason already says that the image is incomplete). `noOneToAsk`: the run paused at a Continue
// request because there was no terminal to ask.
std::string AdviceFor(const RunResult& result, bool noOneToAsk);

// The note after the log of a run that ended so, or "": a paused run says that nothing was
// programmed in its step; an interruption, and a failure on a verification, say why.
std::string EndNote(const RunResult& result);

// How the run ended, in one line for a window's or the page's status line: "Done: ...",
// "Waiting for Continue: ...", "Failed: ...", "Interrupted: ...", or "" while it runs. A rest
// after a verification that found the image different names its first differing address and
// the passes so far. A failed or interrupted run that left the image incomplete carries the
// advice to update the unit again.
std::string StatusLine(const RunResult& result);

// A unit with a newer version than the release: "v2.00" for 0x0200, the reason a run that
// answers Continue by itself leaves it alone ("the unit has v2.00, newer than the release v1.20;
// --allow-downgrade installs v1.20"), and the windows' status line at that Continue request.
std::string VersionWords(std::uint16_t version);
std::string NewerOnUnitReason(std::uint16_t unitVersion);
std::string NewerOnUnitStatus(std::uint16_t unitVersion);
// The same without the status line's "Waiting for Continue: ", for the question on a terminal.
std::string NewerOnUnit(std::uint16_t unitVersion);

// The short words after the outcome word for a summary or a status: "updated", "up to date",
// "needs programming", "the image still differs", the advice for an incomplete image, or ""
// (the caller adds a failure's reason).
std::string OutcomeDetail(const RunResult& result);

// "done: updated", "interrupted: the firmware image is incomplete, ...", "failed: <reason>":
// the outcome word and, where there is one, its detail; `reason` is a failure's plain reason.
std::string OutcomeLine(const RunResult& result, const std::string& reason);
