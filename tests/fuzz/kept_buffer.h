// Keeps the verification step's read-back buffer between the fuzzer's runs (see kept_buffer.cpp).
#pragma once

namespace qxfuzz {

// True while the kept buffer is handed out, that is between the step's new[] and its delete[].
bool KeptBufferInUse();

} // namespace qxfuzz
