// The verification step takes a 169,216-byte buffer with new[] on every run that gets that far.
// Under AddressSanitizer a block that size is a fresh mapping each time, and the page faults of
// filling it cost more than the rest of a run. The whole-run target is linked with
// --wrap for the two operators, so the step receives one buffer that stays allocated (with its
// redzones, so an overrun is still reported) and gets it back on delete[]; every other
// allocation goes to the real operators.
#include "kept_buffer.h"

#include "FwRelease.h"

#include <cstddef>
#include <new>

extern "C" {
void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
void __real__ZdaPv(void* block) noexcept;
void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
void __wrap__ZdaPv(void* block) noexcept;
}

namespace {
void* kept = nullptr;
bool inUse = false;
} // namespace

void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    if (size != FW_IMAGE_SIZE || inUse) {
        return __real__ZnamRKSt9nothrow_t(size, tag);
    }
    if (kept == nullptr) {
        kept = __real__ZnamRKSt9nothrow_t(size, tag);
    }
    inUse = kept != nullptr;
    return kept;
}

void __wrap__ZdaPv(void* block) noexcept {
    if (block != nullptr && block == kept) {
        inUse = false;
        return;
    }
    __real__ZdaPv(block);
}

bool qxfuzz::KeptBufferInUse() {
    return inUse;
}
