// Replay of a recording (QXSIM_REPLAY=FILE) as the device: the library answers each driver call
// with the reply that the recording holds for it, as long as the calls come in the recorded order
// with the recorded requests. The first call that differs, or that comes after the recording's
// end, fails with FT_OTHER_ERROR and one line on stderr that names the difference:
//
//   qxsim: replay: request 12 differs: FT_Write data byte 6 is 0x04, recorded 0x03
//
// and every later call fails the same way, silently. A recording that can't be read or parsed
// leaves no device connected, like a malformed setting. The recording format is the one of
// src/platform/record/record_format.h.
#pragma once

#include "d2xx.h"
#include "record_format.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qxsim {

class Replay {
  public:
    // Loads the recording at `path`; false with the reason in `error`, which leaves the replay
    // with no device connected.
    bool Load(const std::string& path, std::string& error);

    // "" while the replay follows the recording; else why it stopped (without the "qxsim:
    // replay: " of the stderr line).
    std::string Failure();
    // Calls answered so far, and calls in the recording.
    std::size_t Position();
    std::size_t Size();

    // The D2XX calls, one per entry of the driver's table: Read for FT_Read. A recording that
    // holds no FT_SetChars at all answers it with FT_NOT_SUPPORTED and goes on with the next
    // recorded call.
#define QXSIM_REPLAY_DECLARATION(name, need, params, args) FT_STATUS name params;
    QX_D2XX_ENTRIES(QXSIM_REPLAY_DECLARATION)
#undef QXSIM_REPLAY_DECLARATION

  private:
    using Lock = std::lock_guard<std::mutex>;

    // The recorded call that answers `live`, or nullptr once the replay has failed.
    const qxrecording::Call* Match(const qxrecording::Call& live);
    std::string HandleName(FT_HANDLE handle) const;
    static FT_HANDLE HandleOf(std::uint64_t name);
    // A number field of the recorded reply (checked at load), or `otherwise`.
    static std::uint64_t ReplyNumber(const qxrecording::Call& call, const char* key,
                                     std::uint64_t otherwise = 0);
    // Answers a call that only returns its status.
    FT_STATUS StatusOnly(const qxrecording::Call& live);

    std::mutex mutex_;
    std::vector<qxrecording::Call> calls_;
    std::size_t next_ = 0;
    bool loaded_ = false;
    std::string failure_;
};

} // namespace qxsim
