// The exit statuses of every front end (the command line, its workers and stations, and the
// windows): what a script or a launcher learns from a finished program.
#pragma once

inline constexpr int kExitCompleted = 0;     // the run reached its closing line
inline constexpr int kExitFailed = 1;        // the run ended on an error
inline constexpr int kExitPaused = 2;        // paused at a Continue request that was not answered
inline constexpr int kExitRefused = 3;       // the unit is newer than the release; nothing written
inline constexpr int kExitUsage = 64;        // the arguments were not understood
inline constexpr int kExitCannotCreate = 73; // an output file cannot be written; nothing was done
inline constexpr int kExitInterrupted = 130; // stopped by Ctrl+C, SIGTERM, a console close or a
                                             // window's stop request
